// driver.cpp -- Robbins-Monro stochastic approximation with expanding
// truncation (Chen's truncated stochastic approximation).
//
// Iteration i moves theta by a_i U(theta), U the working score of a fresh
// random subsample.  The gain is 0.01 up to iteration t0 and 0.01 t0/i
// after it; the step bound is 100 up to t0 and 100 (t0/i)^0.55 after it.
// An attempt whose step is longer than the bound, or which leaves the
// truncation box, is rejected: theta restarts from the fixed start region,
// the box widens by one unit on each side, and the same iteration (same
// gain, same bound, new sample) is tried again.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "estimation/estimation_internal.h"
#include "random/sampling.h"
#include "random/uniform.h"

namespace spatsa {

GainAndBound gain_and_bound(int i, int t0) {
  if (i <= t0) return {kFullGain, kFullStepBound};
  // Both through the logarithm of r = t0 / i, as the schedule is defined;
  // 0.01 * exp(log r) need not equal 0.01 * r in the last bit.
  const double log_r = std::log(static_cast<double>(t0) / static_cast<double>(i));
  return {kFullGain * std::exp(log_r),
          kFullStepBound * std::exp(kStepBoundExponent * log_r)};
}

TruncationBox truncation_box(int c) {
  const double widen = static_cast<double>(c);
  return {-2.0 - widen, 2.0 + widen,  // coefficients
          -widen,       4.0 + widen,  // log range
          -2.0 - widen, 2.0 + widen}; // log partial sill, log nugget
}

double step_length(const double* step, int count) {
  double sum = 0.0;
  for (int k = 1; k <= count; ++k) sum += step[k] * step[k];
  return std::sqrt(sum);
}

namespace {

// Closed interval; NaN lies in none.
bool within(double value, double lo, double hi) {
  return lo <= value && value <= hi;
}

}  // namespace

AttemptVerdict judge_attempt(const double* step, const ParameterVector& theta,
                             int p, double bound, int c) {
  // A length equal to the bound passes; an infinite or NaN length is a
  // long step.
  const double length = step_length(step, p + 3);
  if (!std::isfinite(length) || length > bound)
    return AttemptVerdict::kRejectedLength;

  const TruncationBox box = truncation_box(c);
  for (int k = 1; k <= p; ++k)
    if (!within(theta.beta[k], box.coefficient_lo, box.coefficient_hi))
      return AttemptVerdict::kRejectedBox;
  if (!within(theta.log_range, box.log_range_lo, box.log_range_hi) ||
      !within(theta.log_partial_sill, box.log_variance_lo, box.log_variance_hi) ||
      !within(theta.log_nugget, box.log_variance_lo, box.log_variance_hi))
    return AttemptVerdict::kRejectedBox;
  return AttemptVerdict::kAccepted;
}

namespace {

// The design's draws, from the C library's integer source.
class SharedSourceDraws final : public RunDraws {
 public:
  bool ready(const EstimationWorkspace& work) const override {
    return work.draw_scratch != nullptr;
  }
  void draw_sample(const EstimationWorkspace& work) override {
    draw_into(work.sample, work.m, work.n, PoolPosition::floor_plus_one,
              work.draw_scratch);
  }
  double start_unit() override { return unit_draw(); }
};

SharedSourceDraws shared_draws;

}  // namespace

RunDraws& shared_source_draws() { return shared_draws; }

void random_start(ParameterVector& theta, int p, RunDraws& draws) {
  // One unit draw per entry, in the order of the parameter vector.
  for (int k = 1; k <= p; ++k) theta.beta[k] = 4.0 * draws.start_unit() - 2.0;
  theta.log_range = 4.0 * draws.start_unit();
  theta.log_partial_sill = 4.0 * draws.start_unit() - 2.0;
  theta.log_nugget = 4.0 * draws.start_unit() - 2.0;
}

AttemptVerdict attempt(const EstimationWorkspace& work, ParameterVector& theta,
                       const GainAndBound& schedule, int c, RunDraws& draws) {
  const int p = work.p;
  double* const step = work.step;
  double* const U = work.score;
  draws.draw_sample(work);
  subsample_score(work, theta, U);

  for (int k = 1; k <= p + 3; ++k) step[k] = schedule.gain * U[k];
  // The whole step is applied before either test looks at it.
  for (int k = 1; k <= p; ++k) theta.beta[k] += step[k];
  theta.log_range += step[p + 1];
  theta.log_partial_sill += step[p + 2];
  theta.log_nugget += step[p + 3];
  return judge_attempt(step, theta, p, schedule.bound, c);
}

void start_run(DriverState& state, int p, RunDraws& draws) {
  state.accepted = 0;
  state.rejections = 0;
  random_start(state.theta, p, draws);
}

namespace {

// Row `row` (1-based) of the trace: the accepted iterate on the reported
// scale, the variances by the same exp the entries report them with.
void record_iterate(DriverRecord& record, int row, const ParameterVector& theta,
                    int p) {
  const std::size_t rows = static_cast<std::size_t>(record.trace_rows);
  double* const at = record.trace + (static_cast<std::size_t>(row) - 1);
  for (int k = 1; k <= p; ++k)
    at[static_cast<std::size_t>(k - 1) * rows] = theta.beta[k];
  at[static_cast<std::size_t>(p) * rows] = std::exp(theta.log_range);
  at[static_cast<std::size_t>(p + 1) * rows] = std::exp(theta.log_partial_sill);
  at[static_cast<std::size_t>(p + 2) * rows] = std::exp(theta.log_nugget);
}

void record_restart(DriverRecord& record, int iteration) {
  if (record.restarts_recorded < record.restart_capacity)
    record.restart_at[record.restarts_recorded] = iteration;
  ++record.restarts_recorded;
}

}  // namespace

DriverOutcome continue_run(const EstimationWorkspace& work, int t0, int niter,
                           int chunk, DriverState& state, DriverRecord* record,
                           DriverTally* tally, RunDraws& draws) {
  DriverTally local;
  DriverTally& count = tally != nullptr ? *tally : local;
  count = DriverTally{};
  count.rejections = state.rejections;
  if (record != nullptr) record->restarts_recorded = 0;
  if (work.inverse == nullptr || !draws.ready(work))
    return DriverOutcome::kHeapRefused;

  const int p = work.p;
  ParameterVector& theta = state.theta;

  // `accepted` counts the run's accepted iterations; the next attempt is
  // iteration accepted + 1, and the call stops once iteration `last` is
  // accepted.  last is formed in 64 bits (chunk may be INT_MAX) and is at
  // most niter, and accepted < last inside the loop, so neither the count
  // nor the iteration number passes INT_MAX: a run with niter = INT_MAX
  // ends there.  The trace row of an acceptance is its count within this
  // call, at most min(chunk, niter - state.accepted).
  const int first = state.accepted;
  const int last = static_cast<int>(
      std::min<long long>(niter, static_cast<long long>(first) + chunk));
  int accepted = first;
  int c = state.rejections;
  DriverOutcome outcome = DriverOutcome::kCompleted;
  while (accepted < last) {
    const int i = accepted + 1;
    const GainAndBound schedule = gain_and_bound(i, t0);
    const AttemptVerdict verdict = attempt(work, theta, schedule, c, draws);
    ++count.attempts;
    if (verdict == AttemptVerdict::kAccepted) {
      accepted = i;
      if (record != nullptr && record->trace != nullptr)
        record_iterate(*record, accepted - first, theta, p);
      continue;
    }
    if (verdict == AttemptVerdict::kRejectedLength)
      ++count.rejected_length;
    else
      ++count.rejected_box;
    ++c;
    count.rejections = c;
    if (record != nullptr) record_restart(*record, i);
    if (c >= kMaxRejectedAttempts) {
      outcome = DriverOutcome::kRestartCapHit;
      break;
    }
    // A fresh start from the fixed start region; the box is now box(c).
    random_start(theta, p, draws);
  }
  state.accepted = accepted;
  state.rejections = c;
  return outcome;
}

DriverOutcome stochastic_approximation(const EstimationWorkspace& work, int t0,
                                       int niter, ParameterVector& theta,
                                       DriverTally* tally) {
  DriverState state;
  state.theta = theta;
  start_run(state, work.p);
  const DriverOutcome outcome =
      continue_run(work, t0, niter, niter, state, nullptr, tally);
  // The coefficients were moved in place; the three logs are copied back.
  theta = state.theta;
  return outcome;
}

}  // namespace spatsa
