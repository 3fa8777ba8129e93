/*
 * spatsa_estimation.h -- the spatial estimation entry.
 *
 * KVTc fits y = X beta + w + e, with w a zero-mean Gaussian process of
 * exponential covariance sigma2 * exp(-d / phi) and e a nugget of variance
 * tau2, by Robbins-Monro stochastic approximation on random subsamples of
 * sites.  Every argument is passed by address, as R's .C interface passes
 * them.
 */
#ifndef SPATSA_ESTIMATION_H
#define SPATSA_ESTIMATION_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/*
 * KVTc -- spatial linear model with exponential covariance and nugget,
 * fitted by stochastic approximation on random subsamples.
 *
 * Model.  Site i has planar coordinates (x_i, z_i), response y_i and
 * covariates v_i1..v_iq.  y_i = beta_1 + beta_2 v_i1 + ... + beta_p v_iq
 * + w_i + e_i, where w is a Gaussian process with cov(w_i, w_j) =
 * sigma2 exp(-d_ij / phi), d_ij the Euclidean distance of the two sites,
 * and e_i independent N(0, tau2).
 *
 * Method.  Starting from a random point of the start region (coefficients,
 * log sigma2 and log tau2 in [-2, 2], log phi in [0, 4]), every iteration
 * draws m distinct sites at random and moves (beta, log phi, log sigma2,
 * log tau2) by a gain times the gradient of the Gaussian log-likelihood of
 * that subsample.  The gain is 0.01 for the first t0 iterations and
 * 0.01 t0 / i afterwards.  A step longer than its bound (100, and
 * 100 (t0 / i)^0.55 after iteration t0), a step whose length or any updated
 * entry is not finite, and a step that leaves the truncation box is
 * rejected: the state restarts from a new random point of the start
 * region, the box widens by one unit on each side, and the same iteration
 * is tried again.  The results are the last iterate, not an average.
 *
 * Arguments (all by address; the host owns every buffer):
 *   data    in   double[n * ncol], the site table column by column: site i
 *                (1-based) has x at data[i-1], z at data[i-1 + n], the
 *                response at data[i-1 + 2n] and covariate k (k = 1..ncol-3)
 *                at data[i-1 + (k+2)n].
 *   ncol    in   number of columns, >= 3; p = ncol - 2 coefficients
 *                (intercept plus ncol - 3 covariates).
 *   n       in   number of sites, >= 1.
 *   m       in   subsample size, 1 <= m <= n; each iteration costs about
 *                m^3 operations and m^2 doubles of storage (five m x m
 *                matrices).
 *   t0      in   gain constant, >= 1: iterations 1..t0 run at full gain.
 *   niter   in   number of accepted iterations, >= 1.
 *   burnin  in   read and ignored; no result depends on it.
 *   beta    out  double[p]: beta[0] the intercept, beta[k] the coefficient
 *                of covariate k.  Nothing beyond beta[p-1] is touched.
 *   phi     out  range, in the units of the coordinates.
 *   sigma2  out  partial sill, in squared units of the response.
 *   tau2    out  nugget, in squared units of the response.
 * Nothing is written through data, ncol, n, m, t0, niter or burnin.  The
 * outputs are written once, when the call ends.
 *
 * Failure.  There is no status; every failure gives NaN in phi, sigma2,
 * tau2 and (when p >= 1) beta[0..p-1]:
 *   - a call outside the limits (n < 1, ncol < 3, m < 1, m > n, niter < 1,
 *     t0 < 1) returns at once: no storage is taken and the random
 *     generator is not seeded;
 *   - 1000 rejected attempts in one call end it (data on a scale that no
 *     start of the start region can reach would otherwise restart without
 *     end; rescale the response and coordinates);
 *   - a heap that refuses the workspace (about 8 m^2 + n ncol doubles,
 *     the scratch of the inversions and of the subset draws included, all
 *     taken before the first attempt) ends the call after releasing what
 *     was taken; the attempts themselves take nothing from the heap.
 * ncol = INT_MAX is treated like a refused workspace.
 *
 * Randomness and threads.  Every call seeds the C library's generator with
 * srand((unsigned)(low 32 bits of time(NULL)) >> 1), so two calls within the
 * same two seconds of clock time give identical results, and every other
 * user of rand() in the process sees its sequence restarted.  The call
 * keeps no state of its own, but the generator is shared: do not run it
 * alongside any other random routine of the module on another thread.
 */
SPATSA_API void KVTc(double *data, int *ncol, int *n, int *m, int *t0,
                     int *niter, int *burnin, double *beta, double *phi,
                     double *sigma2, double *tau2) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_ESTIMATION_H */
