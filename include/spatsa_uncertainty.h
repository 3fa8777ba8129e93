/*
 * spatsa_uncertainty.h -- standard errors of a fit and the log-likelihood
 * at its estimate.
 *
 * The estimate of the stochastic approximation is not the maximum
 * likelihood estimate: it solves E_S[U_S(theta)] = 0, the mean over random
 * subsamples S of the subsample score, a composite-likelihood estimating
 * equation.  Its variance is the Godambe sandwich H^-1 J H^-1, with
 *   H  the mean subsample Fisher information E_S[I_S],
 *   J  the mean cross-covariance of the scores of independent pairs of
 *      subsamples under the model, E_{S,S'}[Cov(U_S, U_S')],
 * both estimated by Monte Carlo over subsamples at O(m^3) a subsample,
 * whatever n.  The finite run adds its own Monte Carlo variance, from the
 * linearised recursion with V = Var_S(U_S), the variance of one step's
 * score.  Everything is on the working scale of the fit: the coefficients,
 * then log phi, log sigma2, log tau2 (d = p + 3 entries, in the units of
 * the table given), and every matrix is d x d and symmetric.
 */
#ifndef SPATSA_UNCERTAINTY_H
#define SPATSA_UNCERTAINTY_H

#include "spatsa_covariance.h"
#include "spatsa_engine.h"
#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/* Status of the entries. */
#define SPATSA_UNCERTAINTY_OK 0
#define SPATSA_UNCERTAINTY_INVALID (-1)      /* an argument outside its limits (theta
                                                included: residuals or scores beyond
                                                the arithmetic's range) */
#define SPATSA_UNCERTAINTY_TOO_SMALL (-2)    /* too few sites for the method */
#define SPATSA_UNCERTAINTY_NOT_POSITIVE (-3) /* a covariance, or H, not positive definite */
#define SPATSA_UNCERTAINTY_HEAP (-4)         /* storage refused */
#define SPATSA_UNCERTAINTY_MORE 1            /* a job: draws remain */

/* The most subsamples (K_H) and pairs (K_J) one call takes: each costs
 * about m^3 operations, so this many is hours of work already. */
#define SPATSA_UNCERTAINTY_MAX_DRAWS 100000

/* The largest table the exact log-likelihood takes: n^2 doubles. */
#define SPATSA_EXACT_LIKELIHOOD_MAX_SITES 20000

/* The run the estimate came from: `chains` independent chains of `niter`
 * iterations with gain constant t0 (the estimation's gain schedule), the
 * estimate the mean over chains of each chain's average over iterations
 * average_first..niter (1-based), or of its last iterate when
 * average_first is 0. */
typedef struct spatsa_run_schedule {
  int t0;
  int niter;
  int average_first;
  int chains;
} spatsa_run_schedule;

/* How the fit drew its subsamples: scheme SPATSA_SCHEME_UNIFORM (m sites
 * uniformly without replacement) or SPATSA_SCHEME_CLUSTERS (`clusters`
 * centres, each with its cluster_size - 1 nearest free sites, clusters *
 * cluster_size == m), as spatsa_engine.h describes them. */
typedef struct spatsa_subsample_scheme {
  int scheme;
  int m;
  int clusters;
  int cluster_size;
} spatsa_subsample_scheme;

/* What the entries write, each a d x d block of the caller's (any pointer
 * may be NULL: that block is not written).  Symmetric, so row- and
 * column-major alike.  The variance of the estimate is sandwich plus the
 * run's Monte Carlo variance: run_variance from the recursion always, and
 * chain_variance from the spread of the chains where there are several
 * (with at least 4 it is the one to use). */
typedef struct spatsa_uncertainty_result {
  double *information;      /* H */
  double *score_variance;   /* V, divisor K_H - 1 */
  double *score_covariance; /* J */
  double *sandwich;         /* H^-1 J+ H^-1, J+ the positive semidefinite
                               part of J (a mean over finitely many pairs
                               can have negative eigenvalues; they are set
                               to 0, so no variance is negative) */
  double *run_variance;     /* the run's Monte Carlo variance of the
                               estimate (last iterate or average, as the
                               schedule says; mean over chains), from the
                               linearised recursion */
  double *chain_variance;   /* the same from the chains' estimates: their
                               sample covariance over the number of chains
                               (NaN with fewer than 2 chains or none given) */
} spatsa_uncertainty_result;

/*
 * spatsa_uncertainty_table -- H, V, J, the sandwich and the run's Monte
 * Carlo variance for a fit of the site table `data` by `scheme` (the
 * design's estimation and the engine's uniform scheme draw alike).
 *
 *   data        in   double[n * ncol], the site table column by column as
 *                    KVTc takes it: x, z, response, ncol - 3 covariates;
 *                    in the units the fit ran in.
 *   n, ncol     in   ncol >= 3, p = ncol - 2; n >= 2 (p + 3).
 *   scheme      in   the subsample scheme; p + 3 <= m <= n.
 *   theta       in   double[p + 3], the estimate on the working scale;
 *                    finite, with residuals y - x'beta and subsample
 *                    scores finite (else SPATSA_UNCERTAINTY_INVALID).
 *   schedule    in   the run (t0, niter >= 1; 0 <= average_first <= niter;
 *                    chains >= 1).
 *   chain_estimates in  double[chains * (p + 3)], chain k's estimate at
 *                    [k * (p + 3)], for chain_variance; may be NULL.
 *   subsamples  in   K_H, 2 .. SPATSA_UNCERTAINTY_MAX_DRAWS: subsamples for
 *                    H and V.
 *   pairs       in   K_J, 1 .. SPATSA_UNCERTAINTY_MAX_DRAWS: independent
 *                    pairs for J.
 *   seed        in   the subsamples come from the random stream (seed,
 *                    2^32 + 1), so the result is reproducible.
 *   threads     in   >= 1 (up to INT_MAX) workers asked; at most K_H + K_J
 *                    and the machine's hardware threads are used.  The
 *                    result is the same for any number.
 *   result      out  see above.
 * Returns a status; on failure nothing of `result` is meaningful.  Cost:
 * about (K_H + 2 K_J) m^3 operations (for the clusters scheme, a k-d tree
 * over the sites first), plus the run's recursion: d^2 operations for each
 * of the first min(niter, 2^14) iterations and, beyond them, at most a
 * few thousand 5 x 5 matrix exponentials for each of the d (d + 1) / 2
 * pairs of elements (about 0.05 s at niter = INT_MAX, d = 6), whatever
 * niter; the iterations beyond 2^14 are evaluated within a relative 1e-8
 * (gain constants t0 of a few hundred) to 1e-5 (t0 of 10^4 and more) of
 * the literal recursion.
 * Storage about 12 m^2 doubles a worker used besides a row-major copy of
 * the table.
 */
SPATSA_API int spatsa_uncertainty_table(const double *data, int n, int ncol,
                                        const spatsa_subsample_scheme *scheme,
                                        const double *theta,
                                        const spatsa_run_schedule *schedule,
                                        const double *chain_estimates,
                                        int subsamples, int pairs, int seed,
                                        int threads,
                                        spatsa_uncertainty_result *result) SPATSA_NOEXCEPT;

/*
 * spatsa_uncertainty_job_* -- spatsa_uncertainty_table in pieces, so that
 * a host can show progress and answer interrupts between them.  A job
 * holds its own copy of the table, its subsamples (drawn when it is
 * created) and every draw's result; each call to run computes a range of
 * the K_H + K_J draws (the subsamples first, then the pairs); finish then
 * forms the blocks.  For any piece sizes and thread counts the result is
 * bit for bit that of spatsa_uncertainty_table with the same arguments.
 * A job is used by one thread at a time (calls on one job from two
 * threads at once are not detected); jobs never share state.  Using a job
 * after destroy is undefined, as for free().
 *
 * spatsa_uncertainty_job_create -- the arguments of
 * spatsa_uncertainty_table but threads and result; *status (may be null)
 * SPATSA_UNCERTAINTY_MORE on success, else the status the table entry
 * returns for them.  Returns the job, or null.  Storage: the table's copy,
 * (K_H + 2 K_J) m integers and (K_H + K_J) d^2 doubles.
 *
 * spatsa_uncertainty_job_create_in_place -- the same job without the
 * table's copy: it reads `data` where it stands, so the caller keeps the
 * table alive and unchanged until the job is destroyed.  Its results are
 * those of a job made by spatsa_uncertainty_job_create, bit for bit.
 *
 * spatsa_uncertainty_job_draws -- K_H + K_J, the draws of the job.
 *
 * spatsa_uncertainty_job_run -- computes up to `draws` (>= 1) more draws
 * on up to `threads` (>= 1) workers (capped as for the table entry), and
 * sets *done (may be null) to the draws done so far.  Returns
 * SPATSA_UNCERTAINTY_MORE while draws remain, SPATSA_UNCERTAINTY_OK once
 * all are done (and on every later call), a failure status of a draw
 * (every later call returns it again), SPATSA_UNCERTAINTY_HEAP when the
 * workers' scratch was refused (nothing done; the call may be repeated
 * with fewer threads), or INVALID for bad arguments.  Cost: about m^3
 * operations a subsample, 2 m^3 a pair.
 *
 * spatsa_uncertainty_job_finish -- writes the blocks as the table entry
 * does, once every draw is done (INVALID before; the draws' failure after
 * one).  Costs the run's recursion and d x d algebra.  May be called again.
 *
 * spatsa_uncertainty_job_destroy -- releases the job; null is allowed.
 */
typedef struct spatsa_uncertainty_job spatsa_uncertainty_job;

SPATSA_API spatsa_uncertainty_job *spatsa_uncertainty_job_create(
    const double *data, int n, int ncol, const spatsa_subsample_scheme *scheme,
    const double *theta, const spatsa_run_schedule *schedule,
    const double *chain_estimates, int subsamples, int pairs, int seed,
    int *status) SPATSA_NOEXCEPT;
SPATSA_API spatsa_uncertainty_job *spatsa_uncertainty_job_create_in_place(
    const double *data, int n, int ncol, const spatsa_subsample_scheme *scheme,
    const double *theta, const spatsa_run_schedule *schedule,
    const double *chain_estimates, int subsamples, int pairs, int seed,
    int *status) SPATSA_NOEXCEPT;
SPATSA_API int spatsa_uncertainty_job_draws(const spatsa_uncertainty_job *job) SPATSA_NOEXCEPT;
SPATSA_API int spatsa_uncertainty_job_run(spatsa_uncertainty_job *job, int draws,
                                          int threads, int *done) SPATSA_NOEXCEPT;
SPATSA_API int spatsa_uncertainty_job_finish(const spatsa_uncertainty_job *job,
                                             spatsa_uncertainty_result *result) SPATSA_NOEXCEPT;
SPATSA_API void spatsa_uncertainty_job_destroy(spatsa_uncertainty_job *job) SPATSA_NOEXCEPT;

/*
 * spatsa_engine_uncertainty -- the same for a finished fit of the engine,
 * at its estimate (the mean over chains of the last-half averages), on
 * its own sites, scheme and schedule; chain_variance from its chains'
 * averages.  Returns SPATSA_UNCERTAINTY_INVALID for a null fit or one
 * whose run is not done.
 */
SPATSA_API int spatsa_engine_uncertainty(const spatsa_engine *fit, int subsamples,
                                         int pairs, int seed, int threads,
                                         spatsa_uncertainty_result *result) SPATSA_NOEXCEPT;

/*
 * spatsa_log_likelihood_table -- the Gaussian log-likelihood of all n
 * sites at theta (the working scale, in the table's units).
 *
 *   neighbours  in   < 0: exact (n <= SPATSA_EXACT_LIKELIHOOD_MAX_SITES;
 *                    O(n^3) time, n^2 doubles); >= 0: Vecchia's
 *                    approximation, the sites in a random order from the
 *                    stream (seed, 2^32 + 2), each conditioned on its
 *                    `neighbours` nearest predecessors (k-d tree search);
 *                    O(n k^3) time, the table read where it stands
 *                    (beside it the order, the coordinates and residuals
 *                    in it and the search: about 36 bytes a site).  With
 *                    neighbours >= n - 1 it equals the exact value.
 *   threads     in   >= 1 (up to INT_MAX) workers asked; at most the work's
 *                    pieces (row bands of 96 for the exact value, groups
 *                    of 64 sites for Vecchia's) and the machine's hardware
 *                    threads are used, each with its scratch (exact: about
 *                    n doubles; Vecchia: (k + 1)^2).  The same value for
 *                    any number.
 *   value       out  the log-likelihood; written only when the status is
 *                    SPATSA_UNCERTAINTY_OK.
 * Returns a status: SPATSA_UNCERTAINTY_NOT_POSITIVE when the covariance is
 * not positive definite, SPATSA_UNCERTAINTY_INVALID when theta's trend
 * or quadratic form overflows (a coefficient so large that the residuals
 * are not finite).
 */
SPATSA_API int spatsa_log_likelihood_table(const double *data, int n, int ncol,
                                           const double *theta, int neighbours,
                                           int seed, int threads,
                                           double *value) SPATSA_NOEXCEPT;

/*
 * spatsa_engine_log_likelihood -- the same at a finished engine fit's
 * estimate, on its own sites (the working scale's units).
 */
SPATSA_API int spatsa_engine_log_likelihood(const spatsa_engine *fit, int neighbours,
                                            int seed, int threads,
                                            double *value) SPATSA_NOEXCEPT;

/*
 * spatsa_uncertainty_model -- spatsa_uncertainty_table for an estimate
 * under any covariance model of spatsa_covariance.h, with optional weights
 * on the nuggets (site i's nugget tau2 / w_i): H, V, J, the sandwich and
 * the run's Monte Carlo variance on the working vector of
 * spatsa_engine_create_model -- beta_1..beta_p, then the model's free
 * parameters in slot order on the working scale (log phi, log sigma2,
 * log tau2, log nu, the angle in radians, log ratio; fixed slots left
 * out): d = p + q entries, every block d x d.
 *
 *   data, n, ncol, scheme, schedule, subsamples, pairs, seed, threads,
 *   result     as for spatsa_uncertainty_table (the same subsamples from
 *              the same seed), with n >= 2 d and m >= d.
 *   weights    in  double[n], finite and > 0; null for all 1.
 *   model      in  the estimate's covariance parameters on the natural
 *                  scale, and which are fixed (spatsa_covariance_check's
 *                  rules); on the sphere, longitude/latitude sites.
 *   beta       in  double[p], the estimate's trend.
 *   chain_estimates in  double[chains * d] or NULL, the chains' working
 *              vectors (spatsa_engine_diagnostics of a model fit).
 * The scores and informations are those of each subsample's exact
 * Gaussian likelihood under the model (derivatives in log nu by a central
 * difference); the run's recursion starts from the variance (4/3) I of the
 * design's start region for every entry.  Cost about (K_H + 2 K_J)(2 +
 * 2 q) m^3 operations; spatsa_uncertainty_job_create_model is the same
 * computation in pieces.
 * Returns a status as spatsa_uncertainty_table does; INVALID also for a
 * refused model, a weight that is not positive and finite, or a latitude
 * outside [-90, 90] on the sphere.
 */
SPATSA_API int spatsa_uncertainty_model(const double *data, int n, int ncol,
                                        const double *weights,
                                        const spatsa_covariance_model *model,
                                        const double *beta,
                                        const spatsa_subsample_scheme *scheme,
                                        const spatsa_run_schedule *schedule,
                                        const double *chain_estimates, int subsamples,
                                        int pairs, int seed, int threads,
                                        spatsa_uncertainty_result *result) SPATSA_NOEXCEPT;

/*
 * spatsa_engine_uncertainty_model -- the same for a finished fit of
 * spatsa_engine_create_model, at its estimate (the mean over chains of the
 * last-half averages of the working vector; the model's free parameters
 * taken from it as they stand, so a working vector of an angle and ratio
 * outside the canonical ranges is used as such), on its own sites, scheme,
 * schedule and weights; chain_variance from its chains' averages.  Returns
 * SPATSA_UNCERTAINTY_INVALID for a null fit, one not made by
 * spatsa_engine_create_model or one whose run is not done.
 */
SPATSA_API int spatsa_engine_uncertainty_model(const spatsa_engine *fit, int subsamples,
                                               int pairs, int seed, int threads,
                                               spatsa_uncertainty_result *result) SPATSA_NOEXCEPT;

/*
 * spatsa_uncertainty_job_create_model -- spatsa_uncertainty_model in
 * pieces: the arguments of spatsa_uncertainty_model but threads and
 * result; *status (may be null) SPATSA_UNCERTAINTY_MORE on success, else
 * the status spatsa_uncertainty_model returns for them.  Returns a job for
 * spatsa_uncertainty_job_run / _draws / _finish / _destroy, or null.  The
 * job holds its own copies of the table and the weights.  For any piece
 * sizes and thread counts its result is bit for bit that of
 * spatsa_uncertainty_model with the same arguments.  Storage: the table's
 * copy, n doubles of weights, (K_H + 2 K_J) m integers and (K_H + K_J)
 * d^2 doubles.
 *
 * spatsa_engine_uncertainty_job_create_model -- the same for
 * spatsa_engine_uncertainty_model: a job on a finished fit of
 * spatsa_engine_create_model, which reads the fit's sites and weights, so
 * the fit must outlive the job.  Its result is bit for bit that of
 * spatsa_engine_uncertainty_model with the same arguments.
 */
SPATSA_API spatsa_uncertainty_job *spatsa_uncertainty_job_create_model(
    const double *data, int n, int ncol, const double *weights,
    const spatsa_covariance_model *model, const double *beta,
    const spatsa_subsample_scheme *scheme, const spatsa_run_schedule *schedule,
    const double *chain_estimates, int subsamples, int pairs, int seed,
    int *status) SPATSA_NOEXCEPT;
SPATSA_API spatsa_uncertainty_job *spatsa_engine_uncertainty_job_create_model(
    const spatsa_engine *fit, int subsamples, int pairs, int seed, int *status) SPATSA_NOEXCEPT;

/*
 * spatsa_log_likelihood_model -- the Gaussian log-likelihood of all n
 * sites under any covariance model of spatsa_covariance.h, with optional
 * weights on the nuggets:
 *   y ~ N(X beta, C), C_ij = sigma2 rho(h_ij / phi) (i != j),
 *   C_ii = sigma2 + tau2 / w_i,
 * at the natural-scale parameters of `model` (fixed[] is not read; tau2 =
 * 0 is taken, and the covariance is then often singular).
 *
 *   data        in   double[n * ncol], the site table column by column
 *                    (x, z, response, covariates; on the sphere longitude
 *                    and latitude in degrees, every latitude in [-90, 90]);
 *                    every value finite.  ncol >= 3, n >= 1.
 *   weights     in   double[n], w_i > 0 and finite; null for all 1 (the
 *                    same value as weights of 1).
 *   beta        in   double[ncol - 2], the trend, intercept first; finite.
 *   model       in   the covariance model, every used parameter given.
 *   neighbours  in   < 0: exact (n <= SPATSA_EXACT_LIKELIHOOD_MAX_SITES);
 *                    >= 0: Vecchia's approximation as in
 *                    spatsa_log_likelihood_table (the same random order
 *                    from (seed, 2^32 + 2)), the conditioning sets the
 *                    nearest predecessors in the model's own distance
 *                    (with anisotropy, the coordinates along the axes with
 *                    the ratio applied; on the sphere, the sites as
 *                    points in space, whose chords rank them as the
 *                    great circle does).
 *   seed, threads, value  as in spatsa_log_likelihood_table (the same
 *                    value for any number of threads).
 * With the exponential, planar and isotropic, and no weights, the value is
 * that of spatsa_log_likelihood_table at theta = (beta, log phi, log
 * sigma2, log tau2) up to rounding (the two form the distance alike except
 * where its square under- or overflows).
 * Returns SPATSA_UNCERTAINTY_OK, _INVALID (an argument outside the limits
 * above, a refused model, a trend or quadratic form that overflows),
 * _NOT_POSITIVE (C, or a conditioning set's covariance, not positive
 * definite) or _HEAP.
 */
SPATSA_API int spatsa_log_likelihood_model(const double *data, int n, int ncol,
                                           const double *weights, const double *beta,
                                           const spatsa_covariance_model *model,
                                           int neighbours, int seed, int threads,
                                           double *value) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_UNCERTAINTY_H */
