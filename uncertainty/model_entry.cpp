// model_entry.cpp -- spatsa_uncertainty_model: the Godambe sandwich and the
// run's Monte Carlo variance of an estimate under any covariance model,
// with weights, for a site table the host passes column by column.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "engine/engine_internal.h"
#include "spatsa_uncertainty.h"
#include "uncertainty/uncertainty_internal.h"
#include "uncertainty/variance_job.h"

namespace spatsa {
namespace {

// The request on sites (checked by the caller: finite, placeable, weights
// positive) at (beta, cov), the subsamples drawn by `drawing` from `index`.
int model_variance(const SiteStore& sites, const NeighbourIndex* index, const SchemeSpec& drawing,
                   const double* beta, const covariance::Model& cov, const double* weights,
                   const spatsa_run_schedule& schedule, const double* chain_estimates,
                   int subsamples, int pairs, int seed, int threads,
                   spatsa_uncertainty_result* result) {
  const int p = sites.p, d = p + cov.working_size();
  // The estimate: beta, then the model's free working entries.
  std::vector<double> theta(beta, beta + p);
  theta.resize(static_cast<std::size_t>(d));
  cov.working(theta.data() + p);
  const int checked =
      check_request(sites.n, p, drawing.m, theta.data(), schedule, subsamples, pairs, d);
  if (checked != SPATSA_UNCERTAINTY_OK) return checked;
  std::vector<double> r(static_cast<std::size_t>(sites.n));
  if (!trend_residuals(sites, beta, nullptr, r.data())) return SPATSA_UNCERTAINTY_INVALID;
  SubsampleDrawer drawer(sites, index, drawing);
  if (!drawer.ok()) return SPATSA_UNCERTAINTY_HEAP;
  std::vector<int> single, paired;
  draw_subsamples(drawer, drawing.m, subsamples, pairs, static_cast<std::uint32_t>(seed), single,
                  paired);
  GodambeStore store;
  store.reset(subsamples, pairs, d);
  const PiecesStatus pieces = model_godambe_tasks(sites, beta, cov, weights, drawing.m,
                                                  single.data(), paired.data(), 0,
                                                  subsamples + pairs, threads, store);
  if (pieces != PiecesStatus::kOk) return status_of(pieces);
  const bool averaged = schedule.average_first > 0;
  const RunSchedule run{schedule.t0, schedule.niter, averaged ? schedule.average_first : 1,
                        schedule.chains};
  EstimateVariance v;
  const int status = finish_variance(store, run, averaged, v);
  if (status != SPATSA_UNCERTAINTY_OK) return status;
  write_result(v, chain_estimates, schedule.chains, result);
  return SPATSA_UNCERTAINTY_OK;
}

}  // namespace
}  // namespace spatsa

extern "C" SPATSA_API int spatsa_uncertainty_model(
    const double* data, int n, int ncol, const double* weights,
    const spatsa_covariance_model* model, const double* beta,
    const spatsa_subsample_scheme* scheme, const spatsa_run_schedule* schedule,
    const double* chain_estimates, int subsamples, int pairs, int seed, int threads,
    spatsa_uncertainty_result* result) noexcept {
  using namespace spatsa;
  namespace cv = spatsa::covariance;
  if (data == nullptr || model == nullptr || beta == nullptr || scheme == nullptr ||
      schedule == nullptr || result == nullptr || ncol < 3 || n < 1 || threads < 1 ||
      !scheme_valid(*scheme, n))
    return SPATSA_UNCERTAINTY_INVALID;
  try {
    const cv::Model cov = cv::Model::from_public(*model);
    std::vector<double> rows;
    SiteStore sites{};
    const int checked = model_table_sites(data, n, ncol, weights, beta, cov, rows, sites);
    if (checked != SPATSA_UNCERTAINTY_OK) return checked;
    const std::size_t ln = static_cast<std::size_t>(n);
    std::unique_ptr<NeighbourIndex> index;
    const bool clusters = scheme->scheme == SPATSA_SCHEME_CLUSTERS;
    if (clusters) {
      index = NeighbourIndex::build({rows.data(), rows.data() + 1, static_cast<std::size_t>(ncol),
                                     ln});
      if (!index) return SPATSA_UNCERTAINTY_HEAP;
    }
    const SchemeSpec drawing{clusters ? SchemeKind::kClusters : SchemeKind::kUniform, scheme->m,
                             clusters ? scheme->clusters : 0, clusters ? scheme->cluster_size : 0};
    return model_variance(sites, index.get(), drawing, beta, cov, weights, *schedule,
                          chain_estimates, subsamples, pairs, seed, threads, result);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

extern "C" SPATSA_API int spatsa_engine_uncertainty_model(const spatsa_engine* fit,
                                                          int subsamples, int pairs, int seed,
                                                          int threads,
                                                          spatsa_uncertainty_result* result) noexcept {
  using namespace spatsa;
  if (fit == nullptr || result == nullptr || threads < 1 || engine_covariance(fit) == nullptr)
    return SPATSA_UNCERTAINTY_INVALID;
  try {
    const int width = spatsa_engine_width(fit), p = engine_sites(fit).p;
    spatsa_engine_info info;
    std::vector<double> theta(static_cast<std::size_t>(width));
    if (spatsa_engine_describe(fit, &info) != SPATSA_ENGINE_DONE ||
        spatsa_engine_estimate(fit, theta.data()) != SPATSA_ENGINE_DONE)
      return SPATSA_UNCERTAINTY_INVALID;
    std::vector<double> chains(static_cast<std::size_t>(width) * info.chains);
    spatsa_engine_diagnostics(fit, chains.data(), nullptr, nullptr);
    // The model at the estimate: its free entries from the working vector.
    const covariance::Model at = engine_covariance(fit)->with_working(theta.data() + p);
    if (!at.ok()) return SPATSA_UNCERTAINTY_INVALID;
    const spatsa_run_schedule schedule{engine_t0(fit), engine_niter(fit),
                                       engine_niter(fit) / 2 + 1, info.chains};
    return model_variance(engine_sites(fit), engine_neighbours(fit), engine_scheme(fit),
                          theta.data(), at, engine_weights(fit), schedule, chains.data(),
                          subsamples, pairs, seed, threads, result);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}
