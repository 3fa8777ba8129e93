// model_entry.cpp -- the Godambe sandwich and the run's Monte Carlo
// variance of an estimate under any covariance model, with weights: the
// model's jobs (VarianceJob under a model), their C entries
// spatsa_uncertainty_job_create_model and
// spatsa_engine_uncertainty_job_create_model, and the one-call entries
// spatsa_uncertainty_model and spatsa_engine_uncertainty_model, which run
// one such job over every draw.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "engine/engine_internal.h"
#include "spatsa_uncertainty.h"
#include "uncertainty/uncertainty_internal.h"
#include "uncertainty/variance_job.h"

namespace spatsa {

// Builds a job from a caller's table. The job is assembled in a local owner and handed over only
// when every step has succeeded, so on any other status `job` keeps what it held.
int VarianceJob::for_model_table(const double* data, int n, int ncol, const double* weights,
                                 const spatsa_covariance_model* model, const double* beta,
                                 const spatsa_subsample_scheme* scheme,
                                 const spatsa_run_schedule* schedule,
                                 const double* chain_estimates, int subsamples, int pairs,
                                 int seed, std::unique_ptr<VarianceJob>& job) {
  namespace cv = spatsa::covariance;
  // The pointers are tested before scheme_valid, which is given *scheme. Three columns are the
  // least a table can have: two coordinates and the response.
  if (data == nullptr || model == nullptr || beta == nullptr || scheme == nullptr ||
      schedule == nullptr || ncol < 3 || n < 1 || !scheme_valid(*scheme, n))
    return SPATSA_UNCERTAINTY_INVALID;
  try {
    std::unique_ptr<VarianceJob> made(new VarianceJob());
    // The model is set before the table is checked, because the check takes it as an argument.
    made->model_.reset(new cv::Model(cv::Model::from_public(*model)));
    const int checked =
        model_table_sites(data, n, ncol, weights, beta, *made->model_, made->rows_, made->sites_);
    if (checked != SPATSA_UNCERTAINTY_OK) return checked;
    // The weights are copied and weights_ points at the job's own copy, so the caller may release
    // its array after this call. Without weights, weights_ is left as the constructor set it.
    if (weights != nullptr) {
      made->own_weights_.assign(weights, weights + n);
      made->weights_ = made->own_weights_.data();
    }
    // The points are read in place from the job's rows: x starts at entry 0, y at entry 1, and
    // both step by ncol. With ncol = 5, point 2 has its x at entry 10 and its y at 11.
    const int status = made->prepare_on_table(
        *scheme,
        PlanarPoints{made->rows_.data(), made->rows_.data() + 1, static_cast<std::size_t>(ncol),
                     static_cast<std::size_t>(n)},
        beta, *schedule, chain_estimates, subsamples, pairs, seed);
    if (status == SPATSA_UNCERTAINTY_OK) job = std::move(made);
    return status;
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

// Builds a job on sites that are already placed. Unlike for_model_table it keeps the weights
// pointer it is given instead of copying, so the weights must live as long as the job uses them.
int VarianceJob::for_model_sites(const SiteStore& sites, const NeighbourIndex* index,
                                 const SchemeSpec& drawing, const double* beta,
                                 const covariance::Model& at, const double* weights,
                                 const spatsa_run_schedule& schedule,
                                 const double* chain_estimates, int subsamples, int pairs,
                                 int seed, std::unique_ptr<VarianceJob>& job) {
  try {
    std::unique_ptr<VarianceJob> made(new VarianceJob());
    // The model is copied because the caller's may be short-lived: engine_model_job passes a local
    // one.
    made->model_.reset(new covariance::Model(at));
    made->sites_ = sites;
    made->index_ = index;
    made->weights_ = weights;
    const int status =
        made->prepare_model(drawing, beta, schedule, chain_estimates, subsamples, pairs, seed);
    // The index is lent for the preparation only. Clearing it, whether or not that succeeded,
    // keeps the job from holding a pointer to an index it does not own.
    made->index_ = nullptr;
    if (status == SPATSA_UNCERTAINTY_OK) job = std::move(made);
    return status;
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

// Needs sites_ and model_ already set, since the dimension and the working entries come from them.
// It joins beta and the model's entries into one vector and checks the request before prepare does
// any work.
int VarianceJob::prepare_model(const SchemeSpec& drawing, const double* beta,
                               const spatsa_run_schedule& schedule,
                               const double* chain_estimates, int subsamples, int pairs,
                               int seed) {
  const int p = sites_.p, d = p + model_->working_size();
  // The estimate: beta, then the model's free working entries.
  std::vector<double> theta(beta, beta + p);
  // Makes room after beta for the working entries, which the next line writes from position p.
  // With p = 2 and three working entries, theta[0..1] is beta and theta[2..4] the model's.
  theta.resize(static_cast<std::size_t>(d));
  model_->working(theta.data() + p);
  const int checked =
      check_request(sites_.n, p, drawing.m, theta.data(), schedule, subsamples, pairs, d);
  if (checked != SPATSA_UNCERTAINTY_OK) return checked;
  return prepare(drawing, theta.data(), schedule, chain_estimates, subsamples, pairs, seed);
}

namespace {

// A finished model fit's job at its estimate.
int engine_model_job(const spatsa_engine* fit, int subsamples, int pairs, int seed,
                     std::unique_ptr<VarianceJob>& job) {
  // The null test comes first because engine_covariance is given the fit. A fit that has no
  // covariance model is refused here.
  if (fit == nullptr || engine_covariance(fit) == nullptr) return SPATSA_UNCERTAINTY_INVALID;
  const int width = spatsa_engine_width(fit), p = engine_sites(fit).p;
  spatsa_engine_info info;
  std::vector<double> theta(static_cast<std::size_t>(width));
  // Both calls must report a finished fit before info or theta is used: info.chains sizes the next
  // vector, and theta gives beta and the model.
  if (spatsa_engine_describe(fit, &info) != SPATSA_ENGINE_DONE ||
      spatsa_engine_estimate(fit, theta.data()) != SPATSA_ENGINE_DONE)
    return SPATSA_UNCERTAINTY_INVALID;
  // One estimate of `width` entries per chain: a width of 5 and 4 chains make 20 numbers.
  std::vector<double> chains(static_cast<std::size_t>(width) * info.chains);
  spatsa_engine_diagnostics(fit, chains.data(), nullptr, nullptr);
  // The model at the estimate: its free entries from the working vector.
  const covariance::Model at = engine_covariance(fit)->with_working(theta.data() + p);
  if (!at.ok()) return SPATSA_UNCERTAINTY_INVALID;
  // The engine's estimate averages iterations niter / 2 + 1 .. niter.
  const spatsa_run_schedule schedule{engine_t0(fit), engine_niter(fit),
                                     engine_niter(fit) / 2 + 1, info.chains};
  // theta, at and chains are locals that end with this call. The weights are the fit's own and the
  // job keeps their pointer, so the fit must stay alive while the job is in use.
  return VarianceJob::for_model_sites(engine_sites(fit), engine_neighbours(fit),
                                      engine_scheme(fit), theta.data(), at, engine_weights(fit),
                                      schedule, chains.data(), subsamples, pairs, seed, job);
}

}  // namespace
}  // namespace spatsa

extern "C" {

// No try block is needed, as for_model_table turns a failed allocation into a status itself.
SPATSA_API spatsa_uncertainty_job* spatsa_uncertainty_job_create_model(
    const double* data, int n, int ncol, const double* weights,
    const spatsa_covariance_model* model, const double* beta,
    const spatsa_subsample_scheme* scheme, const spatsa_run_schedule* schedule,
    const double* chain_estimates, int subsamples, int pairs, int seed, int* status) noexcept {
  std::unique_ptr<spatsa::VarianceJob> job;
  const int code = spatsa::VarianceJob::for_model_table(data, n, ncol, weights, model, beta,
                                                        scheme, schedule, chain_estimates,
                                                        subsamples, pairs, seed, job);
  return spatsa::job_handle(code, job, status);
}

SPATSA_API spatsa_uncertainty_job* spatsa_engine_uncertainty_job_create_model(
    const spatsa_engine* fit, int subsamples, int pairs, int seed, int* status) noexcept {
  std::unique_ptr<spatsa::VarianceJob> job;
  int code = SPATSA_UNCERTAINTY_HEAP;
  // engine_model_job allocates its vectors outside for_model_sites's own catch, so std::bad_alloc
  // can arrive here; leaving a noexcept function, it would end the program.
  try {
    code = spatsa::engine_model_job(fit, subsamples, pairs, seed, job);
  } catch (const std::bad_alloc&) {
    code = SPATSA_UNCERTAINTY_HEAP;
  }
  return spatsa::job_handle(code, job, status);
}

SPATSA_API int spatsa_uncertainty_model(
    const double* data, int n, int ncol, const double* weights,
    const spatsa_covariance_model* model, const double* beta,
    const spatsa_subsample_scheme* scheme, const spatsa_run_schedule* schedule,
    const double* chain_estimates, int subsamples, int pairs, int seed, int threads,
    spatsa_uncertainty_result* result) noexcept {
  using namespace spatsa;
  // Checked before the job is built, so a call that could not deliver a result costs no
  // preparation.
  if (threads < 1 || result == nullptr) return SPATSA_UNCERTAINTY_INVALID;
  try {
    std::unique_ptr<VarianceJob> job;
    const int status = VarianceJob::for_model_table(data, n, ncol, weights, model, beta, scheme,
                                                    schedule, chain_estimates, subsamples,
                                                    pairs, seed, job);
    if (status != SPATSA_UNCERTAINTY_OK) return status;
    // The job is local and is destroyed on return, so what the caller keeps is the contents of
    // result.
    return job->run_whole(threads, result);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

SPATSA_API int spatsa_engine_uncertainty_model(const spatsa_engine* fit, int subsamples,
                                               int pairs, int seed, int threads,
                                               spatsa_uncertainty_result* result) noexcept {
  using namespace spatsa;
  if (threads < 1 || result == nullptr) return SPATSA_UNCERTAINTY_INVALID;
  try {
    std::unique_ptr<VarianceJob> job;
    // Takes the same route as the fit's job entry, so the one-call form and a job created from the
    // same fit, counts and seed start from the same preparation.
    const int status = engine_model_job(fit, subsamples, pairs, seed, job);
    if (status != SPATSA_UNCERTAINTY_OK) return status;
    return job->run_whole(threads, result);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

}  // extern "C"
