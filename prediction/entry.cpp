// entry.cpp -- spatsa_predict: the checks of its arguments, the storage of
// one call (taken before anything is written), and the split of the new
// sites over threads.
//
// The new sites are handed out kSitesPerTake at a time from one atomic
// counter (prediction/threads.h), so a slow thread never holds up the
// others; which thread takes a site does not change its result
// (prediction/kriging.h).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "neighbours/neighbours.h"
#include "prediction/kriging.h"
#include "prediction/threads.h"
#include "spatsa_prediction.h"

namespace spatsa {
namespace prediction {
namespace {

constexpr int kSitesPerTake = 128;
constexpr int kObservedPerTake = 1 << 16;

bool all_finite(const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// Storage from malloc, released on every path.
struct Block {
  void* p = nullptr;
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { std::free(p); }
  bool take(std::size_t bytes) {
    p = std::malloc(bytes == 0 ? 1 : bytes);
    return p != nullptr;
  }
};

// bytes = count * size, false when that does not fit in a size_t.
bool product_fits(std::size_t count, std::size_t size, std::size_t* bytes) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return false;
  *bytes = count * size;
  return true;
}

int invalid_arguments(const double* data, int ncol, int n, const double* beta,
                      double phi, double sigma2, double tau2,
                      const double* sites, int nsites, int k, int threads,
                      const double* mean, const double* variance,
                      const double* signal_variance) {
  if (nsites < 0 || k < 1 || threads < 1) return 1;
  if (nsites > 0 && (sites == nullptr || mean == nullptr ||
                     variance == nullptr || signal_variance == nullptr))
    return 1;
  return usable_table_and_model(data, ncol, n, beta, phi, sigma2, tau2) ? 0
                                                                        : 1;
}

int predict_all_local(const Model& model, const Observed& observed,
                      const NewSites& sites, int covariates, int k,
                      int workers, const Outputs& out) {
  std::unique_ptr<NeighbourIndex> index = NeighbourIndex::build(
      PlanarPoints{observed.xz, observed.xz + 1, 2,
                   static_cast<std::size_t>(observed.n)});
  if (!index) return SPATSA_PREDICT_HEAP_REFUSED;
  const std::size_t each = local_workspace_bytes(k);
  const std::size_t count = static_cast<std::size_t>(sites.count);
  std::size_t bytes = 0;
  Block workspace, order, scratch;
  if (!product_fits(each, static_cast<std::size_t>(workers), &bytes) ||
      !workspace.take(bytes) || !order.take(count * sizeof(OrderedSite)) ||
      !scratch.take(count * sizeof(OrderedSite)))
    return SPATSA_PREDICT_HEAP_REFUSED;
  OrderedSite* const visit = static_cast<OrderedSite*>(order.p);
  spatial_order(sites.table, sites.table + sites.count, 1, sites.count, workers,
                visit, static_cast<OrderedSite*>(scratch.p));
  run_ranges(sites.count, kSitesPerTake, workers,
             [&](int worker, long long begin, long long end) {
               const LocalWorkspace work = local_workspace_at(
                   static_cast<char*>(workspace.p) +
                       each * static_cast<std::size_t>(worker),
                   k);
               predict_local(model, observed, *index, k, sites, covariates,
                             visit, static_cast<int>(begin),
                             static_cast<int>(end), work, out);
             });
  return SPATSA_PREDICT_OK;
}

int predict_all_exact(const Model& model, const Observed& observed,
                      const NewSites& sites, int covariates, int workers,
                      const Outputs& out) {
  const std::size_t n = static_cast<std::size_t>(observed.n);
  std::size_t factor_bytes = 0, scratch_bytes = 0;
  Block factor, whitened, scratch;
  if (!product_fits(n * n, sizeof(double), &factor_bytes) ||
      !product_fits(n * kExactBlock * sizeof(double),
                    static_cast<std::size_t>(workers), &scratch_bytes) ||
      !factor.take(factor_bytes) || !whitened.take(n * sizeof(double)) ||
      !scratch.take(scratch_bytes))
    return SPATSA_PREDICT_HEAP_REFUSED;
  ExactSystem system;
  system.factor = static_cast<double*>(factor.p);
  system.whitened = static_cast<double*>(whitened.p);
  factor_exact(model, observed, system);
  run_ranges(sites.count, kSitesPerTake, workers,
             [&](int worker, long long begin, long long end) {
               double* const own =
                   static_cast<double*>(scratch.p) +
                   n * kExactBlock * static_cast<std::size_t>(worker);
               predict_exact(model, observed, system, sites, covariates,
                             static_cast<int>(begin), static_cast<int>(end),
                             own, out);
             });
  return SPATSA_PREDICT_OK;
}

// The observed sites' coordinates side by side and their residuals, in
// Z-order of the coordinates for local kriging (the tree is built about
// three times faster over them, and the neighbours of nearby new sites lie
// close together in memory), in the table's order for exact kriging.
bool prepare_observed(const Model& model, const double* data, int n, int ncol,
                      bool z_order, int workers, double* xz, double* residual) {
  Block order, scratch;
  if (z_order) {
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(OrderedSite);
    if (!order.take(bytes) || !scratch.take(bytes)) return false;
    spatial_order(data, data + n, 1, n, workers,
                  static_cast<OrderedSite*>(order.p),
                  static_cast<OrderedSite*>(scratch.p));
  }
  run_ranges(n, kObservedPerTake, workers,
             [&](int, long long begin, long long end) {
               observed_sites(model, data, n, ncol,
                              static_cast<const OrderedSite*>(order.p), begin,
                              end, xz, residual);
             });
  return true;
}

}  // namespace

bool usable_model(const double* beta, int ncol, double phi, double sigma2,
                  double tau2) {
  if (ncol < 3 || beta == nullptr) return false;
  if (!(std::isfinite(phi) && phi > 0.0)) return false;
  if (!(std::isfinite(sigma2) && sigma2 > 0.0)) return false;
  if (!(std::isfinite(tau2) && tau2 >= 0.0)) return false;
  if (!std::isfinite(sigma2 + tau2)) return false;
  return all_finite(beta, static_cast<std::size_t>(ncol - 2));
}

bool all_values_finite(const double* values, std::size_t count) {
  return all_finite(values, count);
}

bool usable_table_and_model(const double* data, int ncol, int n,
                            const double* beta, double phi, double sigma2,
                            double tau2) {
  if (n < 1 || data == nullptr || !usable_model(beta, ncol, phi, sigma2, tau2))
    return false;
  return all_finite(data,
                    static_cast<std::size_t>(n) * static_cast<std::size_t>(ncol));
}

int run_prediction(const Model& model, const double* data, int ncol, int n,
                   const NewSites& sites, int k, int threads, bool exact,
                   const Outputs& out) noexcept {
  if (sites.count == 0) return SPATSA_PREDICT_OK;
  try {
    const int helpers = threads < SPATSA_PREDICT_MAX_THREADS
                            ? threads
                            : SPATSA_PREDICT_MAX_THREADS;
    const int takes = (sites.count - 1) / kSitesPerTake + 1;
    const int workers = helpers < takes ? helpers : takes;
    Block sites_xz, residual;
    if (!sites_xz.take(2 * static_cast<std::size_t>(n) * sizeof(double)) ||
        !residual.take(static_cast<std::size_t>(n) * sizeof(double)) ||
        !prepare_observed(model, data, n, ncol, !exact, helpers,
                          static_cast<double*>(sites_xz.p),
                          static_cast<double*>(residual.p)))
      return SPATSA_PREDICT_HEAP_REFUSED;
    const Observed observed{static_cast<double*>(sites_xz.p), n,
                            static_cast<double*>(residual.p)};
    return exact ? predict_all_exact(model, observed, sites, ncol - 3, workers,
                                     out)
                 : predict_all_local(model, observed, sites, ncol - 3, k,
                                     workers, out);
  } catch (...) {  // nothing inside throws on purpose; never let it out
    return SPATSA_PREDICT_HEAP_REFUSED;
  }
}

}  // namespace prediction
}  // namespace spatsa

extern "C" int spatsa_predict(const double* data, int ncol, int n,
                              const double* beta, double phi, double sigma2,
                              double tau2, const double* sites, int nsites,
                              int k, int threads, double* mean,
                              double* variance,
                              double* signal_variance) noexcept {
  using namespace spatsa::prediction;
  if (invalid_arguments(data, ncol, n, beta, phi, sigma2, tau2, sites, nsites,
                        k, threads, mean, variance, signal_variance))
    return SPATSA_PREDICT_INVALID;
  return run_prediction(Model{beta, phi, sigma2, tau2}, data, ncol, n,
                        NewSites{sites, nsites}, k, threads, k >= n,
                        Outputs{mean, variance, signal_variance});
}
