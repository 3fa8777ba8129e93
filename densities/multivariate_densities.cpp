// multivariate_densities.cpp -- log densities of the multivariate normal
// and the Wishart distributions.
//
//   ln N_n(x; mu, Sigma) = -ln|Sigma|/2 - (n/2) ln(2 pi)
//                          - (x - mu)' Sigma^-1 (x - mu) / 2
//   ln W_n(W; df, S) = ((df - n - 1)/2) ln|W| - tr(S^-1 W)/2
//                      - (df n/2) ln 2 - (df/2) ln|S| - ln Gamma_n(df/2)
// with the multivariate gamma ln Gamma_n(a) = (n(n-1)/4) ln pi
// + sum_{i=1..n} ln Gamma(a - (i - 1)/2).  Inverses and log-determinants
// come from the LU factorisation (matrix_inverse, matrix_logdet); |det| is
// used, so an indefinite matrix still yields a number.  The constants are
// the logarithms of the eight-decimal 6.2831853 and 3.14159265.
//
// Heap refusal: all scratch is requested before any argument is read or
// written; a refusal releases what was obtained and returns NaN with the
// arguments untouched.  The LU routines answer a refusal of their own
// scratch with a NaN log-determinant and leave their matrices unwritten,
// so a NaN log-determinant ends the computation too: the density would be
// NaN whatever followed, and the inverse may never have been written.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <limits>

#include "spatsa_arrays.h"
#include "spatsa_densities.h"
#include "spatsa_linalg.h"

namespace {

constexpr double kLogTwoPi8 = 1.837877065266679;   // ln(6.2831853)
constexpr double kLogPi8 = 1.1447298847067335;     // ln(3.14159265)
constexpr double kLog2 = 0.6931471805599453;
// The guard on the multivariate gamma's arguments: a t = df - i + 1 below
// 0.0001 is replaced by the argument 0.00005 itself.
constexpr double kWishartGuard = 0.0001;
constexpr double kWishartGuardArgument = 0.00005;

constexpr double kNoResult = std::numeric_limits<double>::quiet_NaN();

}  // namespace

extern "C" double DLOGGAUSS(double* x, double* mu, double** Sigma, int n) noexcept {
  if (n < 0) return kNoResult;
  double** precision = dmatrix(1, n, 1, n);
  double* d = dvector(1, n);
  double* w = dvector(1, n);
  double result = kNoResult;
  if (precision != nullptr && d != nullptr && w != nullptr) {
    for (int i = 1; i <= n; ++i) d[i] = x[i] - mu[i];
    // Sigma is left holding its LU factors.
    const double log_det = matrix_inverse(Sigma, precision, n);
    if (!std::isnan(log_det)) {
      matrix_vector_prod(precision, d, w, n, n);
      double quadratic = 0.0;
      for (int i = 1; i <= n; ++i) quadratic = quadratic + d[i] * w[i];
      const double dn = static_cast<double>(n);
      result = (log_det * (-0.5) - (dn * 0.5) * kLogTwoPi8) + quadratic * (-0.5);
    }
  }
  free_dvector(w, 1, n);
  free_dvector(d, 1, n);
  free_dmatrix(precision, 1, n, 1, n);
  return result;
}

extern "C" double Dlogwishart(double** W, double df, double** S, int n) noexcept {
  if (n < 0) return kNoResult;
  double** p = dmatrix(1, n, 1, n);
  double** q = dmatrix(1, n, 1, n);
  double result = kNoResult;
  if (p != nullptr && q != nullptr) {
    // W and S are factorised in the copy p, never in place.
    copy_matrix(W, p, n, n);
    const double log_det_w = matrix_logdet(p, n);
    copy_matrix(S, p, n, n);
    const double log_det_s = matrix_inverse(p, q, n);  // q = S^-1
    if (!std::isnan(log_det_w) && !std::isnan(log_det_s)) {
      matrix_multiply(q, W, p, n, n, n);  // p = S^-1 W
      double trace = 0.0;
      for (int i = 1; i <= n; ++i) trace = trace + p[i][i];
      const double dn = static_cast<double>(n);
      // Grouped from the right, as the density has always been evaluated.
      result = ((dn * (-0.25)) * (dn - 1.0)) * kLogPi8 +
               (((-0.5 * df) * dn) * kLog2 +
                (log_det_s * (-0.5 * df) +
                 ((((df - dn) - 1.0) * 0.5) * log_det_w + trace * (-0.5))));
      // ln Gamma((df - i + 1)/2), one at a time; the guard tests t itself,
      // and a NaN t fails it and gives t/2.
      for (int i = 1; i <= n; ++i) {
        const double t = (df - static_cast<double>(i)) + 1.0;
        const double argument = t < kWishartGuard ? kWishartGuardArgument : t * 0.5;
        result = result - loggamma(argument);
      }
    }
  }
  free_dmatrix(q, 1, n, 1, n);
  free_dmatrix(p, 1, n, 1, n);
  return result;
}
