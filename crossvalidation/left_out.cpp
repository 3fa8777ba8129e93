// left_out.cpp -- spatsa_predict_left_out: every observed site kriged from
// its nearest sites outside its fold, with prediction's local kriging.
//
// The observed sites are put in Z-order (as spatsa_predict does for local
// kriging) and visited in that order, so neighbouring searches touch
// neighbouring memory.  The k nearest outside the fold are found by asking
// the tree for more and dropping the fold's own; the request doubles until
// enough remain.  Each site's result depends only on the table, the model
// and the fold labels, never on the thread that computes it.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "covariance/model.h"
#include "prediction/kriging.h"
#include "prediction/threads.h"
#include "stats/workers.h"
#include "spatsa_crossvalidation.h"
#include "spatsa_prediction.h"

namespace spatsa {
namespace crossvalidation {
namespace {

using prediction::LocalWorkspace;
using prediction::Model;
using prediction::Observed;
using prediction::OrderedSite;
using prediction::Outputs;
using prediction::Point;

constexpr int kSitesPerTake = 128;

// The search buffers of one thread, grown with realloc (never a throw on a
// worker thread); false once storage is refused.
struct SearchBuffers {
  std::uint32_t* index = nullptr;
  double* squared = nullptr;
  std::size_t room = 0;
  SearchBuffers() = default;
  SearchBuffers(const SearchBuffers&) = delete;
  SearchBuffers& operator=(const SearchBuffers&) = delete;
  ~SearchBuffers() {
    std::free(index);
    std::free(squared);
  }
  bool reserve(std::size_t count) {
    if (count <= room) return true;
    void* i = std::realloc(index, count * sizeof(std::uint32_t));
    if (i == nullptr) return false;
    index = static_cast<std::uint32_t*>(i);
    void* d = std::realloc(squared, count * sizeof(double));
    if (d == nullptr) return false;
    squared = static_cast<double*>(d);
    room = count;
    return true;
  }
};

// The fold of tree point u: its label, or u itself for leave-one-out.
struct Folds {
  const int* label = nullptr;  // in tree order; null for leave-one-out
  int of(int u) const { return label ? label[u] : u; }
};

// Writes into work.index the up to k sites nearest to tree point t among
// those of other folds; returns how many, or -1 when storage is refused.
int outside_fold(const prediction::SiteSearch& index, const Point& query, int n,
                 const Folds& folds, int t, int k, SearchBuffers& search,
                 const LocalWorkspace& work) {
  const std::size_t sites = static_cast<std::size_t>(n);
  std::size_t want = static_cast<std::size_t>(k) + 1 + static_cast<std::size_t>(k) / 4;
  for (;;) {
    if (want > sites) want = sites;
    if (!search.reserve(want)) return -1;
    const std::size_t got = index.nearest(query, want, search.index, search.squared);
    const int own = folds.of(t);
    int kept = 0;
    for (std::size_t a = 0; a < got && kept < k; ++a)
      if (folds.of(static_cast<int>(search.index[a])) != own)
        work.index[kept++] = search.index[a];
    if (kept == k || want == sites) return kept;
    want *= 2;
  }
}

int predict_all(const Model& model, const double* data, int ncol, int n,
                const double* weights, const int* fold, int k, int threads,
                const Outputs& out) {
  if (k > n) k = n;  // never more neighbours than sites
  const covariance::Model& cov = *model.covariance;
  const int workers =
      worker_count(threads < SPATSA_PREDICT_MAX_THREADS ? threads : SPATSA_PREDICT_MAX_THREADS,
                   (n - 1) / kSitesPerTake + 1);
  const std::size_t rows = static_cast<std::size_t>(n);
  std::vector<OrderedSite> order(rows), scratch(rows);
  std::vector<Point> point(rows), search(rows);
  std::vector<double> residual(rows), nugget(weights ? rows : 0);
  prediction::spatial_order(data, data + n, 1, n, workers, order.data(),
                            scratch.data());
  std::vector<OrderedSite>().swap(scratch);
  prediction::observed_sites(model, data, n, ncol, weights, order.data(), 0, n,
                             point.data(), residual.data(),
                             weights ? nugget.data() : nullptr);
  for (std::size_t t = 0; t < rows; ++t) search[t] = cov.search_point(point[t]);
  std::vector<int> labels;
  if (fold != nullptr) {
    labels.resize(rows);
    for (std::size_t t = 0; t < rows; ++t) labels[t] = fold[order[t].index];
  }
  const Observed observed{point.data(), n, residual.data(),
                          weights ? nugget.data() : nullptr};
  std::unique_ptr<prediction::SiteSearch> index =
      prediction::SiteSearch::build(cov, search.data(), n);
  if (!index) return SPATSA_LEFT_OUT_HEAP_REFUSED;
  const Folds folds{fold != nullptr ? labels.data() : nullptr};

  const std::size_t each = prediction::local_workspace_bytes(k);
  std::vector<unsigned char> workspace(each * static_cast<std::size_t>(workers));
  std::vector<SearchBuffers> buffers(static_cast<std::size_t>(workers));
  std::atomic<bool> refused{false};
  prediction::run_ranges(
      n, kSitesPerTake, workers, [&](int worker, long long begin, long long end) {
        const LocalWorkspace work = prediction::local_workspace_at(
            workspace.data() + each * static_cast<std::size_t>(worker), k);
        SearchBuffers& own = buffers[static_cast<std::size_t>(worker)];
        for (long long t = begin; t < end; ++t) {
          const std::size_t at = static_cast<std::size_t>(t);
          const int site = order[at].index;
          const int m = outside_fold(*index, search[at], n, folds,
                                     static_cast<int>(t), k, own, work);
          if (m < 0) {
            refused.store(true, std::memory_order_relaxed);
            return;
          }
          if (m == 0) {
            prediction::write_nan_site(out, site);
            continue;
          }
          const double trend = prediction::observed_trend(
              model, data, n, ncol, static_cast<std::size_t>(site));
          prediction::krige_from_neighbours(model, observed, point[at], trend, m, k,
                                            work, out, site);
          // A left-out observation carries its own nugget, tau2 / w_i.
          if (weights != nullptr)
            out.variance[site] = out.signal_variance[site] + nugget[at];
        }
      });
  return refused.load() ? SPATSA_LEFT_OUT_HEAP_REFUSED : SPATSA_LEFT_OUT_OK;
}

}  // namespace
}  // namespace crossvalidation
}  // namespace spatsa

extern "C" int spatsa_predict_left_out(const double* data, int ncol, int n,
                                       const double* weights, const double* beta,
                                       const spatsa_covariance_model* model,
                                       const int* fold, int k, int threads,
                                       double* mean, double* variance,
                                       double* signal_variance) noexcept {
  using namespace spatsa;
  namespace cv = spatsa::covariance;
  if (model == nullptr || data == nullptr || beta == nullptr || ncol < 3 || n < 1 ||
      k < 1 || threads < 1 || mean == nullptr || variance == nullptr ||
      signal_variance == nullptr ||
      !prediction::all_values_finite(beta, static_cast<std::size_t>(ncol - 2)) ||
      !prediction::all_values_finite(
          data, static_cast<std::size_t>(n) * static_cast<std::size_t>(ncol)))
    return SPATSA_LEFT_OUT_INVALID;
  try {
    const cv::Model cov = cv::Model::from_public(*model, cv::Purpose::kEvaluate);
    if (!cov.ok() || !prediction::usable_observed(cov, data, n, weights))
      return SPATSA_LEFT_OUT_INVALID;
    const prediction::Model m{beta, &cov, cov.value(cv::kPartialSill),
                              cov.value(cv::kNugget)};
    return crossvalidation::predict_all(m, data, ncol, n, weights, fold, k, threads,
                                        prediction::Outputs{mean, variance,
                                                            signal_variance});
  } catch (...) {  // std::vector's storage refused on the calling thread
    return SPATSA_LEFT_OUT_HEAP_REFUSED;
  }
}
