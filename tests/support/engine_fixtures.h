// engine_fixtures.h -- what the engine's tests share: an owner of a fit and
// the settings of a short run of the clusters scheme.
#ifndef SPATSA_TESTS_ENGINE_FIXTURES_H
#define SPATSA_TESTS_ENGINE_FIXTURES_H

#include <memory>

#include "spatsa_engine.h"

namespace spatsa_test {

struct FitDeleter {
  void operator()(spatsa_engine* fit) const { spatsa_engine_destroy(fit); }
};
using Fit = std::unique_ptr<spatsa_engine, FitDeleter>;

// m = 40 sites a subsample (for the clusters scheme 4 clusters of 10),
// t0 = 10.
inline spatsa_engine_settings short_run(int scheme, int chains, int niter,
                                        unsigned long long seed) {
  spatsa_engine_settings s{};
  s.scheme = scheme;
  s.m = 40;
  s.clusters = 4;
  s.cluster_size = 10;
  s.t0 = 10;
  s.niter = niter;
  s.chains = chains;
  s.seed = seed;
  return s;
}

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_ENGINE_FIXTURES_H
