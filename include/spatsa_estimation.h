/*
 * spatsa_estimation.h -- the spatial estimation entry.
 *
 * KVTc fits y = X beta + w + e, with w a zero-mean Gaussian process of
 * exponential covariance sigma2 * exp(-d / phi) and e a nugget of variance
 * tau2, by Robbins-Monro stochastic approximation on random subsamples of
 * sites.  KVTc_run runs the same fit from a given seed, in pieces that a
 * host can call one after another, and records the path.  Every argument
 * is passed by address, as R's .C interface passes them.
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
 *   ncol    in   number of columns, 3 <= ncol <= INT_MAX - 2 (so that the
 *                p + 3 entries of the state are counted in an int); p =
 *                ncol - 2 coefficients (intercept plus ncol - 3
 *                covariates).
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
 * tau2 and, when ncol is within its limits, beta[0..p-1] (an ncol outside
 * them promises no coefficient slots, and beta is not touched):
 *   - a call outside the limits (n < 1, ncol < 3, ncol > INT_MAX - 2,
 *     m < 1, m > n, niter < 1, t0 < 1) returns at once: no storage is
 *     taken and the random generator is not seeded;
 *   - 1000 rejected attempts in one call end it (data on a scale that no
 *     start of the start region can reach would otherwise restart without
 *     end; rescale the response and coordinates);
 *   - a heap that refuses the workspace (about 8 m^2 + n ncol doubles,
 *     the scratch of the inversions and of the subset draws included, all
 *     taken before the first attempt) ends the call after releasing what
 *     was taken; the attempts themselves take nothing from the heap.  A
 *     workspace that could not be addressed at all (8 m^2 or n ncol
 *     doubles beyond PTRDIFF_MAX bytes) is refused the same way, before
 *     anything is taken or seeded.
 * Every count the call derives (p, p + 3, n ncol, the iteration number up
 * to niter = INT_MAX) is formed without overflow for any int arguments.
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

/* The number of rejected attempts at which a run gives up. */
#define SPATSA_RESTART_CAP 1000

/* Values of KVTc_run's *status. */
#define SPATSA_RUN_MORE 0           /* this piece done, iterations remain */
#define SPATSA_RUN_DONE 1           /* all niter iterations accepted */
#define SPATSA_RUN_INVALID (-1)     /* arguments outside the limits */
#define SPATSA_RUN_RESTART_CAP (-2) /* SPATSA_RESTART_CAP rejections */
#define SPATSA_RUN_HEAP_REFUSED (-3)

/*
 * KVTc_run -- the fit of KVTc from a given seed, run in pieces, with a
 * record of the path.
 *
 * The model, the method, the tuning and the limits on data, ncol, n, m, t0
 * and niter are those of KVTc; one run of KVTc_run over all niter
 * iterations is the run KVTc makes when its clock seed equals *seed.
 *
 * A run is one call or several.  The first call (*accepted == 0) seeds the
 * C library's generator with srand((unsigned)*seed), draws the start and
 * accepts up to *chunk iterations; it hands back the run's state in theta,
 * *accepted and *restarts.  Each further call is passed that state
 * unchanged, together with the same data, ncol, n, m, t0 and niter, and
 * accepts up to *chunk more iterations.  Such a call does not seed: it
 * continues the generator's sequence where the previous call left it, so
 * the pieces, called back to back, give bit for bit the results of one
 * call with *chunk >= niter, whatever the sizes of the pieces.  Between
 * two pieces nothing else in the process may draw from rand() (no other
 * random routine of this module either) and no other thread may use it;
 * otherwise the run is still a valid fit but no longer the one its seed
 * names.  The gain schedule follows the iteration number, so a piece
 * continues the schedule where the previous one stopped.
 *
 * Arguments (all by address; the host owns every buffer; p = ncol - 2):
 *   data, ncol, n, m, t0, niter
 *                  in      as for KVTc; niter is the length of the whole
 *                          run, the same in every piece.
 *   seed           in      the seed of the run, its 32 bits read as an
 *                          unsigned int; read only when *accepted == 0.
 *   chunk          in      >= 1: iterations to accept in this call, at most
 *                          (fewer when the run reaches niter).
 *   theta          in,out  double[p + 3], the state of the path:
 *                          beta[1..p], log phi, log sigma2, log tau2 at
 *                          theta[0..p-1], theta[p], theta[p+1], theta[p+2].
 *                          Read when *accepted > 0; written by every call
 *                          that is not refused as SPATSA_RUN_INVALID.
 *   accepted       in,out  iterations accepted so far in the run, 0 to
 *                          start one; 0 <= *accepted < niter on entry.
 *   restarts       in,out  rejected attempts so far in the run (the
 *                          widening count of the truncation box), read when
 *                          *accepted > 0, 0 <= *restarts < SPATSA_RESTART_CAP.
 *   estimate       out     double[p + 3]: beta[1..p], phi, sigma2, tau2 of
 *                          the iterate after the last acceptance, on the
 *                          scale KVTc reports them; after the last piece it
 *                          is KVTc's result.
 *   trace          out     double[*trace_rows * (p + 3)], column-major:
 *                          trace[(r-1) + (j-1) * *trace_rows] is entry j
 *                          (in the order of estimate) of the r-th iterate
 *                          accepted by this call, that is of iteration
 *                          (*accepted on entry) + r.  Rows beyond the
 *                          iterations accepted are not touched.  The row
 *                          of the last iteration equals estimate.
 *   trace_rows     in      rows of trace; 0: no trace (trace is not
 *                          touched and may be null); otherwise at least
 *                          min(*chunk, niter - *accepted).
 *   restart_at     out     int[*restart_at_len]: the iteration number at
 *                          which each rejection of this call happened, in
 *                          order (the iteration tried again after the
 *                          restart); rejections beyond *restart_at_len are
 *                          counted in *restarts but not stored.  The
 *                          call's rejections number *restarts (out) minus
 *                          *restarts (in; 0 for a new run): never more than
 *                          SPATSA_RESTART_CAP, so that many entries always
 *                          suffice.
 *   restart_at_len in      entries of restart_at, >= 0; 0: not touched
 *                          (may be null).
 *   status         out     SPATSA_RUN_MORE: the piece is done and the run
 *                          goes on (*accepted < niter); SPATSA_RUN_DONE: all
 *                          niter iterations are accepted; the failures below.
 * Nothing is written through data, ncol, n, m, t0, niter, seed, chunk,
 * trace_rows or restart_at_len.
 *
 * Failure.
 *   - SPATSA_RUN_INVALID: the limits of KVTc, or the ones above, are not
 *     kept.  Only *status is written; nothing is taken or seeded.
 *   - SPATSA_RUN_RESTART_CAP: the run reached SPATSA_RESTART_CAP rejected
 *     attempts (see KVTc).  *restarts holds the cap, *accepted and the
 *     trace rows the iterations accepted before it; theta and estimate
 *     hold NaN and the run cannot go on.
 *   - SPATSA_RUN_HEAP_REFUSED: the heap refused the workspace or the
 *     scratch of a subset draw or an inversion.  Everything taken is
 *     released; *accepted, *restarts and the trace rows cover what was
 *     done before; theta and estimate hold NaN and the run cannot go on.
 *
 * Randomness and threads.  The generator is the C library's, shared with
 * the whole process: one run at a time, on one thread, with no other
 * user of rand() between its pieces.  A new run reseeds it, so every other
 * user of rand() sees its sequence restarted.
 */
SPATSA_API void KVTc_run(double *data, int *ncol, int *n, int *m, int *t0,
                         int *niter, int *seed, int *chunk, double *theta,
                         int *accepted, int *restarts, double *estimate,
                         double *trace, int *trace_rows, int *restart_at,
                         int *restart_at_len, int *status) SPATSA_NOEXCEPT;

/*
 * KVTc_run_rows -- KVTc_run on a row-major site table, read in place.
 *
 * Everything is as for KVTc_run except the layout of data and what the
 * call takes for it: site i (1-based) has x at data[(i-1) ncol], z at
 * data[(i-1) ncol + 1], the response at data[(i-1) ncol + 2] and covariate
 * k at data[(i-1) ncol + k + 2], the n rows back to back.  The call does
 * not copy the table (KVTc_run copies it, n ncol doubles per call): it
 * reads it where it is and takes n pointers instead, so the table must
 * stay unchanged until the call returns; the workspace is about
 * 8 m^2 doubles + n pointers.  Nothing is written through data.  On the
 * same sites, the same seed and the same pieces, the results (status,
 * counts, theta, estimate, trace, restart iterations) are bit for bit
 * those of KVTc_run.
 */
SPATSA_API void KVTc_run_rows(const double *data, int *ncol, int *n, int *m,
                              int *t0, int *niter, int *seed, int *chunk,
                              double *theta, int *accepted, int *restarts,
                              double *estimate, double *trace,
                              int *trace_rows, int *restart_at,
                              int *restart_at_len, int *status) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_ESTIMATION_H */
