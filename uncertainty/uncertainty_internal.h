// uncertainty_internal.h -- internal: the pieces of the estimator's
// variance and of the log-likelihood at an estimate.
//
// The estimate solves E_S[U_S(theta)] = 0, the average over random
// subsamples S of the subsample score: a composite-likelihood estimating
// equation.  Its variance is the Godambe sandwich H^-1 J H^-1 with
//   H = E_S[I_S], I_S the subsample's Fisher information,
//   J = E_{S,S'}[Cov(U_S, U_S')] over independent pairs (the variance of
//       the averaged score under the model),
// and the finite run adds its own Monte Carlo variance, from the
// linearised recursion theta_i = theta_{i-1} + a_i U_{S_i}(theta_{i-1})
// with V = Var_S(U_S) as the noise of one step.
//
// theta is the working parameter vector of the fit: theta[0..p-1] the
// coefficients (intercept first), theta[p..p+2] log phi, log sigma2,
// log tau2; d = p + 3.  Every matrix is row-major, 0-based.  Nothing here
// is exported; tests reach it through the object library.
#ifndef SPATSA_UNCERTAINTY_UNCERTAINTY_INTERNAL_H
#define SPATSA_UNCERTAINTY_UNCERTAINTY_INTERNAL_H

#include <cstdint>
#include <functional>
#include <vector>

#include "covariance/model.h"
#include "spatsa_uncertainty.h"
#include "engine/engine_internal.h"

namespace spatsa {

// One subsample's Gaussian model y_S ~ N(X_S beta, C_S) at theta, with
// C_S = sigma2 R_S + tau2 I, R_S = exp(-D_S / phi), and the log-scale
// derivatives dC_1 = sigma2 R_S o D_S / phi, dC_2 = sigma2 R_S,
// dC_3 = tau2 I.  Holds what the score, the information and the pair
// cross-covariance share: C_S^-1, dC_1, dC_2, X_S, r_S = y_S - X_S beta
// and alpha = C_S^-1 r_S.
class SubsampleModel {
 public:
  // Storage for subsamples of up to `capacity` sites of a table with p
  // coefficients.  Throws std::bad_alloc when storage is refused.
  SubsampleModel(int capacity, int p);

  // The model of sample[0..m-1] (distinct 0-based rows, m <= capacity) at
  // theta.  Returns false when C_S is not positive definite or a
  // parameter is not finite (alpha may then still overflow: the score
  // says so).
  bool evaluate(const SiteStore& sites, const int* sample, int m,
                const double* theta);

  int size() const { return m_; }
  int coefficients() const { return p_; }
  int dimension() const { return p_ + 3; }

  // U_S[0..d-1] = (X' C^-1 r, 1/2 (r' A_j r - tr W_j)), W_j = C^-1 dC_j,
  // A_j = C^-1 dC_j C^-1: the gradient of the subsample log-likelihood.
  void score(double* U) const;

  const double* inverse() const { return inverse_.data(); }    // m x m, stride m
  const double* range_derivative() const { return d_range_.data(); }
  const double* sill_derivative() const { return d_sill_.data(); }
  const double* design() const { return design_.data(); }      // m x p
  const int* sample() const { return sample_.data(); }
  const double* x() const { return x_.data(); }
  const double* z() const { return z_.data(); }
  double range() const { return phi_; }
  double partial_sill() const { return sigma2_; }
  double nugget() const { return tau2_; }

 private:
  int capacity_, p_, m_ = 0;
  double phi_ = 0.0, sigma2_ = 0.0, tau2_ = 0.0;
  std::vector<int> sample_;
  std::vector<double> x_, z_, design_, residual_, alpha_;
  std::vector<double> covariance_, inverse_work_, inverse_, d_range_, d_sill_;
};

// Scratch of the cross-covariance of two subsamples of up to `capacity`
// sites.  Throws std::bad_alloc when storage is refused.
class PairWork {
 public:
  explicit PairWork(int capacity);
  std::vector<double> cross, middle, product, g_range, g_sill, k_range, k_sill, pack,
      small;
};

// M(S, T) = Cov(U_S, U_T) under the model at theta, d x d (row a: a
// component of U_S; column b: one of U_T), for two evaluated models at the
// same theta.  With Sigma = Cov(y_S, y_T), Sigma[a][b] = sigma2
// exp(-d(s_a, t_b) / phi) + tau2 1{same site}, and
// Sigma~ = C_S^-1 Sigma C_T^-1:
//   coefficient block  X_S' Sigma~ X_T,
//   covariance block   1/2 tr(dC_j Sigma~ dC'_k Sigma~'),
//   cross blocks       0 (odd moments of a centred Gaussian).
// M(S, S) is I_S.
void pair_covariance(const SubsampleModel& s, const SubsampleModel& t,
                     PairWork& work, double* M);

// The same under any covariance model with weights (ModelSubsample,
// engine/model_subsample.h): M(S, T) of two subsamples evaluated at the
// same beta and model, d = p + q; Sigma[a][b] = the model's covariance +
// tau2 / w_a where both are the same site.  M(S, S) is I_S.
class ModelSubsample;
class ModelPairWork {
 public:
  ModelPairWork(int capacity, int q);  // throws std::bad_alloc when refused
  std::vector<double> cross, middle, product, transposed, left, right, pack;
};
void model_pair_covariance(const ModelSubsample& s, const ModelSubsample& t,
                           const covariance::Model& model, const double* weights,
                           ModelPairWork& work, double* M);

// I_S = blockdiag(X' C^-1 X, [1/2 tr(W_j W_k)]), d x d, symmetric.
void subsample_information(const SubsampleModel& s, PairWork& work, double* I);

// What the Monte Carlo over subsamples gives: H (mean of I_S), V (sample
// covariance of U_S, divisor K_H - 1) over the same K_H subsamples, J
// (mean of the symmetrised M(S, S') over K_J pairs), and the mean score.
struct GodambePieces {
  int dimension = 0;
  std::vector<double> H, V, J, mean_score;
};

enum class PiecesStatus {
  kOk,
  kInvalid,         // a count or size out of its limits
  kNotPositive,     // a subsample's covariance is not positive definite
  kNotFinite,       // a score or information is not finite (residuals
                    // too large for the arithmetic)
  kHeapRefused,
};

// The pieces at theta over the given subsamples: single[k * m + a],
// k < kh, and pairs[(2 q + e) * m + a], q < kj, e = 0, 1 the two members
// of pair q; every subsample of m distinct 0-based rows.  `threads`
// workers take the subsamples in turn; every result is formed per
// subsample and summed in index order, so the pieces are the same for any
// number of threads.  kh >= 2, kj >= 1, 1 <= m <= n.
PiecesStatus godambe_pieces(const SiteStore& sites, const double* theta, int m,
                            const int* single, int kh, const int* pairs, int kj,
                            int threads, GodambePieces& out);

// The per-subsample results behind the pieces, kept between pieces of a
// computation: scores[k * d], informations[k * d * d] for the single
// subsamples k < kh, crosses[q * d * d] (M, unsymmetrised) for the pairs.
struct GodambeStore {
  int kh = 0, kj = 0, d = 0;
  std::vector<double> scores, informations, crosses;
  // Room for kh subsamples and kj pairs of dimension d (zeroed); throws
  // std::bad_alloc when storage is refused.
  void reset(int subsamples, int pairs, int dimension);
};

// Tasks first .. first + count - 1 of the kh + kj (the single subsamples
// first, then the pairs; subsamples laid out as for godambe_pieces), each
// written to its place in `store`, on up to `threads` workers.  A task's
// result depends on its number only.  On failure the status of the first
// failing task in order.
PiecesStatus godambe_tasks(const SiteStore& sites, const double* theta, int m,
                           const int* single, const int* pairs, int first, int count,
                           int threads, GodambeStore& store);

// godambe_tasks under any covariance model, with weights: the scores,
// informations and pair cross-covariances of ModelSubsample, d = p + q.
PiecesStatus model_godambe_tasks(const SiteStore& sites, const double* beta,
                                 const covariance::Model& model, const double* weights, int m,
                                 const int* single, const int* pairs, int first, int count,
                                 int threads, GodambeStore& store);

// H, V, J and the mean score from a store whose every task is done, summed
// in task order.
PiecesStatus godambe_sums(const GodambeStore& store, GodambePieces& out);

// The run the estimate came from: chains independent chains of niter
// iterations with gain constant t0, each averaged over iterations
// average_first..niter (1-based) unless the estimate is the last iterate.
struct RunSchedule {
  int t0 = 1;
  int niter = 1;
  int average_first = 1;
  int chains = 1;
};

// The Monte Carlo variance of the run, d x d, from the linearised
// recursion: H = Q diag(lambda) Q^T, V~ = Q^T V Q, P = (4/3) I at the
// start (the start region is 4 wide), then for each iteration i with gain
// a_i: P <- (f f^T) o P + a_i^2 V~, f = 1 - a_i lambda.  last_iterate gets
// the variance of the mean over chains of the last iterates, average that
// of the mean over chains of the averages of iterations
// average_first..niter (the cross-covariances of the averaged iterates
// carried by the same recursion).  Either output may be null.  Returns
// false when H is not positive definite or not finite.  Iterations
// 1..min(niter, literal_limit) are taken one by one (d^2 operations each);
// the rest by advance_run_pair (run_tail.cpp) at a cost that does not grow
// with niter (at most a few thousand 5 x 5 exponentials a pair of elements), within
// a small relative error of the literal recursion (run_tail.cpp).
constexpr int kLiteralIterations = 1 << 14;
bool monte_carlo_variance(const double* H, const double* V, int d,
                          const RunSchedule& run, double* last_iterate,
                          double* average, int literal_limit = kLiteralIterations);

// The recursion's state for one element (a, b) in the eigenbasis of H:
// P_ab, X_ab, X_ba and S_ab of monte_carlo_variance.
struct RunPairState {
  double P, X_ab, X_ba, S;
};

// Advances one element's state from after iteration `from` to after
// iteration `to` (0 <= from <= to <= run.niter) of `run`, with eigenvalues
// lambda_a, lambda_b and V~_ab = v; the average's terms only when
// `averaged` (from iteration run.average_first on).  Exact to rounding
// over iterations at the constant gain; over the falling gain within a
// small relative error (run_tail.cpp says which).
void advance_run_pair(RunPairState& z, double lambda_a, double lambda_b, double v,
                      long long from, long long to, const RunSchedule& run, bool averaged);

// H^-1 J+ H^-1 (d x d), J+ the positive semidefinite part of J (its
// negative eigenvalues, which a finite number of pairs can leave, set to
// 0), H symmetric positive definite; false otherwise.
bool godambe_sandwich(const double* H, const double* J, int d, double* out);

enum class LikelihoodStatus { kOk, kInvalid, kNotPositive, kHeapRefused };

// The exact Gaussian log-likelihood of all n sites at theta:
// -1/2 (n log 2 pi + log det C + r' C^-1 r), C the n x n covariance, by a
// blocked Cholesky factorisation whose trailing updates run on `threads`
// workers (the same result for any number).
LikelihoodStatus exact_log_likelihood(const SiteStore& sites, const double* theta,
                                      int threads, double* value);

// The Vecchia approximation: the sites in a random order (a shuffle from
// the stream (seed, stream)), each conditioned on the k nearest sites
// earlier in the order (all earlier sites while fewer than k), the sum of
// the conditional log densities.  With k >= n - 1 it is the exact
// log-likelihood.  Neighbours from the growing k-d tree; the conditional
// densities on `threads` workers, summed in order.
LikelihoodStatus vecchia_log_likelihood(const SiteStore& sites, const double* theta,
                                        int k, std::uint64_t seed,
                                        std::uint64_t stream, int threads,
                                        double* value);

// The residuals y - x' beta of the sites order[0..n-1] (the store's order
// when order is null) in r[0..n-1], the trend summed intercept first, in
// covariate order; false when one is not finite.
bool trend_residuals(const SiteStore& sites, const double* beta, const int* order,
                     double* r);

// The sites of a store placed for a covariance model, in the order
// order[0..n-1] (the store's when null), with their nuggets tau2 / w_i
// (weights null: tau2): the covariance pairs the likelihoods take.
class PlacedSites {
 public:
  // Throws std::bad_alloc when storage is refused.
  PlacedSites(const SiteStore& sites, const covariance::Model& model, const int* order,
              const double* weights);
  double covariance(int i, int j) const { return model_.covariance(point_[i], point_[j]); }
  double variance(int i) const {
    return model_.value(covariance::kPartialSill) +
           (nugget_.empty() ? model_.value(covariance::kNugget) : nugget_[i]);
  }
  const covariance::Point* points() const { return point_.data(); }

 private:
  const covariance::Model& model_;
  std::vector<covariance::Point> point_;
  std::vector<double> nugget_;
};

// The exact log-likelihood under any covariance model: beta[0..p-1] the
// trend, every parameter of `model` given (its fixed[] not read), weights
// null or n positive values (site i's nugget tau2 / w_i).  With the
// exponential, planar and isotropic, it equals exact_log_likelihood but
// for rounding.
LikelihoodStatus exact_log_likelihood_model(const SiteStore& sites, const double* beta,
                                            const covariance::Model& model,
                                            const double* weights, int threads,
                                            double* value);

// Vecchia's approximation under any covariance model, as
// vecchia_log_likelihood (the same order from (seed, stream)); the
// neighbours of each site are its nearest predecessors in the model's own
// distance (anisotropy through the search points, the sphere in space).
LikelihoodStatus vecchia_log_likelihood_model(const SiteStore& sites, const double* beta,
                                              const covariance::Model& model,
                                              const double* weights, int k,
                                              std::uint64_t seed, std::uint64_t stream,
                                              int threads, double* value);

// Streams of the uncertainty routines, apart from the chains' (seed, k).
constexpr std::uint64_t kSubsampleStream = (std::uint64_t{1} << 32) + 1;
constexpr std::uint64_t kVecchiaOrderStream = (std::uint64_t{1} << 32) + 2;

// What the variance of an estimate consists of (d x d each).
struct EstimateVariance {
  GodambePieces pieces;
  std::vector<double> sandwich, run_variance;
};

// Statuses of the C entries (spatsa_uncertainty.h).
int status_of(PiecesStatus status);

// The checks every entry makes (statuses of spatsa_uncertainty.h); theta
// has `width` entries (0: the exponential's p + 3).
int check_request(int n, int p, int m, const double* theta, const ::spatsa_run_schedule& schedule,
                  int kh, int kj, int width = 0);

// The subsamples behind the entries: K_H single subsamples, then K_J pairs,
// drawn in that order by `drawer` (the fit's scheme, m sites each) from
// the stream (seed, kSubsampleStream), laid out as godambe_pieces takes
// them.  Throws std::bad_alloc when storage is refused.
void draw_subsamples(SubsampleDrawer& drawer, int m, int kh, int kj, std::uint64_t seed,
                     std::vector<int>& single, std::vector<int>& pairs);

// From a store whose every task is done: the pieces, the sandwich and the
// run's Monte Carlo variance for `run`, of the average when `averaged`,
// else of the last iterate.  Returns a status of spatsa_uncertainty.h.
int finish_variance(const GodambeStore& store, const RunSchedule& run, bool averaged,
                    EstimateVariance& out);

// Copies the computed blocks into the host's result, and the chains'
// spread (sample covariance of chain_estimates[k * d + j], k < chains,
// over chains) into result->chain_variance (NaN for fewer than 2 chains
// or no estimates).
void write_result(const EstimateVariance& v, const double* chain_estimates, int chains,
                  ::spatsa_uncertainty_result* result);

}  // namespace spatsa

#endif  // SPATSA_UNCERTAINTY_UNCERTAINTY_INTERNAL_H
