// entry.cpp -- spatsa_simulate_sites and spatsa_simulate_conditional: the
// checks of their arguments, the choice between exact and sequential
// draws, and the thread count.  Storage is taken on the calling thread
// (std::vector); a refusal there is caught and reported, never thrown
// across the C boundary.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cstddef>

#include "covariance/model.h"
#include "prediction/kriging.h"
#include "simulation/simulation.h"
#include "stats/workers.h"
#include "spatsa_simulation.h"

namespace spatsa {
namespace simulation {
namespace {

namespace cv = spatsa::covariance;

// A request above SPATSA_SIMULATE_MAX_THREADS is lowered to that cap, not refused; worker_count
// then fits it to the number of tasks.
int thread_count(int threads, int tasks) {
  return worker_count(
      threads < SPATSA_SIMULATE_MAX_THREADS ? threads : SPATSA_SIMULATE_MAX_THREADS, tasks);
}

// The request's counts, buffers and values; the model is checked apart.
bool usable_request(const double* sites, int ncol, int nsites, const double* beta,
                    const spatsa_covariance_model* model, int k, int nsim,
                    int threads, const double* out) {
  // ncol is the observed table's width, so ncol = 5 means 4 columns per new site, 3 coefficients
  // and 2 covariates; ncol = 3 leaves a single coefficient and no covariates.
  if (nsites < 1 || k < 1 || nsim < 1 || threads < 1 || ncol < 3) return false;
  if (sites == nullptr || out == nullptr || beta == nullptr || model == nullptr)
    return false;
  // The scans dereference both arrays, so they must follow the null and count checks. The factors
  // are widened before multiplying, so the product is not formed in int.
  return prediction::all_values_finite(beta, static_cast<std::size_t>(ncol - 2)) &&
         prediction::all_values_finite(
             sites, static_cast<std::size_t>(nsites) * static_cast<std::size_t>(ncol - 1));
}

// Every new site placeable by the model.
bool placeable_sites(const cv::Model& model, const double* sites, int nsites) {
  // The table is stored by columns: the first coordinates fill 0..nsites-1 and the second ones
  // start at nsites.
  for (int j = 0; j < nsites; ++j)
    if (!model.placeable(sites[j], sites[static_cast<std::size_t>(nsites) + j]))
      return false;
  return true;
}

// Null data with n = 0 gives unconditional draws. One plan serves all nsim draws, so the neighbour
// searches and factorizations are paid for once.
int sequential(const prediction::Model& model, const double* data, int n, int ncol,
               const double* weights, const Targets& targets, int k, bool response,
               int nsim, std::uint64_t seed, int threads, double* out) {
  Plan plan;
  // One task per started block of 128 targets, the range size make_plan hands to its workers: 128
  // targets give 1 task, 129 give 2.
  const int status =
      make_plan(model, data, n, ncol, weights, targets, k, seed,
                thread_count(threads, (targets.count - 1) / 128 + 1), plan);
  // A failed plan may be only partly filled, so nothing is drawn from it and out stays unwritten.
  if (status != SPATSA_SIMULATE_OK) return status;
  draw_sequential(model, plan, response, nsim, seed, thread_count(threads, nsim), out);
  return SPATSA_SIMULATE_OK;
}

}  // namespace
}  // namespace simulation
}  // namespace spatsa

extern "C" int spatsa_simulate_sites(const double* sites, int ncol, int nsites,
                                     const double* beta,
                                     const spatsa_covariance_model* model, int k,
                                     int response, int nsim,
                                     unsigned long long seed, int threads,
                                     double* out) noexcept {
  using namespace spatsa;
  namespace cv = spatsa::covariance;
  if (!simulation::usable_request(sites, ncol, nsites, beta, model, k, nsim, threads,
                                  out))
    return SPATSA_SIMULATE_INVALID;
  // The function is noexcept, so an exception escaping this block would end the process.
  try {
    const cv::Model cov = cv::Model::from_public(*model, cv::Purpose::kEvaluate);
    // With 100 sites, k = 100 takes the dense factor and k = 99 the sequential plan.
    const bool exact = k >= nsites;
    // Only the sequential path searches planar indexes, so the exact path accepts other metrics
    // too.
    if (!cov.ok() || !simulation::placeable_sites(cov, sites, nsites) ||
        (!exact && cov.metric() != cv::Metric::kPlanar))
      return SPATSA_SIMULATE_INVALID;
    // m holds pointers to beta and cov and owns neither, so cov must outlive the draws.
    const prediction::Model m{beta, &cov, cov.value(cv::kPartialSill),
                              cov.value(cv::kNugget)};
    const simulation::Targets targets{sites, nsites};
    if (exact)
      return simulation::draw_exact(m, ncol, targets, response != 0, nsim, seed,
                                    simulation::thread_count(threads, nsim), out);
    return simulation::sequential(m, nullptr, 0, ncol, nullptr, targets, k,
                                  response != 0, nsim, seed, threads, out);
  } catch (...) {  // storage refused on the calling thread
    return SPATSA_SIMULATE_HEAP_REFUSED;
  }
}

extern "C" int spatsa_simulate_conditional(
    const double* data, int ncol, int n, const double* weights, const double* beta,
    const spatsa_covariance_model* model, const double* sites, int nsites, int k,
    int response, int nsim, unsigned long long seed, int threads,
    double* out) noexcept {
  using namespace spatsa;
  namespace cv = spatsa::covariance;
  // usable_request establishes ncol >= 3 before the scan of data uses ncol as a size.
  if (data == nullptr || n < 1 ||
      !simulation::usable_request(sites, ncol, nsites, beta, model, k, nsim, threads,
                                  out) ||
      !prediction::all_values_finite(
          data, static_cast<std::size_t>(n) * static_cast<std::size_t>(ncol)))
    return SPATSA_SIMULATE_INVALID;
  // Never more neighbours than there are points to condition on.
  const long long points = static_cast<long long>(n) + nsites;
  // make_plan allocates nsites * width entries, so the cap also bounds storage: n = 50, nsites =
  // 10 and k = 1000 give width 60. The sum is taken in long long, and is narrowed only when it is
  // no larger than k.
  const int width = k < points ? k : static_cast<int>(points);
  try {
    const cv::Model cov = cv::Model::from_public(*model, cv::Purpose::kEvaluate);
    if (!cov.ok() || cov.metric() != cv::Metric::kPlanar ||
        !prediction::usable_observed(cov, data, n, weights) ||
        !simulation::placeable_sites(cov, sites, nsites))
      return SPATSA_SIMULATE_INVALID;
    const prediction::Model m{beta, &cov, cov.value(cv::kPartialSill),
                              cov.value(cv::kNugget)};
    // There is no exact branch here: even a k covering all points goes through the plan.
    return simulation::sequential(m, data, n, ncol, weights,
                                  simulation::Targets{sites, nsites}, width,
                                  response != 0, nsim, seed, threads, out);
  } catch (...) {  // storage refused on the calling thread
    return SPATSA_SIMULATE_HEAP_REFUSED;
  }
}
