// fuzz_variates.cpp -- Rgamma, Rwishart and RNORM with parameters from the
// hostile mix.
//
// Rgamma: a shape or rate <= 0 gives -1.0; a positive shape with a positive
// rate gives a value >= 0 or, for a NaN/infinite/unreachable shape, NaN.
// Rwishart and RNORM: whenever the scale matrix is not positive definite
// (as choldc finds on a copy of it), every output is NaN; RNORM may write
// its result over the mean.
//
// Finite shapes between 1e9 and 2.5e12 are folded to 1e9: there the
// rejection loop is documented to take up to ~1e9 attempts per variate (a
// consequence of the 15-bit source, seconds to hours per call), which is
// the routine's stated cost, not a hang to report.  Shapes at and above
// 2.5e12 stay in: no proposal can be accepted there, and the call must
// return NaN at once.
#include <cmath>
#include <cstdint>

#include "spatsa_linalg.h"
#include "spatsa_random.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"
#include "support/fuzz_source.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::Matrix;
using spatsa_fuzz::Vector;

namespace {

constexpr double kSlowShapeFloor = 1e9;
constexpr double kUnreachableShape = 2.5e12;

double fold_slow(double v) {
  return (v > kSlowShapeFloor && v < kUnreachableShape) ? kSlowShapeFloor : v;
}

// A shape from the mix with the slow window folded.
double shape(FuzzInput& in) { return fold_slow(in.value()); }

// Degrees of freedom: Rwishart draws shapes (nu - i + 1) / 2, so the slow
// window of nu is twice that of the shape.
double degrees_of_freedom(double nu) {
  return (nu > 2 * kSlowShapeFloor && nu < 2 * kUnreachableShape + 16)
             ? 2 * kSlowShapeFloor
             : nu;
}

// A symmetric matrix from the mix, or a positive-definite one B B^T + n I.
void scale_matrix(FuzzInput& in, const Matrix& s, int n) {
  if (in.flag()) {
    for (int i = 1; i <= n; ++i)
      for (int j = i; j <= n; ++j) s[i][j] = s[j][i] = in.value();
    return;
  }
  Matrix b(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) b[i][j] = in.moderate() / 256.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double v = i == j ? static_cast<double>(n) : 0.0;
      for (int k = 1; k <= n; ++k) v += b[i][k] * b[j][k];
      s[i][j] = v;
    }
}

bool positive_definite(const Matrix& s, int n) {
  Matrix copy(n), factor(n);
  copy.copy_from(s);
  return choldc(copy.get(), n, factor.get()) == 0;
}

void gamma(FuzzInput& in) {
  const double a = shape(in);
  const double b = in.value();
  const double x = Rgamma(a, b);
  if (a <= 0.0 || b <= 0.0) {
    FUZZ_CHECK(x == -1.0, "shape or rate <= 0 gives -1");
    return;
  }
  if (std::isnan(a) || std::isnan(b)) return;  // NaN, as documented
  FUZZ_CHECK(!(x < 0.0), "a variate is never negative");
  if (std::isfinite(a) && a < kUnreachableShape)
    FUZZ_CHECK(!std::isnan(x), "a reachable shape gives a number");
}

void wishart(FuzzInput& in) {
  const int n = in.integer(-1, 6);
  const double nu = degrees_of_freedom(in.flag() ? n + in.moderate() : in.value());
  Matrix s(n), w(n);
  scale_matrix(in, s, n);
  const bool pd = positive_definite(s, n);

  FUZZ_CHECK(Rwishart(w.get(), nu, s.get(), n) == 0, "returns 0");
  if (!pd)
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j)
        FUZZ_CHECK(std::isnan(w[i][j]), "no factor, every element NaN");
}

void multivariate_normal(FuzzInput& in) {
  const int n = in.integer(-1, 8);
  const bool over_mean = in.flag();
  Matrix sigma(n);
  Vector<double> mu(n), x(n);
  scale_matrix(in, sigma, n);
  for (int i = 1; i <= n; ++i) mu[i] = in.value();
  const bool pd = positive_definite(sigma, n);

  double* out = over_mean ? mu.get() : x.get();
  FUZZ_CHECK(RNORM(out, mu.get(), sigma.get(), n) == 0, "returns 0");
  if (!pd)
    for (int i = 1; i <= n; ++i) FUZZ_CHECK(std::isnan(out[i]), "no factor, NaN");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  spatsa_fuzz::start_random_input(in.bits64());
  switch (in.byte() % 3) {
    case 0: gamma(in); break;
    case 1: wishart(in); break;
    default: multivariate_normal(in); break;
  }
  return 0;
}
