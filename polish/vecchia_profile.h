// vecchia_profile.h -- internal: the Vecchia profile log-likelihood of an
// ordered site table, with its gradient and expected (Fisher) information in
// the working parameters of a covariance::Model, beta profiled out by
// Vecchia GLS.
//
// Model: y = X beta + w + e as in spatsa_covariance.h.  With the sites in
// order and N(t) the conditioning set of position t (neighbour_sets.h), the
// Vecchia density is prod_t N(y_t | mu_t, v_t), mu_t = x_t'beta +
// b_t'(y_N - X_N beta) (conditional.h).  Writing u_t = (e_y, e_X) =
// (y_t - b_t'y_N, x_t - X_N'b_t), a (p + 1)-vector, and beta~ = (1, -beta):
//   l(theta, beta) = -n/2 log 2 pi - sum log d_t - 1/2 sum (u_t'beta~)^2 / v_t.
// Its maximum in beta is the GLS estimate beta^ = A^-1 c, A = sum e_X e_X'/v
// (X' Sigma^-1 X), c = sum e_X e_y / v (X' Sigma^-1 y); A^-1 is beta^'s
// covariance.  By the envelope theorem the profile's gradient is the partial
// derivative at beta^: with dv_a, db_a the derivatives of v_t and b_t in
// working entry a and g_a = (db_a'y_N, db_a'X_N),
//   dl/da = sum [-1/2 dv_a / v + 1/2 (u'beta~)^2 dv_a / v^2 + (u'beta~)(g_a'beta~) / v],
// accumulated as beta~' M_a beta~ - 1/2 sum dv_a / v with
// M_a = sum [dv_a / (2 v^2) u u' + u g_a' / v].  The expected information
// of one conditional N(mu_t, v_t) in the covariance parameters is
//   (1 / v) E[dmu_a dmu_b] + dv_a dv_b / (2 v^2),  dmu_a = db_a'(y_N - X_N beta),
// with E[(y_N - X_N beta)(y_N - X_N beta)'] = K_NN:  db_a'K_NN db_b =
// z_a'z_b, z_a = L_N^-1 (dk_a - dK_NN,a b) (db_a = L_N^-T z_a).  The
// information between beta and the covariance parameters is 0.  With every
// earlier site in every set (k >= n - 1) all of this is exact: the
// likelihood, its gradient and the Fisher information of the full model.
//
// Sums run over blocks of kProfilePositionsPerBlock positions from
// position 0, each block's positions walked in space and cut into tasks of
// kProfilePositionsPerTask, each task's sums formed alone and added in
// task order, so every result is the same for any number of threads and
// any piece sizes (pieces are whole blocks).
#ifndef SPATSA_POLISH_VECCHIA_PROFILE_H
#define SPATSA_POLISH_VECCHIA_PROFILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "covariance/model.h"
#include "polish/neighbour_sets.h"

namespace spatsa {
namespace polish {

constexpr std::size_t kProfilePositionsPerTask = 128;
// Pieces are whole blocks of positions (from position 0), each block's
// positions taken in a walk through space (ordering.h's locality_walk).
constexpr std::size_t kProfilePositionsPerBlock = 8192;

// The sites in order: position t holds points[t], y[t], the design row
// X[t * p .. t * p + p - 1] (the intercept's 1 first) and weight[t] (empty:
// all 1); row[t] is its row in the host's table.
struct OrderedSites {
  std::size_t n = 0;
  int p = 0;
  std::vector<covariance::Point> points;
  std::vector<double> y, X, weight;
  std::vector<std::uint32_t> row;
};

// What the sums over positions hold (p coefficients, q working entries).
struct ProfileSums {
  int p = 0, q = 0;
  bool derivatives = false;
  double log_sd = 0.0;             // sum log d_t
  std::vector<double> quadratic;   // (p+1)^2: sum u u' / v
  std::vector<double> mixed;       // q (p+1)^2: M_a
  std::vector<double> variance;    // q: sum dv_a / v
  std::vector<double> information; // q^2
  void reset(int p, int q, bool derivatives);
  void add(const ProfileSums& other);
};

// The profile at a model, once the sums are complete.
struct ProfileResult {
  bool ok = false;
  double log_likelihood = 0.0;
  std::vector<double> beta;             // p
  std::vector<double> beta_covariance;  // p x p
  std::vector<double> gradient;         // q (with derivatives)
  std::vector<double> information;      // q x q (with derivatives)
};

// With every earlier position in every set, the covariance of (N(t), t) is
// the leading block 0..t of the whole table's covariance in the order, and
// its factor the leading block of the whole factor: one factorisation of
// the n x n covariance (n^3 / 3) and its derivatives then serve every
// position, instead of one factorisation per position (n^4 / 24 in all).
// Used whenever the whole matrices take at most kExactFactorBytes.
struct ExactFactor {
  // n x n factor; the derivative matrices (conditional.h's plan), lower
  // triangles; each site's nugget; X column-major.
  std::vector<double> K, dK, nugget, X;
};
constexpr double kExactFactorBytes = 512.0 * 1024 * 1024;
bool uses_exact_factor(const OrderedSites& sites, const NeighbourSets& sets, const covariance::Model& model);
// The whole table's factor at `model` (and the derivatives); false when not
// positive definite or storage is refused.
bool factor_table(const OrderedSites& sites, const covariance::Model& model, bool derivatives,
                  ExactFactor& factor);

// An evaluation at one model, run in pieces of whole tasks.
class ProfileEvaluation {
 public:
  // whole_factor false: every position factored alone even when every set
  // holds all earlier positions (for checks of one path against the other).
  ProfileEvaluation(const OrderedSites& sites, const NeighbourSets& sets, bool whole_factor = true)
      : sites_(sites), sets_(sets), whole_factor_(whole_factor) {}

  // Starts over at `model` (kept by value); with `derivatives` the gradient
  // and information are summed too.  False when storage is refused.
  bool start(const covariance::Model& model, bool derivatives, int threads) noexcept;

  // Sums up to `positions` more positions (rounded up to whole blocks) on
  // `threads` workers.  Returns false when a conditional covariance is not
  // positive definite or a value is not finite (the evaluation failed:
  // failed() is true) or storage is refused (heap_refused()).
  bool advance(std::size_t positions, int threads) noexcept;

  bool done() const { return next_ >= sites_.n; }
  std::size_t next() const { return next_; }
  bool heap_refused() const { return heap_refused_; }

  // The profile from the complete sums; ok false when X' Sigma^-1 X is not
  // positive definite or a value is not finite.
  ProfileResult result() const;

  const covariance::Model& model() const { return model_; }

 private:
  const OrderedSites& sites_;
  const NeighbourSets& sets_;
  covariance::Model model_;
  bool derivatives_ = false;
  bool heap_refused_ = false;
  bool whole_factor_ = true;
  bool factored_ = false;
  ExactFactor exact_;
  std::size_t next_ = 0;
  ProfileSums total_;
  std::vector<ProfileSums> task_sums_;
};

// The whole evaluation in one call.
ProfileResult evaluate_profile(const OrderedSites& sites, const NeighbourSets& sets,
                               const covariance::Model& model, bool derivatives, int threads,
                               bool whole_factor = true);

// Each position's standardised conditional residual at (model, beta):
// (y_t - mu_t) / sqrt(v_t), written to out[row[t]] (the host's site order).
// False when a conditional covariance is not positive definite.
bool normalised_residuals(const OrderedSites& sites, const NeighbourSets& sets,
                          const covariance::Model& model, const double* beta, int threads,
                          double* out);

}  // namespace polish
}  // namespace spatsa

#endif  // SPATSA_POLISH_VECCHIA_PROFILE_H
