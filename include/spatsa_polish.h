/*
 * spatsa_polish.h -- the likelihood polish: from a start (such as the
 * engine's estimate), Newton-type steps on the Vecchia profile
 * log-likelihood of a covariance model, with the trend's coefficients
 * profiled out by Vecchia generalised least squares.
 *
 * Model: y = X beta + w + e with w's covariance and e's variance tau2 / w_i
 * as in spatsa_covariance.h; X holds an intercept and the table's
 * covariates.  The sites are put in a maxmin-type order and each is
 * conditioned on its k nearest earlier sites (Vecchia 1988; Guinness 2018 on
 * maxmin orders).  The log-likelihood, its gradient and its expected
 * (Fisher) information in the free working entries (log phi, log sigma2,
 * log tau2, log nu, angle in radians, log ratio, as the model has them) are
 * summed site by site, with beta^ = (X' S^-1 X)^-1 X' S^-1 y, S the Vecchia
 * approximation of the covariance, and (X' S^-1 X)^-1 its covariance.
 * The first step moves the working vector by I^-1 g (Fisher scoring), later
 * ones by (I + A)^-1 g, A the difference between the observed and the
 * expected curvature learnt from the gradients along the short steps taken
 * (within about half a standard error, s' I s <= 0.3, or no entry moved by
 * more than 0.2) by a damped BFGS secant update:
 * where the model is misspecified the two curvatures differ and Fisher
 * scoring alone converges only linearly (on exponential fits to smooth
 * Matern fields of 10^3 .. 10^5 sites, 8 to 10 steps instead of 10 to 20+;
 * see make bench).  A corrected step that would move an entry by more than
 * SPATSA_POLISH_MAX_STEP is replaced by the Fisher step; one that lowers
 * the log-likelihood, or raises it by less than a tenth of what its
 * quadratic model promised, ends the corrections: Fisher scoring goes on
 * from there.  Each
 * entry of a step is capped at SPATSA_POLISH_MAX_STEP; a Fisher step that
 * lowers the log-likelihood is halved until it does not (at most
 * SPATSA_POLISH_MAX_HALVINGS times).  A working entry with limits (log nu
 * within the smoothness's) stops at its limit; one within 1e-3 of a limit
 * with the gradient pointing past it is held there for the step while the
 * others take the step of the remaining parameters (a projected step), so
 * that a maximum on the limit is reached and converges; a free nugget below
 * 1e-6 of the partial sill with the gradient pointing down is held the same
 * way (its maximum is 0, which the log scale never reaches).  The
 * information reported is always I, the expected information at the
 * estimate.
 * The polish stops when a step's largest entry is below the tolerance
 * (converged), after max_steps steps, when no halving helps, or after
 * three steps in a row that changed the log-likelihood by no more than
 * rounding (1e-12 of it: a tolerance below what rounding lets a step
 * reach, or steps circling a kink of the spherical family's likelihood).
 * Tables of at most exact_max_sites sites are conditioned on every earlier
 * site, which is the exact likelihood: one Cholesky factor of the whole
 * n x n covariance and its derivatives serve every site ((m + 1) n^2
 * doubles, m the free entries other than log sigma2 and log tau2, whose
 * derivatives need no matrix; measured on 4 threads of a busy machine, one
 * evaluation with gradient and information took 0.003 s at 155 sites,
 * 0.036 s at 500, 0.27 s at 1000 and 3.3 s at 2000; see make bench).  Beyond 512 MB of such
 * matrices each site's set is factored alone (about n^4 / 24).
 * Distances for the ordering and the neighbours are the start model's:
 * planar in the table's units (with anisotropy, along its axes with the
 * minor one stretched by its ratio), or on the sphere chordal, through 3-D
 * points; the order and the sets stay as the polish moves the parameters.
 * Sums run over fixed blocks of sites combined in a fixed order: results
 * are the same for any number of threads and any piece sizes.
 * Memory: the sites in order (about (5 + p) doubles a site) and the
 * neighbour sets, kept as settings.neighbour_sets says: whole, 4 k bytes a
 * site (1.2 GB at 10^7 sites with k = 30), or in pieces, found again at
 * every evaluation, piece by piece: then the storage of the search (about
 * 4 bytes a site, and during an evaluation the k-d tree of one level of
 * the order, at most about 36 bytes a site) and the sets of the piece at
 * hand (4 k bytes a site of the piece).
 * Every entry returns a status (or a null handle) and never throws, aborts
 * or exits.  A handle belongs to one thread at a time (two handles on two
 * threads never meet).
 */
#ifndef SPATSA_POLISH_H
#define SPATSA_POLISH_H

#include "spatsa_covariance.h"
#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

typedef struct spatsa_polish spatsa_polish;

/* Statuses. */
#define SPATSA_POLISH_MORE 0             /* call spatsa_polish_run again */
#define SPATSA_POLISH_DONE 1             /* the estimate is ready */
#define SPATSA_POLISH_INVALID (-1)       /* an argument outside its limits */
#define SPATSA_POLISH_NOT_POSITIVE (-2)  /* the likelihood cannot be formed at the start */
#define SPATSA_POLISH_HEAP_REFUSED (-3)  /* storage refused */
#define SPATSA_POLISH_NOT_READY (-4)     /* the neighbour sets are not yet found */

/* Orders of the sites. */
#define SPATSA_ORDER_MAXMIN 0        /* the grid maxmin order, O(n log n) */
#define SPATSA_ORDER_EXACT_MAXMIN 1  /* exact maxmin, O(n^2): for checks */
#define SPATSA_ORDER_RANDOM 2

/* How the neighbour sets are kept.  Either way gives the same sets and
 * results bit for bit; in pieces each evaluation pays the search again. */
#define SPATSA_SETS_AUTO 0       /* whole up to SPATSA_SETS_WHOLE_BYTES, else in pieces */
#define SPATSA_SETS_WHOLE 1      /* found once and kept, 4 k bytes a site */
#define SPATSA_SETS_IN_PIECES 2  /* found again at every evaluation, piece by piece */
#define SPATSA_SETS_WHOLE_BYTES (1024.0 * 1024.0 * 1024.0)

#define SPATSA_POLISH_MAX_STEP 2.0
#define SPATSA_POLISH_MAX_HALVINGS 12
#define SPATSA_POLISH_REASON_SIZE 256

typedef struct spatsa_polish_settings {
  int neighbours;          /* k >= 1: sites each site is conditioned on */
  int max_steps;           /* >= 0 (0: only evaluate at the start) */
  double tolerance;        /* > 0: converged when every |step entry| < it */
  int exact_max_sites;     /* >= 0: n <= this conditions on every earlier site */
  int order;               /* SPATSA_ORDER_* */
  unsigned long long seed; /* the random order's draws; for the maxmin order,
                              only the order of coincident sites */
  int neighbour_sets;      /* SPATSA_SETS_* (0, the zero of a cleared struct: AUTO) */
} spatsa_polish_settings;

/*
 * spatsa_polish_create -- a polish of the table `data` from `start`;
 * nothing is computed yet.
 *   data      in  double[n * ncol], column by column as for KVTc: x, z (or
 *                 longitude, latitude in degrees on the sphere), y, then
 *                 ncol - 3 covariates; p = ncol - 2 coefficients (intercept
 *                 first).  Copied.  Every value finite.
 *   ncol      in  3 <= ncol <= 2^16.
 *   n         in  p <= n < 2^31 - 1.
 *   weights   in  double[n] relative precisions of the nugget, each > 0 and
 *                 finite, or null (all 1).  Copied.
 *   start     in  a model spatsa_covariance_check accepts; its free slots
 *                 are polished, its fixed ones kept.
 *   settings  in  as above.
 *   status    out SPATSA_POLISH_MORE, INVALID or HEAP_REFUSED (may be null).
 *   reason    out char[reason_size]: why a creation failed (may be null).
 * Returns the handle, or null on failure.
 */
SPATSA_API spatsa_polish *spatsa_polish_create(
    const double *data, int ncol, int n, const double *weights,
    const spatsa_covariance_model *start, const spatsa_polish_settings *settings,
    int *status, char *reason, int reason_size) SPATSA_NOEXCEPT;

/* Releases the handle; null is allowed. */
SPATSA_API void spatsa_polish_destroy(spatsa_polish *polish) SPATSA_NOEXCEPT;

/*
 * spatsa_polish_run -- one piece of the polish: about `work` sites of the
 * neighbour search or of a likelihood evaluation (the first piece also
 * orders the sites, O(n log n), whatever `work`), on `threads` threads.
 *   work     in  >= 1 (sites; about 10^5 keep a piece near 0.1 s on 4
 *                threads with k = 30).
 *   threads  in  >= 1.
 * Returns MORE (call again), DONE, or a failure: INVALID (bad arguments;
 * nothing done), NOT_POSITIVE (the likelihood or its information cannot
 * be formed at the start), HEAP_REFUSED.  A failure ends the polish: later
 * calls return it again.  Once DONE, returns DONE and does nothing.
 */
SPATSA_API int spatsa_polish_run(spatsa_polish *polish, int work, int threads) SPATSA_NOEXCEPT;

/* The reason of the last failure ("" when none); a fixed text for null. */
SPATSA_API const char *spatsa_polish_reason(const spatsa_polish *polish) SPATSA_NOEXCEPT;

/* Where the polish stands and what it found. */
typedef struct spatsa_polish_result {
  int status;              /* MORE, DONE or the failure that ended it */
  int n, p;                /* sites; coefficients */
  int q;                   /* free working entries (the information is q x q) */
  int neighbours;          /* k used (n - 1 when exact) */
  int exact;               /* 1: the exact likelihood (every earlier site) */
  int steps;               /* steps accepted */
  int halvings;            /* halvings made in all */
  int converged;           /* 1: the last step (or the next) was below the tolerance */
  double log_likelihood;   /* at the estimate (NaN until the first evaluation) */
  double work_done;        /* sites searched and evaluated so far ... */
  double work_total;       /* ... of about this many (max_steps + 1 evaluations) */
  double neighbour_bytes;  /* storage of the neighbour sets */
  spatsa_covariance_model model;  /* the estimate, canonical (angle in [0, 180), ratio >= 1) */
} spatsa_polish_result;

/*
 * spatsa_polish_describe -- fills *result and, where not null:
 *   beta                  out double[p]: the GLS coefficients at the estimate
 *   beta_covariance       out double[p * p]: (X' S^-1 X)^-1, row-major
 *   working               out double[q]: the estimate's free working entries
 *   information           out double[q * q]: the expected information in them
 *   information_inverse   out double[q * q]: its inverse (NaN when singular)
 * Before the first evaluation is complete these are NaN.  Returns the
 * polish's status, or INVALID for a null polish or result.
 */
SPATSA_API int spatsa_polish_describe(const spatsa_polish *polish, spatsa_polish_result *result,
                                      double *beta, double *beta_covariance, double *working,
                                      double *information,
                                      double *information_inverse) SPATSA_NOEXCEPT;

/*
 * spatsa_polish_log_likelihood -- the profile log-likelihood at another
 * `model` (same family, distance and anisotropy as the start; its fixed
 * flags are not read) with the polish's order and neighbour sets, for
 * likelihood-ratio tests and profiles; beta (double[p], may be null) gets
 * the GLS coefficients there.  One whole O(n k^3) evaluation.  Returns
 * DONE, NOT_READY (the neighbour sets are not yet found), INVALID (model
 * refused or of another kind) or NOT_POSITIVE / HEAP_REFUSED.
 */
SPATSA_API int spatsa_polish_log_likelihood(spatsa_polish *polish,
                                            const spatsa_covariance_model *model, int threads,
                                            double *log_likelihood, double *beta) SPATSA_NOEXCEPT;

/*
 * spatsa_polish_residuals -- the Vecchia-normalised residuals at `model`
 * (null: the estimate) and its GLS beta: for each site i, in the table's
 * order, (y_i - E[y_i | its earlier neighbours]) / sd[y_i | them], which are
 * independent standard normal under the Vecchia model.  residuals:
 * double[n].  Returns as spatsa_polish_log_likelihood.
 */
SPATSA_API int spatsa_polish_residuals(spatsa_polish *polish, const spatsa_covariance_model *model,
                                       int threads, double *residuals) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_POLISH_H */
