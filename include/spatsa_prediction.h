/*
 * spatsa_prediction.h -- prediction at new sites (kriging) with prediction
 * variances, for the model that KVTc fits.
 *
 * Model.  y = X beta + w + e as in spatsa_estimation.h: w a zero-mean
 * Gaussian process with cov(w_i, w_j) = sigma2 exp(-d_ij / phi), d_ij the
 * Euclidean distance of the two sites, and e an independent nugget of
 * variance tau2.  The parameters are given, not estimated here: the trend
 * coefficients beta are plugged in as if known, so the variances below
 * leave out the uncertainty of beta (simple kriging around the fitted
 * trend), and that of phi, sigma2 and tau2.
 */
#ifndef SPATSA_PREDICTION_H
#define SPATSA_PREDICTION_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/* Results of spatsa_predict. */
#define SPATSA_PREDICT_OK 0
#define SPATSA_PREDICT_INVALID (-1)      /* arguments outside the limits */
#define SPATSA_PREDICT_HEAP_REFUSED (-2) /* storage refused */

/* More threads than this are never started. */
#define SPATSA_PREDICT_MAX_THREADS 256

/*
 * spatsa_predict -- kriging predictions and their variances at new sites.
 *
 * For a new site s0 with covariates x0 and the set N of observed sites it
 * is predicted from, with C the |N| x |N| covariance of y_N (sigma2
 * exp(-d / phi) off the diagonal, sigma2 + tau2 on it) and c0 the
 * covariances sigma2 exp(-d(s0, s_i) / phi) of the process at s0 with
 * the sites i of N:
 *
 *   mean[j]            = x0' beta + c0' C^-1 (y_N - X_N beta)
 *   signal_variance[j] = sigma2 - c0' C^-1 c0            (nugget excluded:
 *                        the variance of the error in predicting x0'beta
 *                        + w(s0), the noise-free value)
 *   variance[j]        = signal_variance[j] + tau2       (nugget included:
 *                        a new observation at s0)
 *
 * computed from the Cholesky factor L of C by two forward solves, u =
 * L^-1 (y_N - X_N beta) and v = L^-1 c0: mean = x0'beta + v'u, signal
 * variance = sigma2 - v'v (taken as 0 where rounding makes it negative).
 * No inverse is formed.
 *
 *   - k >= n: N is every observed site (exact kriging).  C is factorised
 *     once for all new sites.
 *   - k < n: N is the k observed sites nearest to s0 (local kriging),
 *     found in a k-d tree built once per call over the observed sites;
 *     each new site has its own k x k factorisation.  Of observed sites at
 *     the same distance the one with the lower index is taken first.
 *
 * Arguments (the host owns every buffer; p = ncol - 2):
 *   data      in   double[n * ncol], the site table in the layout KVTc
 *                  reads, column by column: site i (0-based) has x at
 *                  data[i], z at data[i + n], the response at data[i + 2n]
 *                  and covariate c (c = 1..ncol-3) at data[i + (c+2) n].
 *                  Every value finite.
 *   ncol      in   columns of data, >= 3.
 *   n         in   observed sites, >= 1.
 *   beta      in   double[p], the trend coefficients, intercept first;
 *                  finite.
 *   phi       in   range, finite and > 0, in the units of the coordinates.
 *   sigma2    in   partial sill, finite and > 0.
 *   tau2      in   nugget, finite and >= 0; sigma2 + tau2 finite.
 *   sites     in   double[nsites * (ncol - 1)], the new sites column by
 *                  column: new site j (0-based) has x at sites[j], z at
 *                  sites[j + nsites] and covariate c at sites[j + (c+1)
 *                  nsites].  May be null when nsites is 0.
 *   nsites    in   new sites, >= 0.
 *   k         in   observed sites each prediction uses, >= 1; any
 *                  k >= n means all of them (exact kriging).
 *   threads   in   threads to split the new sites over, >= 1 (the calling
 *                  thread is one of them; at most SPATSA_PREDICT_MAX_THREADS
 *                  and at most one per 128 new sites are used).  Where the
 *                  system refuses a thread, the threads already running
 *                  take over its share.
 *   mean, variance, signal_variance
 *             out  double[nsites] each, the three results above.  May be
 *                  null when nsites is 0.
 * Nothing is written through data, beta or sites.
 *
 * Result.
 *   SPATSA_PREDICT_OK: every output is written.  A new site with a
 *     non-finite coordinate or covariate gets NaN in its three outputs,
 *     and so does one whose C is singular to working precision (a pivot
 *     of the factorisation at most 16 DBL_EPSILON (sigma2 + tau2), as
 *     duplicated observed sites give when tau2 = 0: with k >= n, every new
 *     site); the other new sites are unaffected.
 *   SPATSA_PREDICT_INVALID: ncol < 3, n < 1, nsites < 0, k < 1,
 *     threads < 1, a null buffer that is needed, a non-finite value in
 *     data or beta, or phi, sigma2, tau2 outside the limits above.
 *     Nothing is written.
 *   SPATSA_PREDICT_HEAP_REFUSED: storage was refused.  A call takes 3 n
 *     doubles (the coordinates side by side and the residuals); with
 *     k >= n also n^2 for the factor and 32 n per thread; with k < n the
 *     tree (about 5 n), 2 per new site (the order they are visited in:
 *     Z-order of their coordinates, which keeps the search's memory
 *     accesses close together) and about k^2 + 4 k per thread.
 *     Everything taken is released and nothing is written.
 *
 * Threads.  Each new site's results depend only on its own inputs, never
 * on the thread it runs on or on the thread count: any threads value gives
 * the same results bit for bit.  The call keeps no state.
 *
 * Limits.  Distances are formed from the coordinate differences (with
 * care where their squares would overflow or underflow), but the
 * neighbour search ranks squared distances: with k < n, a new site whose
 * squared distance to every observed site overflows (coordinates apart by
 * more than about 1e154) gets NaN, and where only some overflow the
 * neighbours among those are arbitrary.
 */
SPATSA_API int spatsa_predict(const double *data, int ncol, int n,
                              const double *beta, double phi, double sigma2,
                              double tau2, const double *sites, int nsites,
                              int k, int threads, double *mean,
                              double *variance,
                              double *signal_variance) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_PREDICTION_H */
