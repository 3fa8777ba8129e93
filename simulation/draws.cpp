// draws.cpp -- the draws themselves: sequentially from a plan (each
// target's signal = its weights times the values of its neighbours, the
// observed residuals or the signals drawn before it, plus its conditional
// deviation times a normal deviate), or exactly as L z from the Cholesky
// factor of the targets' covariance.  Draw r takes the stream (seed, r + 1)
// and its deviates in a fixed order (the signals in visit order, each
// target's nugget deviate right after its signal), so a draw does not
// depend on the thread that makes it.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "linalg/dense_cholesky.h"
#include "prediction/threads.h"
#include "random/stream.h"
#include "simulation/simulation.h"
#include "spatsa_simulation.h"

namespace spatsa {
namespace simulation {

void draw_sequential(const prediction::Model& model, const Plan& plan,
                     bool response, int nsim, std::uint64_t seed, int workers,
                     double* out) {
  const int n = plan.observed, count = plan.targets;
  const std::size_t width = static_cast<std::size_t>(plan.k);
  const double noise = std::sqrt(model.tau2);
  std::vector<std::vector<double>> signals(static_cast<std::size_t>(workers),
                                           std::vector<double>(static_cast<std::size_t>(count)));
  prediction::run_ranges(nsim, 1, workers, [&](int worker, long long begin, long long end) {
    std::vector<double>& signal = signals[static_cast<std::size_t>(worker)];
    for (long long r = begin; r < end; ++r) {
      RandomStream stream(seed, static_cast<std::uint64_t>(r) + 1);
      double* const draw = out + static_cast<std::size_t>(r) * static_cast<std::size_t>(count);
      for (int t = 0; t < count; ++t) {
        const std::size_t at = static_cast<std::size_t>(t);
        const std::uint32_t* near = plan.neighbour.data() + at * width;
        const double* weight = plan.weight.data() + at * width;
        double mean = 0.0;
        for (int a = 0; a < plan.size[at]; ++a) {
          const std::uint32_t p = near[a];
          mean += weight[a] * (static_cast<int>(p) < n
                                   ? plan.residual[p]
                                   : signal[p - static_cast<std::uint32_t>(n)]);
        }
        const int copied = plan.copy_of[at];
        signal[at] = copied >= 0 ? signal[static_cast<std::size_t>(copied)]
                                 : mean + plan.deviation[at] * stream.normal();
        const int j = plan.order[at];
        double value = plan.trend[static_cast<std::size_t>(j)] + signal[at];
        if (response) value += noise * stream.normal();
        draw[j] = value;
      }
    }
  });
}

namespace {

// The distinct places among the targets: place[i] numbers target i's
// place in the order the places first occur; first[p] is that target.
void distinct_places(const prediction::NewSites& sites, std::vector<int>& place,
                     std::vector<int>& first) {
  const int count = sites.count;
  std::vector<int> by_place(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) by_place[static_cast<std::size_t>(i)] = i;
  std::sort(by_place.begin(), by_place.end(), [&](int a, int b) {
    if (sites.x(a) != sites.x(b)) return sites.x(a) < sites.x(b);
    if (sites.z(a) != sites.z(b)) return sites.z(a) < sites.z(b);
    return a < b;
  });
  std::vector<int> leader(static_cast<std::size_t>(count));
  for (std::size_t s = 0; s < by_place.size(); ++s) {
    const int i = by_place[s];
    const bool same = s > 0 && sites.x(i) == sites.x(by_place[s - 1]) &&
                      sites.z(i) == sites.z(by_place[s - 1]);
    leader[static_cast<std::size_t>(i)] = same ? leader[static_cast<std::size_t>(by_place[s - 1])] : i;
  }
  place.assign(static_cast<std::size_t>(count), -1);
  first.clear();
  for (int i = 0; i < count; ++i) {
    const int l = leader[static_cast<std::size_t>(i)];
    if (l == i) {
      place[static_cast<std::size_t>(i)] = static_cast<int>(first.size());
      first.push_back(i);
    } else {
      place[static_cast<std::size_t>(i)] = place[static_cast<std::size_t>(l)];
    }
  }
}

}  // namespace

int draw_exact(const prediction::Model& model, int ncol, const Targets& targets,
               bool response, int nsim, std::uint64_t seed, int workers,
               double* out) {
  const int count = targets.count;
  const std::size_t rows = static_cast<std::size_t>(count);
  const prediction::NewSites sites{targets.table, count};
  // Targets at one place share one signal: the factor is of the distinct
  // places' signal covariance (no nugget on the diagonal), taken once by
  // prediction's exact kriging (its whitened residuals are not used).
  std::vector<int> place, first;
  distinct_places(sites, place, first);
  const std::size_t places = first.size();
  std::vector<prediction::Point> point(places);
  std::vector<double> zero(places, 0.0), factor(places * places), whitened(places);
  for (std::size_t p = 0; p < places; ++p)
    point[p] = model.covariance->place(sites.x(first[p]), sites.z(first[p]));
  const prediction::Model signal_model{model.beta, model.covariance, model.sigma2, 0.0};
  prediction::ExactSystem system;
  system.factor = factor.data();
  system.whitened = whitened.data();
  prediction::factor_exact(signal_model,
                           prediction::Observed{point.data(), static_cast<int>(places),
                                                zero.data(), zero.data()},
                           system);
  if (system.singular) return SPATSA_SIMULATE_SINGULAR;
  const std::vector<double> trend = target_trends(model, ncol, targets);
  const double noise = std::sqrt(model.tau2);
  std::vector<std::vector<double>> deviates(static_cast<std::size_t>(workers),
                                            std::vector<double>(2 * places));
  prediction::run_ranges(nsim, 1, workers, [&](int worker, long long begin, long long end) {
    double* const z = deviates[static_cast<std::size_t>(worker)].data();
    double* const w = z + places;
    for (long long r = begin; r < end; ++r) {
      RandomStream stream(seed, static_cast<std::uint64_t>(r) + 1);
      double* const draw = out + static_cast<std::size_t>(r) * rows;
      for (std::size_t p = 0; p < places; ++p) z[p] = stream.normal();
      for (std::size_t p = 0; p < places; ++p)
        w[p] = dot(factor.data() + p * places, z, static_cast<int>(p) + 1);
      for (std::size_t i = 0; i < rows; ++i)
        draw[i] = trend[i] + w[static_cast<std::size_t>(place[i])];
      if (response)
        for (std::size_t i = 0; i < rows; ++i) draw[i] += noise * stream.normal();
    }
  });
  return SPATSA_SIMULATE_OK;
}

}  // namespace simulation
}  // namespace spatsa
