/*
 * spatsa_densities.h -- log-gamma, log densities and special functions.
 *
 * Scalars are passed by value; vectors are offset vectors v[1..n] and
 * matrices offset matrices m[1..n][1..n] (see spatsa_arrays.h).
 *
 * No module state: every routine is re-entrant, and calls on distinct data
 * may run concurrently.  Nothing is validated and nothing is reported:
 * logarithms of zero give -infinity, of negative numbers NaN, and NaN
 * arguments flow through.  DLOGGAUSS consumes its covariance (LU factors
 * are left in it); every other routine leaves its arguments unchanged,
 * apart from the out-parameters of gser and gcf.
 *
 * Accuracy: ln Gamma carries the Lanczos (g = 5) error of about 2e-10
 * absolute; the incomplete gamma expansions stop at a relative tolerance of
 * 3e-7; diGamma falls short of psi(x) by about sqrt(3e-7 x).  The constants
 * 2 pi and pi are used to eight decimals (6.2831853, 3.14159265), so the
 * normal and Wishart log densities differ from the exact ones by about
 * 5.7e-10 per dimension and 1.1e-9 n(n-1)/4 respectively.
 */
#ifndef SPATSA_DENSITIES_H
#define SPATSA_DENSITIES_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/*
 * ln Gamma(x) by the Lanczos approximation with g = 5 (six coefficients,
 * shift 5.5).  One formula for every argument: no reflection and no special
 * values, so loggamma(1) is about -3.41e-11 and loggamma(2) about -7.82e-11
 * rather than 0.  Meant for x > 0; for x <= 0 the result is whatever the
 * formula gives (often NaN).
 *   x   in   the argument
 * gammln is the same function under a second name: it returns the same
 * bits as loggamma for every argument.
 */
SPATSA_API double loggamma(double x) SPATSA_NOEXCEPT;
SPATSA_API double gammln(double x) SPATSA_NOEXCEPT;

/*
 * ln(n!) as the sum ln 1 + ln 2 + ... + ln n, ascending.
 *   n   in   any int; 0.0 for n <= 0
 */
SPATSA_API double logpum(int n) SPATSA_NOEXCEPT;

/*
 * Log density of the gamma distribution with shape a and rate b at x,
 * (a - 1) ln(b x) + (ln b - b x) - loggamma(a).
 *   x   in   the value (x > 0)
 *   a   in   the shape (a > 0)
 *   b   in   the rate, not the scale (b > 0)
 */
SPATSA_API double dloggamma(double x, double a, double b) SPATSA_NOEXCEPT;

/*
 * Log density of N(mu, v) at x, (d (-0.5 d)) / v - 0.5 ln(6.2831853 v)
 * with d = x - mu.
 *   x    in   the value
 *   mu   in   the mean
 *   v    in   the variance, not the standard deviation (v > 0)
 */
SPATSA_API double dloggauss(double x, double mu, double v) SPATSA_NOEXCEPT;

/*
 * Student t log kernel -(nu + 1)/2 ln(1 + x^2/nu).  The normalising
 * constant ln Gamma((nu + 1)/2) - ln Gamma(nu/2) - ln(nu pi)/2 is NOT
 * included: dlogstudent(1, 1) = -ln 2.
 *   x    in   the value
 *   nu   in   the degrees of freedom (nu > 0)
 */
SPATSA_API double dlogstudent(double x, double nu) SPATSA_NOEXCEPT;

/*
 * Log density of the n-variate normal N(mu, Sigma) at x,
 *   -ln|det Sigma|/2 - (n/2) ln(6.2831853) - (x - mu)' Sigma^-1 (x - mu)/2,
 * with the inverse and log|det| from matrix_inverse (the determinant's sign
 * is dropped; a singular Sigma gives what matrix_inverse gives for it).
 *   x[1..n]             in       the point
 *   mu[1..n]            in       the mean
 *   Sigma[1..n][1..n]   in,out   the covariance; DESTROYED: on return it
 *                                holds the LU factors matrix_inverse leaves
 *                                behind, so a second call on the same
 *                                storage generally gives another value.
 *                                Pass a copy to keep Sigma.
 *   n                   in       the dimension; n = 0 gives 0.0
 * Returns NaN, touching nothing, for n < 0 and when the heap refuses the
 * scratch (an n x n matrix and two n-vectors, released before return).
 */
SPATSA_API double DLOGGAUSS(double *x, double *mu, double **Sigma,
                            int n) SPATSA_NOEXCEPT;

/*
 * Log density of the Wishart distribution with df degrees of freedom and
 * scale matrix S at W,
 *   ((df - n - 1)/2) ln|det W| - tr(S^-1 W)/2 - (df n/2) ln 2
 *   - (df/2) ln|det S| - (n(n-1)/4) ln(3.14159265)
 *   - sum_{i=1..n} loggamma((df - i + 1)/2).
 * In the last sum a t = df - i + 1 below 0.0001 uses loggamma(0.00005) in
 * place of loggamma(t/2) (the test is on t itself).
 *   W[1..n][1..n]   in   the matrix at which the density is taken; unchanged
 *   df              in   the degrees of freedom (meaningful for df > n - 1)
 *   S[1..n][1..n]   in   the scale matrix; unchanged
 *   n               in   the dimension; n = 0 gives 0.0
 * Returns NaN, touching nothing, for n < 0 and when the heap refuses the
 * scratch (two n x n matrices, released before return).
 */
SPATSA_API double Dlogwishart(double **W, double df, double **S,
                              int n) SPATSA_NOEXCEPT;

/*
 * Regularised lower incomplete gamma P(a, x) by its power series, stopped
 * at the first term below 3e-7 times the partial sum (that term included),
 * at most 100 terms.  Accurate for x < a + 1.
 *   gamser   out   P(a, x); 0.0 for every x <= 0.  Left UNWRITTEN when the
 *                  series has not met its tolerance within 100 terms (for
 *                  instance a = 500, x = 499) -- initialise it to detect that
 *   a        in    the shape (a > 0)
 *   x        in    the argument
 *   gln      out   ln Gamma(a) from gammln, always written (first)
 */
SPATSA_API void gser(double *gamser, double a, double x,
                     double *gln) SPATSA_NOEXCEPT;

/*
 * Regularised upper incomplete gamma Q(a, x) = 1 - P(a, x) by its
 * continued fraction, stopped when successive convergents agree to a
 * relative 3e-7, at most 100 steps.  Accurate for x >= a + 1.
 *   gammcf   out   Q(a, x); left UNWRITTEN when the fraction has not
 *                  converged within 100 steps (for instance a = 10000,
 *                  x = 10001)
 *   a        in    the shape (a > 0)
 *   x        in    the argument (x > 0)
 *   gln      out   ln Gamma(a) from gammln, always written (first)
 */
SPATSA_API void gcf(double *gammcf, double a, double x,
                    double *gln) SPATSA_NOEXCEPT;

/*
 * Regularised lower incomplete gamma P(a, x): gser when x < a + 1, else
 * 1 - gcf.  Relative accuracy about 3e-7 in P (series) or in Q = 1 - P
 * (continued fraction).  P = 0 for every x <= 0.
 * Returns NaN when the chosen expansion has not converged within its 100
 * steps (large a with x close to a, a = 0 or a negative integer in the
 * series, a NaN argument).
 */
SPATSA_API double gammp(double a, double x) SPATSA_NOEXCEPT;

/*
 * Standard normal distribution function Phi(x) = 1/2 + sign(x) P(1/2,
 * x^2/2)/2.  Gaussp(0) is exactly 0.5 and Gaussp(-x) = 1 - Gaussp(x) up to
 * the last bits.  The absolute error is about 3e-7 min(Phi, 1 - Phi) plus
 * rounding: the result is exactly 1 from about x = 8.25 up and exactly 0
 * from about x = -8.38 down, and the lower tail, formed as 0.5 - 0.5 P,
 * loses its relative accuracy well before that.  NaN gives NaN, and so do
 * +-infinity and |x| beyond about 1.6e77, where the continued fraction's
 * recurrence overflows and gammp reports no convergence.
 */
SPATSA_API double Gaussp(double x) SPATSA_NOEXCEPT;

/*
 * Digamma psi(x) = -gamma - 1/x + sum_{k>=1} (1/k - 1/(k + x)), terms
 * added while the last one exceeds 3e-7 (about sqrt(x / 3e-7) terms: 1,826
 * for x = 1, 18,208 for x = 100).  The neglected tail is positive, so the
 * result falls SHORT of psi(x) by about sqrt(3e-7 x): diGamma(1) is about
 * -0.57776301 against the exact -0.5772157.  Meant for x > 0 (for x in
 * (-1, 0) the sum stops after its first term).  The cost grows like
 * sqrt(x); there is no cap on the number of terms.
 */
SPATSA_API double diGamma(double x) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_DENSITIES_H */
