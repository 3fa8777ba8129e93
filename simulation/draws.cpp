// draws.cpp -- the draws themselves: sequentially from a plan (each
// target's signal = its weights times the values of its neighbours, the
// observed residuals or the signals drawn before it, plus its conditional
// deviation times a normal deviate), or exactly as L z from the Cholesky
// factor of the targets' covariance.  Draw r takes the stream (seed, r + 1)
// and its deviates in a fixed order (the signals in visit order, each
// target's nugget deviate right after its signal), so a draw does not
// depend on the thread that makes it.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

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
        signal[at] = mean + plan.deviation[at] * stream.normal();
        const int j = plan.order[at];
        double value = plan.trend[static_cast<std::size_t>(j)] + signal[at];
        if (response) value += noise * stream.normal();
        draw[j] = value;
      }
    }
  });
}

int draw_exact(const prediction::Model& model, int ncol, const Targets& targets,
               bool response, int nsim, std::uint64_t seed, int workers,
               double* out) {
  const int count = targets.count;
  const std::size_t rows = static_cast<std::size_t>(count);
  // The signal covariance (no nugget on the diagonal), factorised once by
  // prediction's exact kriging; its whitened residuals are not used.
  std::vector<double> xz(2 * rows), zero(rows, 0.0), factor(rows * rows),
      whitened(rows);
  const prediction::NewSites sites{targets.table, count};
  for (int j = 0; j < count; ++j) {
    xz[2 * static_cast<std::size_t>(j)] = sites.x(j);
    xz[2 * static_cast<std::size_t>(j) + 1] = sites.z(j);
  }
  const prediction::Model signal_model{model.beta, model.phi, model.sigma2, 0.0};
  prediction::ExactSystem system;
  system.factor = factor.data();
  system.whitened = whitened.data();
  prediction::factor_exact(signal_model,
                           prediction::Observed{xz.data(), count, zero.data()},
                           system);
  if (system.singular) return SPATSA_SIMULATE_SINGULAR;
  const std::vector<double> trend = target_trends(model, ncol, targets);
  const double noise = std::sqrt(model.tau2);
  std::vector<std::vector<double>> deviates(static_cast<std::size_t>(workers),
                                            std::vector<double>(rows));
  prediction::run_ranges(nsim, 1, workers, [&](int worker, long long begin, long long end) {
    std::vector<double>& z = deviates[static_cast<std::size_t>(worker)];
    for (long long r = begin; r < end; ++r) {
      RandomStream stream(seed, static_cast<std::uint64_t>(r) + 1);
      double* const draw = out + static_cast<std::size_t>(r) * rows;
      for (std::size_t i = 0; i < rows; ++i) z[i] = stream.normal();
      for (std::size_t i = 0; i < rows; ++i)
        draw[i] = trend[i] + dot(factor.data() + i * rows, z.data(),
                                 static_cast<int>(i) + 1);
      if (response)
        for (std::size_t i = 0; i < rows; ++i) draw[i] += noise * stream.normal();
    }
  });
  return SPATSA_SIMULATE_OK;
}

}  // namespace simulation
}  // namespace spatsa
