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

#include "spatsa_covariance.h"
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
 *     each new site has its own k x k factorisation.  The tree holds the
 *     observed sites in Z-order of their coordinates (which keeps its
 *     construction and the searches' memory accesses close together); of
 *     observed sites at the same distance from s0, the one earlier in that
 *     order is taken first, a rule that depends on the coordinates alone.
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
 *   threads   in   threads to split the work over, >= 1 (the calling
 *                  thread is one of them; at most SPATSA_PREDICT_MAX_THREADS,
 *                  and for the new sites at most one per 128 of them).  The
 *                  tree is built on the calling thread alone.  Where the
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
 *   SPATSA_PREDICT_HEAP_REFUSED: storage was refused.  A call takes 4 n
 *     doubles (the sites placed as points of three coordinates, and the
 *     residuals); with
 *     k >= n also n^2 for the factor and 32 n per thread; with k < n a
 *     further 4 n while the observed sites are put in Z-order, the tree
 *     (about 5 n), 4 per new site (they are visited in Z-order too) and
 *     about k^2 + 4 k per thread.  Everything taken is released and
 *     nothing is written.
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

/*
 * spatsa_predict_model -- spatsa_predict for any covariance model of
 * spatsa_covariance.h, with optional weights on the observed nuggets.
 *
 * The same predictions and variances as spatsa_predict, with C the
 * covariance of y_N under `model` (sigma2 rho(h / phi) off the diagonal,
 * sigma2 + tau2 / w_i on it) and c0 the process covariances of s0 with N;
 * variance[j] = signal_variance[j] + tau2 (a new observation of weight 1).
 * With the exponential, planar and isotropic, and no weights, the results
 * are those of spatsa_predict bit for bit (spatsa_predict is this entry
 * with that model).
 *
 *   - Local kriging (k < n) takes the k observed sites nearest to s0 in
 *     the model's own distance: with anisotropy the tree holds the
 *     coordinates along the axes with the ratio applied, on the sphere the
 *     sites as points in space (the chordal distance ranks them as the
 *     great circle does).  Ties as for spatsa_predict.
 *
 * Arguments as spatsa_predict's, except:
 *   weights   in   double[n], w_i > 0 and finite, the relative precision of
 *                  observed site i (its nugget is tau2 / w_i), in the
 *                  table's order; null for all 1 (the same results as
 *                  weights of 1).
 *   model     in   the covariance model with every used parameter given
 *                  (fixed[] is not read: nothing is estimated; tau2 = 0 is
 *                  taken).  With SPATSA_DISTANCE_SPHERE the first two
 *                  columns of data and sites are longitude and latitude in
 *                  degrees and phi is in km.
 *
 * Result as spatsa_predict's; also SPATSA_PREDICT_INVALID for a null or
 * refused model (spatsa_covariance_check's rules but fixed[]), a weight
 * that is not positive and finite, or on the sphere an observed latitude
 * outside [-90, 90].  A new site whose latitude is outside [-90, 90] gets
 * NaN in its three outputs.
 *
 * Storage: as spatsa_predict's, plus n doubles for the observed points
 * (each takes three), n more with weights, and with anisotropy and k < n
 * 3 n more for the points of the search.
 */
SPATSA_API int spatsa_predict_model(const double *data, int ncol, int n,
                                    const double *weights, const double *beta,
                                    const spatsa_covariance_model *model,
                                    const double *sites, int nsites, int k,
                                    int threads, double *mean, double *variance,
                                    double *signal_variance) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_PREDICTION_H */
