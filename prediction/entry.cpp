// entry.cpp -- spatsa_predict and spatsa_predict_model: the checks of
// their arguments, the storage of one call (taken before anything is
// written), and the split of the new sites over threads.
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

#include "prediction/kriging.h"
#include "prediction/threads.h"
#include "stats/workers.h"
#include "spatsa_prediction.h"

namespace spatsa {
namespace prediction {
namespace {

// Also sizes the thread count: run_prediction asks for workers for (count - 1) / 128 + 1 takes, so
// 300 new sites make 3 takes.
constexpr int kSitesPerTake = 128;
// Placing an observed site is far less work than predicting a new one, so the takes are larger:
// tables of up to 65536 rows make a single take.
constexpr int kObservedPerTake = 1 << 16;

// A count of 0 gives true without reading values.
bool all_finite(const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// Storage from malloc, released on every path.
struct Block {
  // Stays null until take succeeds, and free accepts null. prepare_observed also relies on this:
  // an order block never taken hands observed_sites a null order, which means the table's own
  // order.
  void* p = nullptr;
  Block() = default;
  // A copy would hold the same pointer and free it a second time.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { std::free(p); }
  // Call once per Block: a second call would overwrite p without freeing the first storage. A
  // request for 0 bytes asks for 1, since malloc(0) may return null, which the callers would read
  // as a refusal.
  bool take(std::size_t bytes) {
    p = std::malloc(bytes == 0 ? 1 : bytes);
    return p != nullptr;
  }
};

// bytes = count * size, false when that does not fit in a size_t.
bool product_fits(std::size_t count, std::size_t size, std::size_t* bytes) {
  // Dividing the largest size_t avoids forming a product that has already wrapped. A size of 0
  // skips the division, and on false *bytes is left as it was.
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return false;
  *bytes = count * size;
  return true;
}

// The checks the two entries share: everything but the covariance
// parameters.
bool invalid_common(const double* data, int ncol, int n, const double* beta,
                    const double* sites, int nsites, int k, int threads,
                    const double* mean, const double* variance,
                    const double* signal_variance) {
  // The counts come first because the scans below turn ncol - 2 and n * ncol into size_t, where a
  // negative value would become a huge length. With ncol = 3 there are no covariates and beta
  // holds the intercept alone.
  if (ncol < 3 || n < 1 || nsites < 0 || k < 1 || threads < 1) return true;
  if (data == nullptr || beta == nullptr) return true;
  // With no new sites these four pointers are never read or written, so they may be null.
  if (nsites > 0 && (sites == nullptr || mean == nullptr ||
                     variance == nullptr || signal_variance == nullptr))
    return true;
  // beta has one entry for the intercept and one for each of the ncol - 3 covariates: ncol = 5
  // gives 3 entries.
  if (!all_finite(beta, static_cast<std::size_t>(ncol - 2))) return true;
  // The new sites' values are not scanned: a non-finite one does not fail the call but gives NaN
  // outputs at that site alone (new_site_trend).
  return !all_finite(data, static_cast<std::size_t>(n) *
                               static_cast<std::size_t>(ncol));
}

int invalid_arguments(const double* data, int ncol, int n, const double* beta,
                      double phi, double sigma2, double tau2,
                      const double* sites, int nsites, int k, int threads,
                      const double* mean, const double* variance,
                      const double* signal_variance) {
  if (ncol < 3 || n < 1 || nsites < 0 || k < 1 || threads < 1) return 1;
  // Written as the negation of what is accepted. phi and sigma2 must be above 0, while tau2 may be
  // 0, a model without nugget.
  if (!(std::isfinite(phi) && phi > 0.0)) return 1;
  if (!(std::isfinite(sigma2) && sigma2 > 0.0)) return 1;
  if (!(std::isfinite(tau2) && tau2 >= 0.0)) return 1;
  // Two finite values can still overflow when added: 1e308 + 1e308 is infinite. This sum is the
  // variance of every observed site, the diagonal of the covariance matrix.
  if (!std::isfinite(sigma2 + tau2)) return 1;
  return invalid_common(data, ncol, n, beta, sites, nsites, k, threads, mean,
                        variance, signal_variance)
             ? 1
             : 0;
}

// Builds the search tree, then lets the workers krige each new site from its k neighbours. All
// storage is taken before run_ranges starts, so a refusal returns with the outputs untouched.
int predict_all_local(const Model& model, const Observed& observed,
                      const NewSites& sites, int covariates, int k,
                      int workers, const Outputs& out) {
  // With anisotropy the tree holds the search points (the coordinates
  // along the axes, the ratio applied), otherwise the points themselves.
  const covariance::Model& cov = *model.covariance;
  // Declared before index so that it is destroyed after it: the search needs its points kept
  // alive.
  Block search_points;
  const Point* search = observed.point;
  if (cov.anisotropic()) {
    if (!search_points.take(static_cast<std::size_t>(observed.n) * sizeof(Point)))
      return SPATSA_PREDICT_HEAP_REFUSED;
    Point* const own = static_cast<Point*>(search_points.p);
    // Entry i stays observed site i, so an index found by the search also serves observed.point,
    // residual and nugget, which the kriging itself reads.
    for (int i = 0; i < observed.n; ++i) own[i] = cov.search_point(observed.point[i]);
    search = own;
  }
  std::unique_ptr<SiteSearch> index = SiteSearch::build(cov, search, observed.n);
  if (!index) return SPATSA_PREDICT_HEAP_REFUSED;
  const std::size_t each = local_workspace_bytes(k);
  const std::size_t count = static_cast<std::size_t>(sites.count);
  std::size_t bytes = 0;
  Block workspace, order, scratch;
  // product_fits must run first, since it sets bytes for the take that follows.
  if (!product_fits(each, static_cast<std::size_t>(workers), &bytes) ||
      !workspace.take(bytes) || !order.take(count * sizeof(OrderedSite)) ||
      !scratch.take(count * sizeof(OrderedSite)))
    return SPATSA_PREDICT_HEAP_REFUSED;
  OrderedSite* const visit = static_cast<OrderedSite*>(order.p);
  // Neighbouring new sites are visited one after another. The ranges handed out below are
  // positions in visit, not rows of the table.
  spatial_order(sites.table, sites.table + sites.count, 1, sites.count, workers,
                visit, static_cast<OrderedSite*>(scratch.p));
  run_ranges(sites.count, kSitesPerTake, workers,
             [&](int worker, long long begin, long long end) {
               // Each worker has its own slice of the one block, worker w starting at byte w *
               // each, so no scratch is shared between threads.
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

// Factorises the covariance of all observed sites once, before the workers start. They then share
// system read-only, each with its own scratch for the blocks of cross-covariances.
int predict_all_exact(const Model& model, const Observed& observed,
                      const NewSites& sites, int covariates, int workers,
                      const Outputs& out) {
  const std::size_t n = static_cast<std::size_t>(observed.n);
  std::size_t factor_bytes = 0, scratch_bytes = 0;
  Block factor, whitened, scratch;
  // Where size_t has 64 bits, n * n fits for any int n, but its size in bytes may not, so that
  // step is checked.
  if (!product_fits(n * n, sizeof(double), &factor_bytes) ||
      !product_fits(n * kExactBlock * sizeof(double),
                    static_cast<std::size_t>(workers), &scratch_bytes) ||
      !factor.take(factor_bytes) || !whitened.take(n * sizeof(double)) ||
      !scratch.take(scratch_bytes))
    return SPATSA_PREDICT_HEAP_REFUSED;
  ExactSystem system;
  system.factor = static_cast<double*>(factor.p);
  system.whitened = static_cast<double*>(whitened.p);
  // A singular covariance is no error code: the flag in system makes predict_exact write NaN at
  // every new site, and the call still returns SPATSA_PREDICT_OK.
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

// The observed sites placed, their residuals and nuggets, in Z-order of
// the coordinates for local kriging (the tree is built about three times
// faster over them, and the neighbours of nearby new sites lie close
// together in memory), in the table's order for exact kriging.
bool prepare_observed(const Model& model, const double* data, int n, int ncol,
                      const double* weights, bool z_order, int workers, Point* point,
                      double* residual, double* nugget) {
  Block order, scratch;
  // The sort's storage is needed only here and is released on return; the reordered points,
  // residuals and nuggets live on in the caller's blocks.
  if (z_order) {
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(OrderedSite);
    if (!order.take(bytes) || !scratch.take(bytes)) return false;
    spatial_order(data, data + n, 1, n, workers,
                  static_cast<OrderedSite*>(order.p),
                  static_cast<OrderedSite*>(scratch.p));
  }
  // Each range fills its own entries of point, residual and nugget, so the workers need no
  // locking.
  run_ranges(n, kObservedPerTake, workers,
             [&](int, long long begin, long long end) {
               observed_sites(model, data, n, ncol, weights,
                              static_cast<const OrderedSite*>(order.p), begin,
                              end, point, residual, nugget);
             });
  return true;
}

}  // namespace

bool all_values_finite(const double* values, std::size_t count) {
  return all_finite(values, count);
}

bool usable_observed(const covariance::Model& model, const double* data, int n,
                     const double* weights) {
  // A negative result means that no site was found unusable.
  return covariance::first_unusable_site(model, data, data + n, 1, n, weights, nullptr) < 0;
}

int run_prediction(const Model& model, const double* data, int ncol, int n,
                   const double* weights, const NewSites& sites, int k, int threads,
                   bool exact, const Outputs& out) noexcept {
  // Returns before any storage is taken; the entries allow null sites and outputs in this case.
  if (sites.count == 0) return SPATSA_PREDICT_OK;
  try {
    const int helpers = threads < SPATSA_PREDICT_MAX_THREADS
                            ? threads
                            : SPATSA_PREDICT_MAX_THREADS;
    // Takes are rounded up: 128 sites make 1 and 129 make 2.
    const int workers = worker_count(helpers, (sites.count - 1) / kSitesPerTake + 1);
    const std::size_t rows = static_cast<std::size_t>(n);
    Block points, residual, nugget;
    // Without weights the nugget block is not taken and its pointer stays null, which
    // Observed::variance reads as tau2 at every site. prepare_observed must come last, as it fills
    // the three blocks.
    if (!points.take(rows * sizeof(Point)) ||
        !residual.take(rows * sizeof(double)) ||
        (weights && !nugget.take(rows * sizeof(double))) ||
        !prepare_observed(model, data, n, ncol, weights, !exact,
                          worker_count(helpers, (n - 1) / kObservedPerTake + 1),
                          static_cast<Point*>(points.p),
                          static_cast<double*>(residual.p),
                          static_cast<double*>(nugget.p)))
      return SPATSA_PREDICT_HEAP_REFUSED;
    const Observed observed{static_cast<Point*>(points.p), n,
                            static_cast<double*>(residual.p),
                            static_cast<double*>(nugget.p)};
    // The three columns that are not covariates are the two coordinates and the response.
    return exact ? predict_all_exact(model, observed, sites, ncol - 3, workers,
                                     out)
                 : predict_all_local(model, observed, sites, ncol - 3, k,
                                     workers, out);
  } catch (...) {  // nothing inside throws on purpose; never let it out
    // The function is noexcept, so an exception leaving it would end the host's process.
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
  try {
    const spatsa::covariance::Model cov = exponential_model(phi, sigma2, tau2);
    if (!cov.ok()) return SPATSA_PREDICT_INVALID;
    // Model keeps only a pointer to cov, which lives until run_prediction has returned. With n =
    // 50, k = 50 or more goes to exact kriging and k = 49 to local.
    return run_prediction(Model{beta, &cov, sigma2, tau2}, data, ncol, n, nullptr,
                          NewSites{sites, nsites}, k, threads, k >= n,
                          Outputs{mean, variance, signal_variance});
  } catch (...) {  // the model's message refused storage
    return SPATSA_PREDICT_HEAP_REFUSED;
  }
}

extern "C" int spatsa_predict_model(const double* data, int ncol, int n,
                                    const double* weights, const double* beta,
                                    const spatsa_covariance_model* model,
                                    const double* sites, int nsites, int k,
                                    int threads, double* mean, double* variance,
                                    double* signal_variance) noexcept {
  using namespace spatsa::prediction;
  namespace cv = spatsa::covariance;
  // model is tested before anything else because from_public below dereferences it.
  if (model == nullptr ||
      invalid_common(data, ncol, n, beta, sites, nsites, k, threads, mean, variance,
                     signal_variance))
    return SPATSA_PREDICT_INVALID;
  try {
    const cv::Model cov = cv::Model::from_public(*model, cv::Purpose::kEvaluate);
    // The sites are checked against the model only once it is known to be ok. This is also where
    // the weights are checked, as invalid_common does not see them.
    if (!cov.ok() || !usable_observed(cov, data, n, weights)) return SPATSA_PREDICT_INVALID;
    // The sill and nugget are copied out of cov so that Observed::variance can add them directly.
    const Model m{beta, &cov, cov.value(cv::kPartialSill), cov.value(cv::kNugget)};
    return run_prediction(m, data, ncol, n, weights, NewSites{sites, nsites}, k, threads,
                          k >= n, Outputs{mean, variance, signal_variance});
  } catch (...) {
    return SPATSA_PREDICT_HEAP_REFUSED;
  }
}
