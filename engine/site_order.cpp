// site_order.cpp -- the entry spatsa_site_order: the Z-order in which a
// host lays out the engine's sites, from prediction's spatial order (the
// one Z-order of the module; prediction/site_order.cpp).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <vector>

#include "prediction/kriging.h"
#include "spatsa_engine.h"
#include "spatsa_prediction.h"

extern "C" int spatsa_site_order(const double* x, const double* z, int n, int threads,
                                 int* order) noexcept {
  using spatsa::prediction::OrderedSite;
  if (x == nullptr || z == nullptr || order == nullptr || n < 1 || threads < 1)
    return SPATSA_ENGINE_INVALID;
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(x[i]) || !std::isfinite(z[i])) return SPATSA_ENGINE_INVALID;
  const int workers = threads < SPATSA_PREDICT_MAX_THREADS ? threads : SPATSA_PREDICT_MAX_THREADS;
  try {
    // The scratch of the merge is taken only when there are pieces to
    // merge (pieces of at least 4096 sites, one a thread).
    const bool merged = workers > 1 && n >= 2 * 4096;
    std::vector<OrderedSite> sorted(static_cast<std::size_t>(n));
    std::vector<OrderedSite> scratch(merged ? static_cast<std::size_t>(n) : 0);
    spatsa::prediction::spatial_order(x, z, 1, n, workers, sorted.data(),
                                      merged ? scratch.data() : sorted.data());
    for (int t = 0; t < n; ++t) order[t] = sorted[static_cast<std::size_t>(t)].index;
  } catch (...) {  // storage refused
    return SPATSA_ENGINE_HEAP_REFUSED;
  }
  return SPATSA_ENGINE_DONE;
}
