// model_chain.h -- internal: one chain of an engine fit under any
// covariance model (spatsa_engine_create_model).
//
// The working vector is beta[0..p-1] then the model's free working entries
// (covariance::Model::working), width p + q.  The loop is the design's --
// gain a_i and step bound b_i of iteration i (gain_and_bound), a step a_i U
// accepted when its length is at most b_i and the updated vector lies in
// the box after c rejections, a fresh random start on every rejection, the
// cap of kMaxRejectedAttempts rejections -- with the score U of the drawn
// subsample from ModelSubsample (engine/model_subsample.h).
//
// Start region (one unit draw u per entry, in vector order): coefficients
// 4u - 2, log phi 4u, log sigma2 and log tau2 4u - 2 (the design's), log nu
// uniform on [log 0.25, log 2.5], the angle pi u (radians), log ratio
// u log 4.  Box after c rejections: the design's for the coefficients and
// the three log entries, log nu within the smoothness limits, the angle
// anywhere, |log ratio| <= 2 + c.  Fixed slots are not in the vector and
// never move.  With both the angle and the ratio free, every accepted
// iterate is put in canonical form (ratio >= 1, angle in [0, pi), the same
// covariance), so that chains average one representation.
#ifndef SPATSA_ENGINE_MODEL_CHAIN_H
#define SPATSA_ENGINE_MODEL_CHAIN_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "covariance/model.h"
#include "engine/fit.h"
#include "engine/model_subsample.h"

namespace spatsa {

class ModelChain {
 public:
  // Throws std::bad_alloc when storage is refused.  `base` (the fit's
  // model: fixed values and which slots are free) and `weights` (null or n
  // values) outlive the chain.
  ModelChain(const SiteStore& sites, const NeighbourIndex* index, const SchemeSpec& scheme,
             const covariance::Model& base, const double* weights, std::uint64_t seed,
             std::uint64_t number);

  bool ok() const { return drawer_.ok(); }
  std::size_t bytes() const;
  int width() const { return p_ + q_; }

  void start();
  // As Chain::advance; the trace's entries are beta, then the free
  // parameters on the natural scale (phi, sigma2, tau2, nu, the angle in
  // degrees, the ratio: those free, in that order).
  bool advance(int t0, int niter, int chunk, double* trace, int trace_rows);

  int accepted() const { return accepted_; }
  int restarts() const { return rejections_; }
  bool failed() const { return failed_; }
  const int* restart_log() const { return restart_at_.data(); }
  void theta(double* out) const;
  const RunningMoments& moments(int which) const { return moments_[which]; }

 private:
  void random_start();
  bool in_box(const double* theta, int c) const;
  // One attempt at iteration `i`; true when accepted.
  bool attempt(int i, int t0, int c);
  void record(double* trace, int trace_rows, int row) const;

  SiteStore sites_;
  const covariance::Model& base_;
  const double* weights_;
  int p_, q_;
  bool canonicalise_;
  RandomStream stream_;
  SubsampleDrawer drawer_;
  ModelSubsample subsample_;
  std::vector<int> drawn_, restart_at_;
  std::vector<double> theta_, step_, score_, moment_block_;
  RunningMoments moments_[3];
  int accepted_ = 0, rejections_ = 0;
  bool failed_ = false;
};

// The model part of a fit (spatsa_engine::model).
struct EngineModel {
  covariance::Model covariance;
  std::vector<double> weights;  // empty: none
  ModelChain* chain = nullptr;  // [0..chains-1], placement-constructed
  int built = 0;
};

}  // namespace spatsa

#endif  // SPATSA_ENGINE_MODEL_CHAIN_H
