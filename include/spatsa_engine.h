/*
 * spatsa_engine.h -- the fitting engine: a fit object that holds its own
 * copy of the site table, its own random streams and the state of several
 * independent chains of the stochastic approximation, run in pieces on
 * threads of the calling process.
 *
 * The model, the score of a subsample, the gain schedule, the step bound,
 * the truncation box and the restart cap are those of KVTc
 * (spatsa_estimation.h).  What differs:
 *   - every random draw comes from a stream inside the fit: chain k
 *     (0-based) draws from std::mt19937_64 seeded by (seed, k), with the
 *     module's own conversions to uniforms and to unbiased bounded integers
 *     at full resolution.  The C library's rand/srand/time are never
 *     called, and two fits on two threads never meet;
 *   - the subsample is drawn by a scheme: SPATSA_SCHEME_UNIFORM (m sites
 *     uniformly without replacement) or SPATSA_SCHEME_CLUSTERS (`clusters`
 *     centres drawn uniformly without replacement, each with its
 *     cluster_size - 1 nearest free sites; always m distinct sites);
 *   - `chains` independent chains run side by side; results are the same
 *     for any number of threads;
 *   - the estimate is the mean over chains of each chain's average of its
 *     iterates over the last half of the run (iterations niter / 2 + 1 ..
 *     niter, integer division), on the working scale: the coefficients and
 *     log phi, log sigma2, log tau2.  Its Monte Carlo standard error comes
 *     from the spread of the chains' averages, and the split R-hat of the
 *     last halves diagnoses convergence.
 *
 * Costs.  Creating a fit copies the table once (n * ncol doubles; not with
 * spatsa_engine_create_in_place) and, for
 * the clusters scheme, builds a k-d tree over the sites once (about 12
 * bytes a site); each chain takes about 6 m^2 doubles of workspace.  A
 * piece then costs its iterations, whatever n.
 *
 * Every entry returns a status (or a null handle) and never throws,
 * aborts or exits; on failure spatsa_engine_reason() says why.
 *
 * Threads and lifetime.  Two fits never share state, so different fits
 * may be used from different threads at once.  One fit is used by one
 * thread at a time: a spatsa_engine_run while another thread's run of the
 * same fit is in progress is refused with SPATSA_ENGINE_BUSY (nothing done,
 * the reason untouched); any other entry called on a fit while it runs on
 * another thread is not detected and must not happen.  A fit is not used
 * after spatsa_engine_destroy: as with free(), such use is not detected
 * and its behaviour is undefined.
 */
#ifndef SPATSA_ENGINE_H
#define SPATSA_ENGINE_H

#include "spatsa_covariance.h"
#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/* The opaque fit object. */
typedef struct spatsa_engine spatsa_engine;

/* Statuses of the engine's entries. */
#define SPATSA_ENGINE_MORE 0            /* the run goes on: iterations remain */
#define SPATSA_ENGINE_DONE 1            /* every chain accepted niter iterations */
#define SPATSA_ENGINE_INVALID (-1)      /* an argument outside its limits, or non-finite data */
#define SPATSA_ENGINE_RESTART_CAP (-2)  /* a chain reached SPATSA_RESTART_CAP rejections */
#define SPATSA_ENGINE_HEAP_REFUSED (-3) /* storage refused */
#define SPATSA_ENGINE_BUSY (-4)         /* another thread is running this fit */

/* Subsample schemes. */
#define SPATSA_SCHEME_UNIFORM 0
#define SPATSA_SCHEME_CLUSTERS 1

/* At most this many chains in one fit. */
#define SPATSA_ENGINE_MAX_CHAINS 4096

/* Room a reason string never exceeds, the terminating NUL included. */
#define SPATSA_ENGINE_REASON_SIZE 256

/* The settings of a fit. */
typedef struct spatsa_engine_settings {
  int scheme;       /* SPATSA_SCHEME_UNIFORM or SPATSA_SCHEME_CLUSTERS */
  int m;            /* sites per subsample, 1 <= m <= n */
  int clusters;     /* clusters scheme: centres C >= 1 ...              */
  int cluster_size; /* ... and sites per cluster s >= 1, with C * s == m */
  int t0;           /* gain constant, >= 1, as for KVTc */
  int niter;        /* accepted iterations of every chain, >= 1 */
  int chains;       /* 1 .. SPATSA_ENGINE_MAX_CHAINS */
  unsigned long long seed; /* chain k draws from the stream (seed, k) */
} spatsa_engine_settings;

/*
 * spatsa_engine_create -- a fit of the site table `data` with `settings`,
 * ready to run; no iteration is made (each chain's random start is drawn).
 *
 *   data      in   double[n * ncol], column by column as for KVTc: site i
 *                  (0-based) has x at data[i], z at data[i + n], the
 *                  response at data[i + 2n], covariate k (1-based) at
 *                  data[i + (k + 2) n].  Copied; not needed afterwards.
 *                  Every value must be finite.
 *   ncol      in   >= 3 (at most 2^20); p = ncol - 2 coefficients.
 *   n         in   >= 1; the sites may not all share one pair of
 *                  coordinates (a single site included): with no positive
 *                  distance the range is not estimable (INVALID).
 *   settings  in   as above.
 *   status    out  SPATSA_ENGINE_MORE on success, else INVALID or
 *                  HEAP_REFUSED (may be null).
 *   reason    out  char[reason_size]: why a creation failed ("" on success),
 *                  cut to fit and NUL-terminated (may be null).
 * Returns the fit, or null on failure (nothing is then kept).
 */
SPATSA_API spatsa_engine *spatsa_engine_create(
    const double *data, int ncol, int n,
    const spatsa_engine_settings *settings, int *status, char *reason,
    int reason_size) SPATSA_NOEXCEPT;

/*
 * spatsa_engine_create_model -- a fit under any covariance model of
 * spatsa_covariance.h, with optional weights on the nuggets (site i's
 * nugget tau2 / w_i), ready to run; the other entries then work on it as
 * on any fit, with vectors of width p + q (spatsa_engine_width).
 *
 * Working vector (the layout of spatsa_engine_chain's theta, of
 * spatsa_engine_estimate and of spatsa_engine_diagnostics): beta_1..beta_p,
 * then the model's free parameters in slot order on the working scale --
 * log phi, log sigma2, log tau2, log nu (Matérn), the angle in radians and
 * log ratio (anisotropic) -- skipping those held fixed (model->fixed[j]
 * nonzero: never moved, held at model->parameter[j]).  The trace of
 * spatsa_engine_run has the same p + q columns, the parameters on the
 * natural scale (phi, sigma2, tau2, nu, the angle in degrees, the ratio).
 *
 * The loop is the design's (gain schedule, step bound, restart on a
 * rejected step, the cap), with the score of each drawn subsample under
 * the model.  The random start and the box after c rejections are the
 * design's for the coefficients and log phi, log sigma2, log tau2; log nu
 * starts uniform on [log 0.25, log 2.5] and stays within the smoothness
 * limits, the angle starts uniform on [0, pi) and may go anywhere, log
 * ratio starts uniform on [0, log 4] and stays within |log ratio| <= 2 + c.
 * With both the angle and the ratio free, every accepted iterate is put
 * in canonical form (ratio >= 1, angle in [0, pi), the same covariance);
 * chains whose angles straddle 0 = pi average badly (the estimate is a
 * plain mean of the working entries), which their split R-hat shows.
 * The model's parameter[] values of free slots are not read as a start.
 *
 *   data, ncol, n, settings, status, reason, reason_size  as for
 *             spatsa_engine_create.  On the sphere x, z are longitude and
 *             latitude in degrees (every latitude in [-90, 90]); the
 *             clusters scheme then takes the nearest sites in degrees of
 *             longitude and latitude (clusters stay compact away from the
 *             poles and the 180th meridian).
 *   weights   in   double[n], finite and > 0, copied; null for all 1.
 *   model     in   checked as by spatsa_covariance_check (tau2 = 0 only
 *                  when fixed).
 * Returns the fit, or null on failure (INVALID: the settings, the table,
 * the model or the weights refused; HEAP_REFUSED).  A fit under a model
 * is refused (SPATSA_UNCERTAINTY_INVALID) by spatsa_engine_uncertainty and
 * spatsa_engine_log_likelihood, which take the exponential's p + 3
 * entries; spatsa_engine_uncertainty_model and
 * spatsa_log_likelihood_model (at its estimate) take it.
 */
SPATSA_API spatsa_engine *spatsa_engine_create_model(
    const double *data, int ncol, int n, const double *weights,
    const spatsa_covariance_model *model, const spatsa_engine_settings *settings,
    int *status, char *reason, int reason_size) SPATSA_NOEXCEPT;

/* The width of the fit's vectors: p + 3 for spatsa_engine_create's fits,
 * p + q under a model; SPATSA_ENGINE_INVALID for a null fit. */
SPATSA_API int spatsa_engine_width(const spatsa_engine *fit) SPATSA_NOEXCEPT;

/*
 * spatsa_engine_create_in_place -- spatsa_engine_create without the copy:
 * the fit reads `data` (the same column-by-column table) where it stands,
 * so the caller must keep it alive and unchanged until the fit is
 * destroyed.  The fit then holds its tree, its chains and, per chain, the
 * m rows of the current subsample (gathered at every draw); its
 * site_bytes is 0.  The results are those of spatsa_engine_create on the
 * same table, bit for bit.
 */
SPATSA_API spatsa_engine *spatsa_engine_create_in_place(
    const double *data, int ncol, int n,
    const spatsa_engine_settings *settings, int *status, char *reason,
    int reason_size) SPATSA_NOEXCEPT;

/*
 * spatsa_site_order -- an order of the sites in which sites near each
 * other in space lie near each other (Z-order, or Morton order, of the
 * coordinates over their bounding box on a 2^21 x 2^21 grid; ties by
 * index).  A table laid out in it, as spatsa_fit() lays out the engine's,
 * gets its tree built several times faster and its clusters read from
 * nearby memory.
 *
 *   x, z     in   double[n]: the coordinates, every one finite.
 *   n        in   >= 1.
 *   threads  in   >= 1: the keys are formed and sorted in pieces on up to
 *                 this many threads; the order is the same for any count.
 *   order    out  int[n]: the 0-based index of the site in each place.
 * Scratch: 16 n bytes on one thread, 32 n bytes on more.
 * Returns SPATSA_ENGINE_DONE, SPATSA_ENGINE_INVALID (a null array, n < 1,
 * threads < 1 or a coordinate that is not finite; order untouched) or
 * SPATSA_ENGINE_HEAP_REFUSED (the scratch refused).
 */
SPATSA_API int spatsa_site_order(const double *x, const double *z, int n,
                                 int threads, int *order) SPATSA_NOEXCEPT;

/* Releases the fit and everything it holds; null is allowed. */
SPATSA_API void spatsa_engine_destroy(spatsa_engine *fit) SPATSA_NOEXCEPT;

/*
 * spatsa_engine_run -- one piece: every chain accepts up to `chunk` more
 * iterations (fewer once it reaches niter), the chains spread over
 * `threads` threads (the calling thread included; at most `chains` are
 * used, and fewer when the system refuses a thread -- the results never
 * depend on it).  Pieces of any sizes, called one after another, give the
 * results of one piece over the whole run.
 *
 *   chunk       in   >= 1.
 *   threads     in   >= 1.
 *   trace       out  double[trace_rows * (p + 3) * chains]: chain k's
 *                    block starts at k * trace_rows * (p + 3) and is
 *                    column-major: element (r, j) at [r + j * trace_rows]
 *                    is entry j (beta_1..beta_p, phi, sigma2, tau2, the
 *                    variances as exp of their log entries, as KVTc
 *                    reports them) of the (r+1)-th iterate this call
 *                    accepted.  Rows beyond those accepted are untouched.
 *   trace_rows  in   0: no trace (trace may be null); otherwise at least
 *                    min(chunk, niter - accepted).
 * Returns SPATSA_ENGINE_MORE or SPATSA_ENGINE_DONE; INVALID for arguments
 * outside the limits (nothing done); BUSY when another thread is running
 * the same fit (nothing done); RESTART_CAP when a chain reached the
 * cap (the fit cannot go on: every later run returns the same status).
 * A fit that is DONE returns DONE and does nothing.
 */
SPATSA_API int spatsa_engine_run(spatsa_engine *fit, int chunk, int threads,
                                 double *trace,
                                 int trace_rows) SPATSA_NOEXCEPT;

/* The fit's reason for its last failure, "" when there was none; valid
 * until the next call on the fit.  For a null fit, a fixed message. */
SPATSA_API const char *spatsa_engine_reason(
    const spatsa_engine *fit) SPATSA_NOEXCEPT;

/* What a fit is and where it stands. */
typedef struct spatsa_engine_info {
  int n, ncol, p;            /* the table; p + 3 entries in every vector */
  int scheme, m, clusters, cluster_size, t0, niter, chains;
  int accepted;              /* iterations every chain has accepted */
  int status;                /* MORE, DONE or the failure that ended it */
  double site_bytes;         /* the fit's copy of the table */
  double neighbour_bytes;    /* the k-d tree (0 for the uniform scheme) */
  double workspace_bytes;    /* every chain's workspace and streams */
} spatsa_engine_info;

/* Fills *info; SPATSA_ENGINE_INVALID for a null fit or info. */
SPATSA_API int spatsa_engine_describe(const spatsa_engine *fit,
                                      spatsa_engine_info *info) SPATSA_NOEXCEPT;

/*
 * spatsa_engine_chain -- the state of chain k (0-based): its current
 * iterate theta[0..p+2] on the working scale (beta_1..beta_p, log phi,
 * log sigma2, log tau2; NaN for every chain once the fit failed), its
 * accepted iterations, its restarts and the iteration of each restart
 * (the first restart_at_len of them, in order).  Any output may be null.
 * Returns the fit's status, or SPATSA_ENGINE_INVALID for a bad k.
 */
SPATSA_API int spatsa_engine_chain(const spatsa_engine *fit, int k,
                                   double *theta, int *accepted, int *restarts,
                                   int *restart_at,
                                   int restart_at_len) SPATSA_NOEXCEPT;

/*
 * spatsa_engine_estimate -- the fit's combined estimate on the working
 * scale, theta[0..p+2]: the coefficients and log phi, log sigma2, log tau2,
 * each the mean over chains of the chain's average over the last half of
 * its iterations.  Returns SPATSA_ENGINE_DONE when written; otherwise
 * (run not finished, or failed) the fit's status, with NaN written.
 */
SPATSA_API int spatsa_engine_estimate(const spatsa_engine *fit,
                                      double *theta) SPATSA_NOEXCEPT;

/*
 * spatsa_engine_diagnostics -- on the working scale, for every entry j:
 *   chain_average[k * (p + 3) + j]  chain k's average over its last half;
 *   mc_se[j]   the Monte Carlo standard error of the combined estimate,
 *              sd of the chains' averages / sqrt(chains) (NaN for one chain);
 *   rhat[j]    split R-hat: each chain's last half cut into two equal
 *              segments (the middle iterate left out when the count is
 *              odd), sqrt(((N-1)/N W + B/N) / W) over the 2 chains
 *              segments of N iterates, W the mean within-segment variance,
 *              B / N the variance of the segment means (NaN when N < 2 or
 *              W = 0).
 * Any output may be null.  Same status rule as spatsa_engine_estimate.
 */
SPATSA_API int spatsa_engine_diagnostics(const spatsa_engine *fit,
                                         double *chain_average, double *mc_se,
                                         double *rhat) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_ENGINE_H */
