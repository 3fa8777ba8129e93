// summary.cpp -- the fit's estimate from its chains: the mean of the
// chains' last-half averages, its Monte Carlo standard error from their
// spread, and the split R-hat of the last halves (Gelman et al., Bayesian
// Data Analysis, 3rd ed., section 11.4).  Every sum runs over the chains in
// ascending order, so the figures never depend on the threads that ran
// the chains.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <limits>

#include "engine/fit.h"
#include "engine/model_chain.h"

namespace spatsa {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// sqrt(((N-1)/N W + B/N) / W) over the 2 * count segments of entry j.
template <class AnyChain>
double split_rhat(const AnyChain* chains, int count, int j) {
  const long long length = chains[0].moments(1).count;
  if (length < 2) return kNaN;
  const int segments = 2 * count;
  double grand = 0.0;
  for (int k = 0; k < count; ++k)
    for (int s = 1; s <= 2; ++s) {
      const RunningMoments& part = chains[k].moments(s);
      if (part.count != length) return kNaN;
      grand += part.mean[j];
    }
  grand /= segments;
  double within = 0.0, between = 0.0;
  for (int k = 0; k < count; ++k)
    for (int s = 1; s <= 2; ++s) {
      const RunningMoments& part = chains[k].moments(s);
      within += part.variance(j);
      const double d = part.mean[j] - grand;
      between += d * d;
    }
  within /= segments;
  // B / N: the variance of the segment means.
  const double between_over_n = between / (segments - 1);
  if (!(within > 0.0)) return kNaN;
  const double n = static_cast<double>(length);
  const double pooled = (n - 1.0) / n * within + between_over_n;
  return std::sqrt(pooled / within);
}

}  // namespace

template <class AnyChain>
void combine_chains(const AnyChain* chains, int count, int width, double* combined,
                    double* chain_average, double* mc_se, double* rhat) {
  for (int j = 0; j < width; ++j) {
    double sum = 0.0;
    for (int k = 0; k < count; ++k) sum += chains[k].moments(0).mean[j];
    const double mean = sum / count;
    double squares = 0.0;
    for (int k = 0; k < count; ++k) {
      const double d = chains[k].moments(0).mean[j] - mean;
      squares += d * d;
    }
    if (combined != nullptr) combined[j] = mean;
    if (mc_se != nullptr)
      mc_se[j] = count < 2 ? kNaN
                           : std::sqrt(squares / (count - 1)) / std::sqrt(static_cast<double>(count));
    if (rhat != nullptr) rhat[j] = split_rhat(chains, count, j);
    if (chain_average != nullptr)
      for (int k = 0; k < count; ++k)
        chain_average[static_cast<long long>(k) * width + j] = chains[k].moments(0).mean[j];
  }
}

template void combine_chains(const Chain*, int, int, double*, double*, double*, double*);
template void combine_chains(const ModelChain*, int, int, double*, double*, double*, double*);

}  // namespace spatsa
