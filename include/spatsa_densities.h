/*
 * spatsa_densities.h -- log-gamma, log densities and special functions.
 *
 * No module state; nothing is validated.  DLOGGAUSS consumes its covariance
 * (LU factors are left in it); every other routine leaves its arguments
 * unchanged, apart from the out-parameters of gser and gcf.
 */
#ifndef SPATSA_DENSITIES_H
#define SPATSA_DENSITIES_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/* ln Gamma(x) for x > 0 (Lanczos, g = 5); gammln is the same function. */
SPATSA_API double loggamma(double x) SPATSA_NOEXCEPT;
SPATSA_API double gammln(double x) SPATSA_NOEXCEPT;

/* ln(n!) as ln 1 + ... + ln n; 0.0 for n <= 0. */
SPATSA_API double logpum(int n) SPATSA_NOEXCEPT;

/* Log density of Gamma(shape a, rate b) at x. */
SPATSA_API double dloggamma(double x, double a, double b) SPATSA_NOEXCEPT;

/* Log density of N(mu, v) at x; v is the variance. */
SPATSA_API double dloggauss(double x, double mu, double v) SPATSA_NOEXCEPT;

/* Student t log kernel -(nu + 1)/2 ln(1 + x^2/nu), without its constant. */
SPATSA_API double dlogstudent(double x, double nu) SPATSA_NOEXCEPT;

/* Log density of N_n(mu, Sigma) at x; Sigma is consumed (LU factors). */
SPATSA_API double DLOGGAUSS(double *x, double *mu, double **Sigma,
                            int n) SPATSA_NOEXCEPT;

/* Log density of Wishart(df, S) at W; W and S are left unchanged. */
SPATSA_API double Dlogwishart(double **W, double df, double **S,
                              int n) SPATSA_NOEXCEPT;

/* P(a, x) by its series into *gamser (written only on convergence);
 * *gln = ln Gamma(a) always. */
SPATSA_API void gser(double *gamser, double a, double x,
                     double *gln) SPATSA_NOEXCEPT;

/* Q(a, x) by its continued fraction into *gammcf (written only on
 * convergence); *gln = ln Gamma(a) always. */
SPATSA_API void gcf(double *gammcf, double a, double x,
                    double *gln) SPATSA_NOEXCEPT;

/* Regularised lower incomplete gamma P(a, x). */
SPATSA_API double gammp(double a, double x) SPATSA_NOEXCEPT;

/* Standard normal distribution function. */
SPATSA_API double Gaussp(double x) SPATSA_NOEXCEPT;

/* Digamma psi(x) for x > 0 by its series (falls short by ~sqrt(3e-7 x)). */
SPATSA_API double diGamma(double x) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_DENSITIES_H */
