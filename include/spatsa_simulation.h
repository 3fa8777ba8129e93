/*
 * spatsa_simulation.h -- draws from a covariance model of
 * spatsa_covariance.h with its parameters given: unconditional draws at a
 * set of sites, and draws at new sites conditional on the observed
 * responses.
 *
 * Model as in spatsa_covariance.h: y = x' beta + w + e, w a zero-mean
 * Gaussian process with cov(w(s), w(s')) = sigma2 rho(h / phi), e an
 * independent nugget (variance tau2 at a drawn site; tau2 / w_i at an
 * observed site with weights).  A draw of the signal is x' beta +
 * w(s); a draw of the response adds e.
 *
 * Random numbers.  Draw r (0-based) comes from its own stream, the
 * std::mt19937_64 stream (seed, r + 1) of the module's seeded streams
 * (random/stream.h; standard normals by the polar method).  Draws are split
 * over threads, one draw at a time, so the results are the same bit for
 * bit for any thread count, and a call with nsim draws begins with the
 * draws of a call with fewer.
 *
 * Sequential simulation.  The sites are visited in a maxmin-type order
 * (the grid order of the likelihood polish: the first sites spread over
 * the region, later ones filling in between; the seed breaks ties among
 * coincident sites only), which approximates the joint distribution much
 * better than a random order with the same k; each
 * is drawn from its Gaussian distribution given the k nearest among the
 * sites drawn before it (and, for conditional draws, the observed sites):
 * the Vecchia approximation of the joint distribution, exact when k
 * covers every earlier site.  The neighbour sets and the weights of each
 * site are computed once per call and shared by all draws.  Sequential
 * draws take planar models only (isotropic or anisotropic, neighbours in
 * the model's distance); on the sphere only exact unconditional draws are
 * available (INVALID otherwise).
 */
#ifndef SPATSA_SIMULATION_H
#define SPATSA_SIMULATION_H

#include "spatsa_covariance.h"
#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/* Results. */
#define SPATSA_SIMULATE_OK 0
#define SPATSA_SIMULATE_INVALID (-1)      /* arguments outside the limits */
#define SPATSA_SIMULATE_HEAP_REFUSED (-2) /* storage refused */
#define SPATSA_SIMULATE_SINGULAR (-3)     /* a covariance singular to working
                                             precision: repeated sites */

/*
 * spatsa_simulate_sites -- unconditional draws at nsites sites.
 *
 *   sites     in   double[nsites * (ncol - 1)], column by column: x, z, then
 *                  the ncol - 3 covariates (the layout of spatsa_predict's
 *                  new sites); every value finite.  Sites at the same
 *                  place share one draw of w (their responses differ by
 *                  their nuggets, their signals by their trends).
 *   ncol      in   columns of the observed table the model was fitted to,
 *                  >= 3 (beta has ncol - 2 entries).
 *   nsites    in   >= 1.
 *   beta      in   double[ncol - 2], finite.
 *   model     in   the covariance model (spatsa_covariance_check's rules;
 *                  fixed[] not read).
 *   k         in   >= 1.  k >= nsites: an exact draw through the Cholesky
 *                  factor of the nsites x nsites covariance (nsites^2
 *                  doubles, nsites^3 / 3 operations once); k < nsites:
 *                  sequential simulation from the k nearest earlier sites.
 *   response  in   nonzero: draws of the response (nugget included); 0:
 *                  of the signal.
 *   nsim      in   draws, >= 1.
 *   seed      in   any value.
 *   threads   in   >= 1 (at most SPATSA_SIMULATE_MAX_THREADS).
 *   out       out  double[nsites * nsim]: draw r of site i at
 *                  out[i + r * nsites].
 * Returns SPATSA_SIMULATE_OK; INVALID (nothing written); HEAP_REFUSED or
 * SINGULAR (out's contents unspecified; SINGULAR where distinct places
 * lie too close for their covariance to be told from a singular one).
 */
SPATSA_API int spatsa_simulate_sites(const double *sites, int ncol,
                                     int nsites, const double *beta,
                                     const spatsa_covariance_model *model,
                                     int k, int response, int nsim,
                                     unsigned long long seed, int threads,
                                     double *out) SPATSA_NOEXCEPT;

/*
 * spatsa_simulate_conditional -- draws at new sites given the observed
 * responses (conditional simulation).  Each new site, in the maxmin-type
 * order above,
 * is drawn given its k nearest among the observed sites (their responses,
 * nugget included) and the new sites drawn before it (their signals), so
 * that the draws' mean is the kriging prediction from those sites and
 * their spread its error.  With k >= n + nsites every draw is exact.
 *
 *   data, ncol, n, weights, beta, model
 *             in   the observed table, the optional weights of its
 *                  nuggets (null: none), the trend and the covariance
 *                  model, as in spatsa_predict_model.
 *   sites, nsites
 *             in   the new sites in spatsa_predict's layout, nsites >= 1,
 *                  every value finite; new sites at the same place share
 *                  one draw of w, as in spatsa_simulate_sites.
 *   k, response, nsim, seed, threads, out
 *             as in spatsa_simulate_sites (k >= 1; out double[nsites *
 *             nsim]).
 * Storage: about 12 k bytes per new site for the neighbour sets and
 * weights, the trees, and k^2 doubles per thread.
 * With tau2 = 0 a new site on an observed site is drawn as that site's
 * response in every draw and is left out of later sites' neighbour sets
 * (it would repeat the observed site).
 * Returns as spatsa_simulate_sites; SINGULAR also when observed sites at
 * the same place with tau2 = 0 are neighbours of a new site.
 */
SPATSA_API int spatsa_simulate_conditional(
    const double *data, int ncol, int n, const double *weights,
    const double *beta, const spatsa_covariance_model *model,
    const double *sites, int nsites, int k,
    int response, int nsim, unsigned long long seed, int threads,
    double *out) SPATSA_NOEXCEPT;

/* More threads than this are never started. */
#define SPATSA_SIMULATE_MAX_THREADS 256

SPATSA_END_DECLS

#endif /* SPATSA_SIMULATION_H */
