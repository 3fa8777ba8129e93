// moments.cpp -- sample variance and Pearson correlation.
//
// Both use the one-pass textbook sums (sum and sum of squares, no centring
// pass) with divisor n - 1, accumulated in ascending index order from 0.0;
// the correlation then takes a second pass for the co-moment.  n = 0 and
// n = 1 give 0/0 = NaN.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_stats.h"

#include <cmath>

extern "C" double sample_variance(double* v, int n) noexcept {
  double sum = 0.0, sum_squares = 0.0;
  for (long long i = 1; i <= n; ++i) {
    sum = sum + v[i];
    sum_squares = sum_squares + v[i] * v[i];
  }
  const double dn = static_cast<double>(n);
  const double mean = sum / dn;
  return (sum_squares - mean * (dn * mean)) / (dn - 1.0);
}

// A variance that comes out <= 0 (a constant sample) gives 0.0; a NaN
// variance passes both tests and flows into the result.
extern "C" double correlation(double* x, double* y, int n) noexcept {
  double sx = 0.0, sxx = 0.0, sy = 0.0, syy = 0.0;
  for (long long i = 1; i <= n; ++i) {
    sx = sx + x[i];
    sxx = sxx + x[i] * x[i];
    sy = sy + y[i];
    syy = syy + y[i] * y[i];
  }
  const double dn = static_cast<double>(n);
  const double mx = sx / dn;
  const double my = sy / dn;
  const double vx = (sxx - (dn * mx) * mx) / (dn - 1.0);
  const double vy = (syy - (dn * my) * my) / (dn - 1.0);
  if (vx <= 0.0) return 0.0;
  if (vy <= 0.0) return 0.0;
  double comoment = 0.0;
  for (long long i = 1; i <= n; ++i) comoment = comoment + (y[i] - my) * (x[i] - mx);
  return (comoment / (dn - 1.0)) / std::sqrt(vy * vx);
}
