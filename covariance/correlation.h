// correlation.h -- internal: the correlation functions rho(u) of the
// families of include/spatsa_covariance.h, u = h / phi >= 0, and their
// slope in log u, u rho'(u), the one piece every derivative of the
// covariance in phi, the angle and the ratio needs (see model.h).
//
// Matérn: closed forms at nu = 0.5, 1.5, 2.5; otherwise
//   rho(u)    = c u^nu K_nu(u),               c = 2^(1 - nu) / Gamma(nu),
//   u rho'(u) = -c u^(nu + 1) K_(nu - 1)(u)   (d/du [u^nu K_nu] = -u^nu K_(nu-1),
//                                              and K_(-v) = K_v),
// with std::cyl_bessel_k.  Near u = 0 K_nu overflows while u^nu underflows;
// there rho = 1 - u^2 / (4 (nu - 1)) (nu > 1) or 1, to working precision.
// These direct forms cost two Bessel calls a pair; the module's models
// evaluate the Matérn through the table of covariance/matern_table.h,
// built from them.
#ifndef SPATSA_COVARIANCE_CORRELATION_H
#define SPATSA_COVARIANCE_CORRELATION_H

#include "covariance/model.h"

namespace spatsa {
namespace covariance {

// The Matérn constant 2^(1 - nu) / Gamma(nu), nu > 0.
double matern_constant(double nu);

// rho(u) of `family` (nu and the constant read for the Matérn only).
double correlation(Family family, double nu, double constant, double u);

// rho(u), with u rho'(u) written to *log_slope.
double correlation_with_slope(Family family, double nu, double constant, double u,
                              double* log_slope);

// Whether nu is one of the Matérn's closed forms (0.5, 1.5, 2.5).
inline bool matern_closed_form(double nu) { return nu == 0.5 || nu == 1.5 || nu == 2.5; }

// The Matérn's d rho(u) / d log nu as the sixth-order central difference
// of correlation() in log nu with step `step`: the smoothness values
// nu e^(-+j step), j = 1, 2, 3, and their constants, set up once per nu.
struct SmoothnessStencil {
  double step;
  double nu_below[3], nu_above[3];
  double constant_below[3], constant_above[3];
};
SmoothnessStencil matern_smoothness_stencil(double nu, double step);
double matern_smoothness_derivative(const SmoothnessStencil& stencil, double u);

// The modified Bessel function of the second kind K_nu(x), x > 0; NaN
// where the library cannot evaluate it (it never throws).
double bessel_k(double nu, double x);

}  // namespace covariance
}  // namespace spatsa

#endif  // SPATSA_COVARIANCE_CORRELATION_H
