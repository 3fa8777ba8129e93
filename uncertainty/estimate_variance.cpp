// estimate_variance.cpp -- the subsamples drawn once, in order, by the
// fit's scheme; the pieces, the sandwich and the run's Monte Carlo
// variance from them; the checks and the copy into the host's result that
// the entries share.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

#include "random/stream.h"
#include "spatsa_uncertainty.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

int status_of(PiecesStatus status) {
  switch (status) {
    case PiecesStatus::kOk: return SPATSA_UNCERTAINTY_OK;
    case PiecesStatus::kInvalid: return SPATSA_UNCERTAINTY_INVALID;
    case PiecesStatus::kNotPositive: return SPATSA_UNCERTAINTY_NOT_POSITIVE;
    // Every covariance was positive definite: a score that is not finite
    // comes from residuals too large for the arithmetic.
    case PiecesStatus::kNotFinite: return SPATSA_UNCERTAINTY_INVALID;
    case PiecesStatus::kHeapRefused: return SPATSA_UNCERTAINTY_HEAP;
  }
  return SPATSA_UNCERTAINTY_INVALID;
}

int check_request(int n, int p, int m, const double* theta, const spatsa_run_schedule& schedule,
                  int kh, int kj, int width) {
  const int d = width > 0 ? width : p + 3;
  if (theta == nullptr || p < 1 || kh < 2 || kj < 1 ||
      kh > SPATSA_UNCERTAINTY_MAX_DRAWS || kj > SPATSA_UNCERTAINTY_MAX_DRAWS ||
      m < 1 || m > n || schedule.t0 < 1 || schedule.niter < 1 || schedule.chains < 1 ||
      schedule.average_first < 0 || schedule.average_first > schedule.niter)
    return SPATSA_UNCERTAINTY_INVALID;
  for (int k = 0; k < d; ++k)
    if (!std::isfinite(theta[k])) return SPATSA_UNCERTAINTY_INVALID;
  // Every subsample must be able to carry information on all d
  // parameters, and the table must hold more than one such subsample.
  if (m < d || n < 2 * d) return SPATSA_UNCERTAINTY_TOO_SMALL;
  return SPATSA_UNCERTAINTY_OK;
}

void draw_subsamples(SubsampleDrawer& drawer, int m, int kh, int kj, std::uint64_t seed,
                     std::vector<int>& single, std::vector<int>& pairs) {
  const std::size_t lm = static_cast<std::size_t>(m);
  single.resize(static_cast<std::size_t>(kh) * lm);
  pairs.resize(2 * static_cast<std::size_t>(kj) * lm);
  RandomStream stream(seed, kSubsampleStream);
  for (int k = 0; k < kh; ++k) drawer.draw(stream, single.data() + k * lm);
  for (int q = 0; q < 2 * kj; ++q) drawer.draw(stream, pairs.data() + q * lm);
}

int finish_variance(const GodambeStore& store, const RunSchedule& run, bool averaged,
                    EstimateVariance& out) {
  const int d = store.d;
  try {
    const PiecesStatus status = godambe_sums(store, out.pieces);
    if (status != PiecesStatus::kOk) return status_of(status);
    const std::size_t dd = static_cast<std::size_t>(d) * d;
    out.sandwich.assign(dd, 0.0);
    out.run_variance.assign(dd, 0.0);
    if (!godambe_sandwich(out.pieces.H.data(), out.pieces.J.data(), d, out.sandwich.data()))
      return SPATSA_UNCERTAINTY_NOT_POSITIVE;
    if (!monte_carlo_variance(out.pieces.H.data(), out.pieces.V.data(), d, run,
                              averaged ? nullptr : out.run_variance.data(),
                              averaged ? out.run_variance.data() : nullptr))
      return SPATSA_UNCERTAINTY_NOT_POSITIVE;
    return SPATSA_UNCERTAINTY_OK;
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

namespace {

void copy_block(const std::vector<double>& from, double* to) {
  if (to == nullptr) return;
  for (std::size_t i = 0; i < from.size(); ++i) to[i] = from[i];
}

}  // namespace

void write_result(const EstimateVariance& v, const double* chain_estimates, int chains,
                  spatsa_uncertainty_result* result) {
  copy_block(v.pieces.H, result->information);
  copy_block(v.pieces.V, result->score_variance);
  copy_block(v.pieces.J, result->score_covariance);
  copy_block(v.sandwich, result->sandwich);
  copy_block(v.run_variance, result->run_variance);
  if (result->chain_variance == nullptr) return;
  const int d = v.pieces.dimension;
  double* const out = result->chain_variance;
  if (chain_estimates == nullptr || chains < 2) {
    for (int i = 0; i < d * d; ++i) out[i] = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  // The variance of the mean of the chains: their sample covariance
  // (divisor chains - 1) over chains.
  std::vector<double> mean(static_cast<std::size_t>(d), 0.0);
  for (int k = 0; k < chains; ++k)
    for (int a = 0; a < d; ++a) mean[a] += chain_estimates[static_cast<std::size_t>(k) * d + a];
  for (int a = 0; a < d; ++a) mean[a] /= chains;
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b) {
      double sum = 0.0;
      for (int k = 0; k < chains; ++k) {
        const double* const e = chain_estimates + static_cast<std::size_t>(k) * d;
        sum += (e[a] - mean[a]) * (e[b] - mean[b]);
      }
      out[a * d + b] = sum / (chains - 1) / chains;
    }
}

}  // namespace spatsa
