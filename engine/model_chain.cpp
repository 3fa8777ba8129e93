// model_chain.cpp -- one chain of an engine fit under any covariance model:
// the design's gain schedule, step bound, box and restart cap around the
// model's subsample score (engine/model_chain.h).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/model_chain.h"

namespace spatsa {

namespace {

// Advances one chain of random-gain steps on theta_. Each attempt draws a subsample, turns its
// score into a step, adds it to theta_ and then tests the result. An accepted attempt is recorded
// in the trace and fed to the running moments, while a rejected one throws the position away for a
// new random start without losing the accepted count. start() has to run before the first
// advance(), and successive calls of advance() continue from the stored state. At the rejection
// cap the chain fails for good and reports NaN.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180.0 / kPi;

}  // namespace

ModelChain::ModelChain(const SiteStore& sites, const NeighbourIndex* index,
                       const SchemeSpec& scheme, const covariance::Model& base,
                       const double* weights, std::uint64_t seed, std::uint64_t number)
    : sites_(sites), base_(base), weights_(weights), p_(sites.p), q_(base.working_size()),
      canonicalise_(base.free(covariance::kAngle) && base.free(covariance::kRatio)),
      stream_(seed, number), drawer_(sites, index, scheme),
      subsample_(scheme.m, sites.p, base.working_size()),
      drawn_(static_cast<std::size_t>(scheme.m)),
      restart_at_(static_cast<std::size_t>(kMaxRejectedAttempts)),
      theta_(static_cast<std::size_t>(p_ + q_)),
      step_(static_cast<std::size_t>(p_ + q_) + 1),
      score_(static_cast<std::size_t>(p_ + q_)),
      moment_block_(static_cast<std::size_t>(6) * static_cast<std::size_t>(p_ + q_)) {
  // Each of the three moments owns two adjacent runs of moment_block_, mean then m2. With width 5
  // the second one has its mean at 10 and its m2 at 15. These are raw pointers, so the block must
  // never be resized.
  const std::size_t width = static_cast<std::size_t>(p_ + q_);
  for (int s = 0; s < 3; ++s) {
    moments_[s].mean = moment_block_.data() + static_cast<std::size_t>(2 * s) * width;
    moments_[s].m2 = moment_block_.data() + static_cast<std::size_t>(2 * s + 1) * width;
  }
}

std::size_t ModelChain::bytes() const {
  const std::size_t m = drawn_.size(), d = static_cast<std::size_t>(p_ + q_);
  return sizeof(ModelChain) +
         sizeof(double) * ((5 + 2 * static_cast<std::size_t>(q_)) * m * m + m * d + 10 * d) +
         sizeof(int) * (m + kMaxRejectedAttempts);
}

// Takes exactly one uniform per entry, in vector order. Changing the number or order of draws
// shifts everything the stream yields afterwards and so changes the results of a given seed.
void ModelChain::random_start() {
  for (int k = 0; k < p_; ++k) theta_[k] = 4.0 * stream_.uniform() - 2.0;
  for (int k = 0; k < q_; ++k) {
    const double u = stream_.uniform();
    double& w = theta_[p_ + k];
    switch (base_.working_slot(k)) {
      case covariance::kRange: w = 4.0 * u; break;
      // Uniform on the log scale: u = 0.5 starts the smoothness at sqrt(0.25 * 2.5), about 0.79.
      case covariance::kSmoothness: w = std::log(0.25) + u * (std::log(2.5) - std::log(0.25)); break;
      case covariance::kAngle: w = kPi * u; break;
      case covariance::kRatio: w = u * std::log(4.0); break;
      default: w = 4.0 * u - 2.0; break;  // log sigma2, log tau2
    }
  }
}

void ModelChain::start() {
  accepted_ = 0;
  rejections_ = 0;
  failed_ = false;
  random_start();
}

// The comparisons in within() are false for NaN, so a NaN entry puts the vector outside the box.
bool ModelChain::in_box(const double* theta, int c) const {
  const TruncationBox box = truncation_box(c);
  auto within = [](double v, double lo, double hi) { return lo <= v && v <= hi; };
  for (int k = 0; k < p_; ++k)
    if (!within(theta[k], box.coefficient_lo, box.coefficient_hi)) return false;
  for (int k = 0; k < q_; ++k) {
    const double w = theta[p_ + k];
    switch (base_.working_slot(k)) {
      case covariance::kRange:
        if (!within(w, box.log_range_lo, box.log_range_hi)) return false;
        break;
      case covariance::kPartialSill:
      case covariance::kNugget:
        if (!within(w, box.log_variance_lo, box.log_variance_hi)) return false;
        break;
      case covariance::kSmoothness: {
        // These limits come from the model and not from c, so rejections do not widen them.
        double lo, hi;
        base_.working_limits(k, &lo, &hi);
        if (!within(w, lo, hi)) return false;
        break;
      }
      case covariance::kAngle:
        if (!std::isfinite(w)) return false;
        break;
      case covariance::kRatio:
        // The entry is a log: at c = 0 the ratio may run from about 0.14 to 7.4, and each
        // rejection widens both ends by one log unit.
        if (!within(w, -2.0 - c, 2.0 + c)) return false;
        break;
    }
  }
  return true;
}

// theta_ is moved before the tests, so after false it holds the rejected position and the caller
// must replace it before another attempt.
bool ModelChain::attempt(int i, int t0, int c) {
  const GainAndBound schedule = gain_and_bound(i, t0);
  drawer_.draw(stream_, drawn_.data());
  const int d = p_ + q_;
  const covariance::Model model = base_.with_working(theta_.data() + p_);
  bool usable = model.ok() && subsample_.evaluate(sites_, drawn_.data(),
                                                  static_cast<int>(drawn_.size()),
                                                  theta_.data(), model, weights_);
  if (usable) subsample_.score(score_.data());
  // step_[1..d] (unit offset, as step_length reads it); a subsample whose
  // covariance is not positive definite counts as a step of no length
  // bound can pass.
  for (int k = 0; k < d; ++k)
    step_[k + 1] = usable ? schedule.gain * score_[k] : std::numeric_limits<double>::infinity();
  const double length = step_length(step_.data(), d);
  for (int k = 0; k < d; ++k) theta_[k] += step_[k + 1];
  // Written as a negated <= so that a NaN length is rejected too; length > bound would let it
  // through.
  if (!(length <= schedule.bound) || !in_box(theta_.data(), c)) return false;
  const covariance::Model moved = base_.with_working(theta_.data() + p_);
  if (!moved.ok()) return false;
  // Follows the box test, which therefore judges the position as stepped, not its canonical form.
  if (canonicalise_) moved.canonical().working(theta_.data() + p_);
  return true;
}

void ModelChain::record(double* trace, int trace_rows, int row) const {
  const std::size_t rows = static_cast<std::size_t>(trace_rows);
  double* const at = trace + row;
  // The trace is column-major, one column per entry: with 100 rows, entry 2 of row 3 goes to
  // trace[203].
  for (int k = 0; k < p_; ++k) at[static_cast<std::size_t>(k) * rows] = theta_[k];
  for (int k = 0; k < q_; ++k) {
    const int slot = base_.working_slot(k);
    const double w = theta_[p_ + k];
    at[static_cast<std::size_t>(p_ + k) * rows] =
        slot == covariance::kAngle ? w * kDegreesPerRadian : std::exp(w);
  }
}

bool ModelChain::advance(int t0, int niter, int chunk, double* trace, int trace_rows) {
  if (failed_) return false;
  const int first = accepted_;
  // Summed as long long because first + chunk could overflow an int. With 900 accepted, chunk 200
  // and niter 1000, this call stops at 1000.
  const int last =
      static_cast<int>(std::min<long long>(niter, static_cast<long long>(first) + chunk));
  while (accepted_ < last) {
    // A rejection leaves accepted_ alone, so the same iteration number, with its gain and bound,
    // is tried again from the new start, in a box widened by the higher count.
    const int i = accepted_ + 1;
    if (attempt(i, t0, rejections_)) {
      accepted_ = i;
      if (trace != nullptr) record(trace, trace_rows, accepted_ - first - 1);
      observe_iterate(moments_, theta_.data(), p_ + q_, accepted_, niter);
      continue;
    }
    // The index is in range because a chain at the cap has failed_ set and returns on entry.
    restart_at_[static_cast<std::size_t>(rejections_)] = i;
    ++rejections_;
    if (rejections_ >= kMaxRejectedAttempts) {
      failed_ = true;
      return false;
    }
    random_start();
  }
  return true;
}

void ModelChain::theta(double* out) const {
  for (int k = 0; k < p_ + q_; ++k)
    out[k] = failed_ ? std::numeric_limits<double>::quiet_NaN() : theta_[k];
}

}  // namespace spatsa
