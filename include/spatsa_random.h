/*
 * spatsa_random.h -- random variates and sampling.
 *
 * Every routine draws its integers from the C library's rand(), reduced to
 * 15 bits (0..32767); a unit draw is that integer divided by 32767.0, so both
 * 0.0 and 1.0 occur.  No routine here seeds the generator.
 *
 * THREADS: the random routines share one generator (the C library's) and
 * the module's spare normal deviates.  They take no locks and must not run
 * on more than one thread at a time.
 */
#ifndef SPATSA_RANDOM_H
#define SPATSA_RANDOM_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/* Draws m distinct values of 1..n into sample[1..m], in the order drawn.
 * Returns 0; m <= 0 draws nothing.  With m > n, or n <= 0 and m >= 1,
 * it draws nothing, leaves sample untouched and returns -1. */
SPATSA_API int subset_sample(int *sample, int m, int n) SPATSA_NOEXCEPT;

/* A random permutation of 1..n into perm[1..n]; returns 0. */
SPATSA_API int permut_sample(int *perm, int n) SPATSA_NOEXCEPT;
SPATSA_API int random_order(int *perm, int n) SPATSA_NOEXCEPT;

/* Gamma variate with shape a and rate b (mean a / b).  Returns -1.0 when
 * a <= 0 or b <= 0, NaN for a NaN or infinite shape; neither draws. */
SPATSA_API double Rgamma(double a, double b) SPATSA_NOEXCEPT;

/* Beta(1, a) variate: 1 - u^(1/a). */
SPATSA_API double Rbeta(double a) SPATSA_NOEXCEPT;

/* Dirichlet vector p[1..K] from alpha[1..K]; returns 0. */
SPATSA_API int RDirichlet(double *p, double *alpha, int K) SPATSA_NOEXCEPT;

/* Multivariate normal x[1..n] = mu + L z, Sigma = L L^T.  The strict lower
 * triangle of Sigma is overwritten by the factor.  x may be mu.  Returns 0. */
SPATSA_API int RNORM(double *x, double *mu, double **Sigma,
                     int n) SPATSA_NOEXCEPT;

/* Wishart matrix W[1..n][1..n] with nu degrees of freedom and scale S
 * (Bartlett decomposition); the strict lower triangle of S is overwritten.
 * W must differ from S.  Returns 0. */
SPATSA_API int Rwishart(double **W, double nu, double **S,
                        int n) SPATSA_NOEXCEPT;

/* A point x[1..n] uniform on the unit sphere; returns 0. */
SPATSA_API int uniform_direction(double *x, int n) SPATSA_NOEXCEPT;

/* Standard normal deviate by the polar method (with a spare deviate). */
SPATSA_API double gasdev(void) SPATSA_NOEXCEPT;

/* mean + sqrt(variance) z; keeps a spare of its own. */
SPATSA_API double Rgasdev(double mean, double variance) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_RANDOM_H */
