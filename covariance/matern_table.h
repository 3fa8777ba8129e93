// matern_table.h -- internal: the Matérn correlation of one smoothness nu
// (a Bessel form, not a closed one) as a table of piecewise Chebyshev
// series, so that a pair costs a few dozen floating-point operations and
// one exp() instead of two or four calls of the Bessel function.
//
// What is tabulated, for u = h / phi in [2^kLowestOctave, 2^kHighestOctave):
//   value(u)      = e^u rho(u)
//   slope(u)      = e^u u rho'(u)
//   smoothness(u) = e^u d rho(u) / d log nu
// (the factor e^u keeps every series of moderate size where rho decays;
// the caller's e^-u puts it back).  Each octave [2^e, 2^(e+1)) is cut into
// `pieces()` equal pieces (more for large nu, where e^u rho grows like
// u^(nu - 1/2) across a piece), each piece a Chebyshev series of
// kTableDegree terms interpolating the Bessel form at the Chebyshev points
// of the first kind.  The node values come from the direct form of
// covariance/correlation.h; the smoothness derivative at a node is the
// sixth-order central difference of that form in log nu (step
// kSmoothnessStencilStep).  Accuracy (tests/covariance): the value and the
// slope within a few 1e-14 of a long-double reference (1e-12 for nu within
// 0.001 of 1), as good as the direct form they interpolate; the smoothness
// derivative within about 1e-11 of max(rho, |derivative|) up to u = 64.
//
// A piece is built the first time a pair falls into it (most of the 29
// octaves are never reached by a data set's distances), by whichever thread
// gets there first; the others wait for it.  A piece's coefficients are a
// function of nu and the piece alone, so the results are the same whatever
// thread built it and for any number of threads.  Outside the tabulated
// octaves the direct forms are evaluated.  At nu = 0.5, 1.5, 2.5 (where a
// model builds the table only while nu is estimated) the value and the
// slope are the closed forms and only the smoothness derivative is
// tabulated.
#ifndef SPATSA_COVARIANCE_MATERN_TABLE_H
#define SPATSA_COVARIANCE_MATERN_TABLE_H

#include <atomic>
#include <memory>

#include "covariance/correlation.h"

namespace spatsa {
namespace covariance {

constexpr int kLowestOctave = -20;  // u >= 2^-20
constexpr int kHighestOctave = 9;   // u < 512 (rho < 1e-200 beyond for nu <= 25)
constexpr int kTableDegree = 10;    // terms of each piece's series
// The step in log nu of the nodes' sixth-order central difference: its
// rounding (the direct form's error, 1e-15 to 6e-14, times 1.8 / step) is
// near 1e-11 of rho, its truncation (step^6 / 140 times the seventh
// derivative) below that up to u = 30 and near 1e-7 of the derivative at
// u = 300, nu = 25, where rho is below 1e-100.
constexpr double kSmoothnessStencilStep = 4e-3;

class MaternTable {
 public:
  // The table of smoothness nu (in [SPATSA_SMOOTHNESS_MIN,
  // SPATSA_SMOOTHNESS_MAX]); null when storage is refused.
  static std::shared_ptr<const MaternTable> create(double nu);

  double smoothness() const { return nu_; }
  int pieces() const { return pieces_; }

  // Whether u lies in the tabulated octaves.
  static bool covers(double u) {
    return u >= kLowestU && u < kHighestU;
  }

  // rho(u), any u >= 0 (outside the tabulated octaves, and for nu a
  // closed form, from the direct forms).
  double correlation(double u) const;
  // rho(u), with u rho'(u) in *slope.
  double correlation_with_slope(double u, double* slope) const;
  // rho(u), with u rho'(u) in *slope and d rho / d log nu in *smoothness.
  double correlation_with_derivatives(double u, double* slope, double* smoothness) const;

  MaternTable(const MaternTable&) = delete;
  MaternTable& operator=(const MaternTable&) = delete;

 private:
  static constexpr double kLowestU = 1.0 / (1 << -kLowestOctave);
  static constexpr double kHighestU = 1 << kHighestOctave;
  static constexpr int kOctaves = kHighestOctave - kLowestOctave;
  // The series of a piece: value and slope (built together), and the
  // smoothness derivative (built only when asked for).
  enum Series { kValue = 0, kSlope = 1, kSmoothness = 2, kSeriesCount = 3 };

  MaternTable(double nu, int pieces_log2);

  // The piece of u and u's position t in [-1, 1] within it.
  int locate(double u, double* t) const;
  // The coefficients of `series` of piece `piece`, built first if needed.
  const double* coefficients(int piece, Series series) const;
  void build(int piece, bool smoothness_series) const;

  double nu_;
  int pieces_log2_;  // pieces per octave = 2^pieces_log2_
  int pieces_;
  bool closed_;       // nu a closed form: value and slope from it, not tabulated
  double constant_;   // 2^(1 - nu) / Gamma(nu)
  SmoothnessStencil stencil_;
  double scale_;      // 2^(1 - bits below the piece index): t from those bits
  double node_[kTableDegree];            // Chebyshev points of the first kind
  double basis_[kTableDegree][kTableDegree];  // T_k(node_j), for the coefficients
  // coefficient_[(piece * kSeriesCount + series) * kTableDegree + k]
  std::unique_ptr<double[]> coefficient_;
  // Per piece: 0 not built, 1 being built, 2 value and slope ready; the
  // same for the smoothness series.
  std::unique_ptr<std::atomic<int>[]> state_;
  std::unique_ptr<std::atomic<int>[]> smoothness_state_;
};

}  // namespace covariance
}  // namespace spatsa

#endif  // SPATSA_COVARIANCE_MATERN_TABLE_H
