// matern_table.cpp -- the Matérn's piecewise Chebyshev table
// (covariance/matern_table.h).  Chebyshev interpolation at the points of
// the first kind, x_j = cos(pi (j + 1/2) / D), j = 0 .. D-1:
//   a_k = (2 / D) sum_j f(x_j) T_k(x_j), a_0 halved,
// evaluated by Clenshaw's recurrence.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "covariance/matern_table.h"
#include "covariance/model.h"

namespace spatsa {
namespace covariance {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMantissaBits = 52;
constexpr int kNotBuilt = 0, kBuilding = 1, kBuilt = 2;

// The pieces per octave, as a power of 2: e^u rho(u) grows like
// u^(nu - 1/2), so that the series of a piece of fixed relative width
// needs more terms as nu grows; narrower pieces keep kTableDegree enough
// (measured: the value within 2e-14 of a long-double reference for nu up
// to 10 with 8 pieces, 16 with 16 pieces, 25 with 32 pieces).
int pieces_log2_for(double nu) {
  if (nu <= 10.0) return 3;
  if (nu <= 16.0) return 4;
  return 5;
}

// Clenshaw's sum of a[0 .. D-1] at t.
inline double clenshaw(const double* a, double t) {
  const double two_t = 2.0 * t;
  double b1 = 0.0, b2 = 0.0;
  for (int k = kTableDegree - 1; k >= 1; --k) {
    const double b = two_t * b1 - b2 + a[k];
    b2 = b1;
    b1 = b;
  }
  return t * b1 - b2 + a[0];
}

}  // namespace

std::shared_ptr<const MaternTable> MaternTable::create(double nu) {
  try {
    return std::shared_ptr<const MaternTable>(new MaternTable(nu, pieces_log2_for(nu)));
  } catch (...) {  // storage refused
    return nullptr;
  }
}

MaternTable::MaternTable(double nu, int pieces_log2)
    : nu_(nu),
      pieces_log2_(pieces_log2),
      pieces_(1 << pieces_log2),
      closed_(matern_closed_form(nu)),
      constant_(matern_constant(nu)),
      stencil_(matern_smoothness_stencil(nu, kSmoothnessStencilStep)),
      scale_(std::ldexp(1.0, 1 - (kMantissaBits - pieces_log2))) {
  for (int j = 0; j < kTableDegree; ++j) {
    node_[j] = std::cos(kPi * (j + 0.5) / kTableDegree);
    for (int k = 0; k < kTableDegree; ++k)
      basis_[j][k] = std::cos(kPi * k * (j + 0.5) / kTableDegree);
  }
  const int count = kOctaves * pieces_;
  coefficient_.reset(new double[static_cast<std::size_t>(count) * kSeriesCount * kTableDegree]);
  state_.reset(new std::atomic<int>[count]());
  smoothness_state_.reset(new std::atomic<int>[count]());
}

int MaternTable::locate(double u, double* t) const {
  // u = 2^e (1 + f / 2^52): the octave from e, the piece from the top bits
  // of f, t from the rest (exact: every step is an integer operation or a
  // multiplication by a power of 2).
  std::uint64_t bits;
  std::memcpy(&bits, &u, sizeof bits);
  const int exponent = static_cast<int>(bits >> kMantissaBits) - 1023;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << kMantissaBits) - 1);
  const int shift = kMantissaBits - pieces_log2_;
  const int within = static_cast<int>(fraction >> shift);
  const std::uint64_t rest = fraction & ((std::uint64_t{1} << shift) - 1);
  *t = static_cast<double>(rest) * scale_ - 1.0;
  return (exponent - kLowestOctave) * pieces_ + within;
}

const double* MaternTable::coefficients(int piece, Series series) const {
  const bool smoothness_series = series == kSmoothness;
  std::atomic<int>& state = smoothness_series ? smoothness_state_[piece] : state_[piece];
  if (state.load(std::memory_order_acquire) != kBuilt) {
    int expected = kNotBuilt;
    if (state.compare_exchange_strong(expected, kBuilding, std::memory_order_acq_rel)) {
      build(piece, smoothness_series);
      state.store(kBuilt, std::memory_order_release);
    } else {
      while (state.load(std::memory_order_acquire) != kBuilt) std::this_thread::yield();
    }
  }
  return coefficient_.get() +
         (static_cast<std::size_t>(piece) * kSeriesCount + series) * kTableDegree;
}

void MaternTable::build(int piece, bool smoothness_series) const {
  const int octave = piece / pieces_, within = piece % pieces_;
  const double base = std::ldexp(1.0, octave + kLowestOctave);
  double f[kSeriesCount][kTableDegree];
  for (int j = 0; j < kTableDegree; ++j) {
    // The node at t = node_[j]: u = 2^e (1 + (within + (t + 1) / 2) / pieces).
    const double u = base * (1.0 + (within + 0.5 * (node_[j] + 1.0)) / pieces_);
    const double grow = std::exp(u);
    if (smoothness_series) {
      f[kSmoothness][j] = grow * matern_smoothness_derivative(stencil_, u);
    } else {
      double slope;
      f[kValue][j] =
          grow * covariance::correlation_with_slope(Family::kMatern, nu_, constant_, u, &slope);
      f[kSlope][j] = grow * slope;
    }
  }
  const int first = smoothness_series ? kSmoothness : kValue;
  const int last = smoothness_series ? kSmoothness : kSlope;
  for (int s = first; s <= last; ++s) {
    double* a = coefficient_.get() +
                (static_cast<std::size_t>(piece) * kSeriesCount + s) * kTableDegree;
    for (int k = 0; k < kTableDegree; ++k) {
      double sum = 0.0;
      for (int j = 0; j < kTableDegree; ++j) sum += f[s][j] * basis_[j][k];
      a[k] = 2.0 * sum / kTableDegree;
    }
    a[0] *= 0.5;
  }
}

double MaternTable::correlation(double u) const {
  if (closed_ || !covers(u)) return covariance::correlation(Family::kMatern, nu_, constant_, u);
  double t;
  const int piece = locate(u, &t);
  // At most 1: the series may round a few ulps above it near u = 0.
  return std::fmin(1.0, std::exp(-u) * clenshaw(coefficients(piece, kValue), t));
}

double MaternTable::correlation_with_slope(double u, double* slope) const {
  if (closed_ || !covers(u))
    return covariance::correlation_with_slope(Family::kMatern, nu_, constant_, u, slope);
  double t;
  const int piece = locate(u, &t);
  const double* value = coefficients(piece, kValue);
  const double* slope_series = value + kTableDegree;
  const double decay = std::exp(-u);
  *slope = decay * clenshaw(slope_series, t);
  return std::fmin(1.0, decay * clenshaw(value, t));
}

double MaternTable::correlation_with_derivatives(double u, double* slope,
                                                 double* smoothness) const {
  if (!covers(u)) {
    *smoothness = matern_smoothness_derivative(stencil_, u);
    return covariance::correlation_with_slope(Family::kMatern, nu_, constant_, u, slope);
  }
  double t;
  const int piece = locate(u, &t);
  const double decay = std::exp(-u);
  *smoothness = decay * clenshaw(coefficients(piece, kSmoothness), t);
  if (closed_) return covariance::correlation_with_slope(Family::kMatern, nu_, constant_, u, slope);
  const double* value = coefficients(piece, kValue);
  *slope = decay * clenshaw(value + kTableDegree, t);
  return std::fmin(1.0, decay * clenshaw(value, t));
}

}  // namespace covariance
}  // namespace spatsa
