// scoring.h -- internal: the polish as an object run in pieces: order the
// sites, find their neighbour sets, then Newton-type steps with step halving
// on the Vecchia profile log-likelihood (vecchia_profile.h).
//
// The steps' curvature: the first is a Fisher-scoring step (the expected
// information I); later ones use I plus a correction learnt from the
// gradients along the short steps taken near the maximum (scoring.cpp; a
// damped BFGS secant update of I + A, with the correction A = update - I
// carried to the next point's I).  Expected
// and observed curvature differ when the model is misspecified (Fisher
// scoring then converges only linearly); the secant correction supplies
// the difference along the directions the steps have explored, so the
// steps converge superlinearly.  A corrected step longer than the cap is
// replaced by the Fisher step; one that lowers the likelihood, or raises it
// by less than a tenth of its quadratic model's promise, ends the
// corrections (Fisher scoring from there).  The information reported is
// always I.
#ifndef SPATSA_POLISH_SCORING_H
#define SPATSA_POLISH_SCORING_H

#include <memory>
#include <string>
#include <vector>

#include "covariance/model.h"
#include "polish/neighbour_sets.h"
#include "polish/ordering.h"
#include "polish/vecchia_profile.h"
#include "spatsa_polish.h"

namespace spatsa {
namespace polish {

// The curvature of the steps: Fisher scoring throughout (for comparisons),
// or Fisher then secant-corrected (the polish's).
enum class Curvature { kFisher, kSecant };

class Scoring {
 public:
  // Takes the table's sites (already checked) and the checked start model.
  Scoring(OrderedSites sites, const covariance::Model& start, const spatsa_polish_settings& settings,
          Curvature curvature = Curvature::kSecant);

  // One piece; a status of spatsa_polish.h.
  int run(std::size_t work, int threads) noexcept;

  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  bool ready() const { return sets_ready_; }

  const OrderedSites& sites() const { return sites_; }
  const NeighbourSets& sets() const { return sets_; }
  const covariance::Model& estimate() const { return current_model_; }
  const ProfileResult& current() const { return current_; }
  int neighbours() const { return k_; }
  bool exact() const { return exact_; }
  int steps() const { return steps_; }
  int halvings() const { return halvings_; }
  bool converged() const { return converged_; }
  double work_done() const { return work_done_; }
  double work_total() const;
  // Storage of the neighbour sets (or, in pieces, of their search and window).
  double neighbour_bytes() const;
  // Whether the sets are kept in pieces (settings.neighbour_sets and its rule).
  bool sets_in_pieces() const;

 private:
  enum class Phase { kOrder, kSearch, kEvaluate, kDone, kFailed };
  bool order_piece() noexcept;
  void decide();
  void plan_step();
  void try_step();
  void learn_curvature(const std::vector<double>& before);
  void finish(bool converged);
  void fail(int status, const std::string& why);

  OrderedSites sites_;
  spatsa_polish_settings settings_;
  int k_ = 0;
  bool exact_ = false;
  Phase phase_ = Phase::kOrder;
  int status_ = SPATSA_POLISH_MORE;
  std::string reason_;
  std::unique_ptr<OrderedNeighbourSearch> search_;
  std::vector<covariance::Point> search_points_;  // anisotropic models, during the search
  std::unique_ptr<GridOrder> grid_;
  std::vector<std::uint32_t> order_;
  bool points_in_order_ = false;  // the grid handed the ordered points back
  bool search_prepared_ = false;
  NeighbourSets sets_;
  ProfileEvaluation evaluation_;
  bool evaluating_trial_ = false;
  bool sets_ready_ = false;

  covariance::Model current_model_, trial_model_;
  ProfileResult current_;
  std::vector<double> step_;
  std::vector<double> moved_;  // the step under trial as taken: step_ stopped at the limits
  Curvature curvature_;
  std::vector<double> correction_;  // q x q: A, the observed minus expected curvature learnt
  bool secant_step_ = false;        // the step under trial is corrected by A
  bool secant_abandoned_ = false;   // a corrected step lowered the likelihood: Fisher from then on
  int halvings_this_step_ = 0;
  int steps_ = 0, halvings_ = 0;
  int flat_steps_ = 0;  // accepted steps in a row that left the log-likelihood within rounding
  bool converged_ = false;
  double work_done_ = 0.0;
};

}  // namespace polish
}  // namespace spatsa

#endif  // SPATSA_POLISH_SCORING_H
