// variance_job.cpp -- the standard errors' computation in ranges of draws,
// and the C entries spatsa_uncertainty_job_* over it.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "uncertainty/variance_job.h"

#include <cmath>
#include <cstddef>
#include <new>

namespace spatsa {

// The value of column j at site i moves from data[j * n + i] to rows[i * ncol + j]: with n = 4 and
// ncol = 3, the y (column 2) of site 1 goes from position 9 to position 5. A false return leaves
// rows resized and only partly filled, so the caller must drop it.
bool table_rows(const double* data, int n, int ncol, std::vector<double>& rows) {
  // Widened before multiplying, so that the table's size and offsets are not computed in int.
  const std::size_t ln = static_cast<std::size_t>(n), lc = static_cast<std::size_t>(ncol);
  rows.resize(ln * lc);
  for (std::size_t j = 0; j < lc; ++j)
    for (std::size_t i = 0; i < ln; ++i) {
      const double v = data[j * ln + i];
      if (!std::isfinite(v)) return false;
      rows[i * lc + j] = v;
    }
  return true;
}

// The uniform scheme is judged on m alone, its cluster fields being ignored; a scheme value that
// is neither constant is refused.
bool scheme_valid(const spatsa_subsample_scheme& s, int n) {
  if (s.m < 1 || s.m > n) return false;
  if (s.scheme == SPATSA_SCHEME_UNIFORM) return true;
  // The clusters must make up the subsample exactly: 5 clusters of 20 sites pass only with m =
  // 100. The product is taken in long long because two large ints could overflow before the
  // comparison.
  return s.scheme == SPATSA_SCHEME_CLUSTERS && s.clusters >= 1 && s.cluster_size >= 1 &&
         static_cast<long long>(s.clusters) * s.cluster_size == s.m;
}

namespace {

// Whether every site's residual y - x'beta is finite at theta (a
// coefficient near the largest double overflows the trend: that is the
// estimate's fault, not the covariance's).
bool residuals_finite(const SiteStore& sites, const double* theta) {
  for (int i = 0; i < sites.n; ++i) {
    // theta[0] is the intercept and has no column. Coefficient k >= 1 goes with column k + 2, past
    // x, z and y, so the last one, p - 1, reads column ncol - 1.
    double trend = theta[0];
    for (int k = 1; k < sites.p; ++k) trend += site_value(sites, i, k + 2) * theta[k];
    // An infinite or NaN trend carries into the difference, so this one test covers both the trend
    // and the subtraction.
    if (!std::isfinite(site_value(sites, i, 2) - trend)) return false;
  }
  return true;
}

// Whether every value of the column-major table is finite.
bool table_finite(const double* data, int n, int ncol) {
  const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(ncol);
  for (std::size_t i = 0; i < values; ++i)
    if (!std::isfinite(data[i])) return false;
  return true;
}

}  // namespace

int VarianceJob::for_table(const double* data, int n, int ncol,
                           const spatsa_subsample_scheme* scheme, const double* theta,
                           const spatsa_run_schedule* schedule, const double* chain_estimates,
                           int subsamples, int pairs, int seed,
                           std::unique_ptr<VarianceJob>& job, bool in_place) {
  // The order matters: scheme and schedule are tested for null before scheme_valid() and
  // check_request() are given what they point to.
  if (data == nullptr || ncol < 3 || n < 1 || scheme == nullptr || schedule == nullptr ||
      !scheme_valid(*scheme, n))
    return SPATSA_UNCERTAINTY_INVALID;
  // The two coordinates and y take three columns and the intercept adds one coefficient: ncol = 5
  // gives two covariates and p = 3.
  const int p = ncol - 2;
  const int checked =
      check_request(n, p, scheme->m, theta, *schedule, subsamples, pairs);
  if (checked != SPATSA_UNCERTAINTY_OK) return checked;
  try {
    // Built in a local pointer, so a failure at any later step frees the half-made job and leaves
    // the caller's `job` as it was. The constructor is private, hence the plain new.
    std::unique_ptr<VarianceJob> made(new VarianceJob());
    if (in_place) {
      if (!table_finite(data, n, ncol)) return SPATSA_UNCERTAINTY_INVALID;
      // The sites read the host's own memory here, which must therefore stay alive and unchanged
      // until the last draw has been computed.
      made->sites_ = {data, n, ncol, p, true};
    } else {
      if (!table_rows(data, n, ncol, made->rows_)) return SPATSA_UNCERTAINTY_INVALID;
      // The sites point into rows_, so rows_ must not be resized from here on. Handing the job
      // over later moves only the pointer to it, and these addresses stay good.
      made->sites_ = {made->rows_.data(), n, ncol, p};
    }
    // The same points in either layout (x and z of site i, point i).
    const PlanarPoints points =
        in_place ? PlanarPoints{data, data + n, 1, static_cast<std::size_t>(n)}
                 : PlanarPoints{made->rows_.data(), made->rows_.data() + 1,
                                static_cast<std::size_t>(ncol), static_cast<std::size_t>(n)};
    const int status = made->prepare_on_table(*scheme, points, theta, *schedule,
                                              chain_estimates, subsamples, pairs, seed);
    if (status == SPATSA_UNCERTAINTY_OK) job = std::move(made);
    return status;
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

int VarianceJob::prepare_on_table(const spatsa_subsample_scheme& scheme,
                                  const PlanarPoints& points, const double* theta,
                                  const spatsa_run_schedule& schedule,
                                  const double* chain_estimates, int subsamples, int pairs,
                                  int seed) {
  const bool clusters = scheme.scheme == SPATSA_SCHEME_CLUSTERS;
  if (clusters) {
    // Only the clusters scheme pays for a tree; under the uniform scheme index_ stays null. A null
    // from build() is reported as refused storage.
    own_index_ = NeighbourIndex::build(points);
    if (!own_index_) return SPATSA_UNCERTAINTY_HEAP;
    index_ = own_index_.get();
  }
  const SchemeSpec drawing{clusters ? SchemeKind::kClusters : SchemeKind::kUniform, scheme.m,
                           clusters ? scheme.clusters : 0, clusters ? scheme.cluster_size : 0};
  const int status =
      model_ ? prepare_model(drawing, theta, schedule, chain_estimates, subsamples, pairs, seed)
             : prepare(drawing, theta, schedule, chain_estimates, subsamples, pairs, seed);
  // Every subsample is drawn: the tree is not needed any more (about 9
  // bytes a site), and is let go before the draws' workspaces come.
  index_ = nullptr;
  // Released after index_ is cleared, so index_ never points at a freed tree. This happens whether
  // or not the preparation succeeded.
  own_index_.reset();
  return status;
}

int VarianceJob::for_sites(const SiteStore& sites, const NeighbourIndex* index,
                           const SchemeSpec& drawing, const double* theta,
                           const spatsa_run_schedule& schedule, const double* chain_estimates,
                           int subsamples, int pairs, int seed,
                           std::unique_ptr<VarianceJob>& job) {
  const int checked =
      check_request(sites.n, sites.p, drawing.m, theta, schedule, subsamples, pairs);
  if (checked != SPATSA_UNCERTAINTY_OK) return checked;
  try {
    std::unique_ptr<VarianceJob> made(new VarianceJob());
    // Goes straight to prepare() on the caller's sites and index: no table is copied and no tree
    // is built, and the job owns neither.
    made->sites_ = sites;
    made->index_ = index;
    const int status =
        made->prepare(drawing, theta, schedule, chain_estimates, subsamples, pairs, seed);
    if (status == SPATSA_UNCERTAINTY_OK) job = std::move(made);
    return status;
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

int VarianceJob::prepare(const SchemeSpec& drawing, const double* theta,
                         const spatsa_run_schedule& schedule, const double* chain_estimates,
                         int subsamples, int pairs, int seed) {
  // Tested before anything is stored or drawn, so an unusable theta costs one pass over the sites.
  if (!residuals_finite(sites_, theta)) return SPATSA_UNCERTAINTY_INVALID;
  // Length of the full parameter vector: the p trend coefficients, then three covariance
  // parameters or the model's working vector. With p = 3 and no model, theta must hold 6 values.
  const int d = sites_.p + (model_ ? model_->working_size() : 3);
  m_ = drawing.m;
  theta_.assign(theta, theta + d);
  schedule_ = schedule;
  // One vector of d values for each chain, so d = 6 with 4 chains copies 24. Without estimates the
  // vector stays empty, which finish() takes as "none given".
  if (chain_estimates != nullptr)
    chain_estimates_.assign(chain_estimates,
                            chain_estimates + static_cast<std::size_t>(d) * schedule.chains);
  SubsampleDrawer drawer(sites_, index_, drawing);
  if (!drawer.ok()) return SPATSA_UNCERTAINTY_HEAP;
  // All subsamples and pairs are drawn here, up front, so how run() is later cut into ranges
  // cannot change which sites a draw uses. A negative seed wraps modulo 2^32: -1 becomes
  // 4294967295.
  draw_subsamples(drawer, m_, subsamples, pairs, static_cast<std::uint32_t>(seed), single_,
                  pairs_);
  // total() is read from this store, so it means nothing until this call has been made.
  store_.reset(subsamples, pairs, d);
  return SPATSA_UNCERTAINTY_OK;
}

int VarianceJob::run(int count, int threads) {
  if (count < 1 || threads < 1) return SPATSA_UNCERTAINTY_INVALID;
  // A finished or failed job returns its status without computing again. Bad arguments, refused
  // above, leave status_ untouched, so the job can still go on.
  if (status_ != SPATSA_UNCERTAINTY_MORE) return status_;
  // Cut to what remains: with 50 draws in total and 40 done, a count of 25 takes 10. Comparing
  // with the remainder avoids adding count to done_, which could overflow.
  const int take = count < total() - done_ ? count : total() - done_;
  const PiecesStatus status =
      model_ ? model_godambe_tasks(sites_, theta_.data(), *model_, weights_, m_, single_.data(),
                                   pairs_.data(), done_, take, threads, store_)
             : godambe_tasks(sites_, theta_.data(), m_, single_.data(), pairs_.data(), done_,
                             take, threads, store_);
  if (status != PiecesStatus::kOk) {
    // A refused heap may be retried with fewer threads; anything else is
    // the estimate's and stays.
    if (status == PiecesStatus::kHeapRefused) return SPATSA_UNCERTAINTY_HEAP;
    // Storing the status is what makes the failure permanent. done_ is not advanced on either
    // failure path, so a retry after a refused heap starts again at the same draw.
    return status_ = status_of(status);
  }
  done_ += take;
  if (done_ == total()) status_ = SPATSA_UNCERTAINTY_OK;
  return status_;
}

int VarianceJob::finish(spatsa_uncertainty_result* result) const {
  // Unfinished draws are reported as an invalid call, whereas a job that failed in run() gives
  // back its own failure below.
  if (result == nullptr || status_ == SPATSA_UNCERTAINTY_MORE) return SPATSA_UNCERTAINTY_INVALID;
  if (status_ != SPATSA_UNCERTAINTY_OK) return status_;
  const bool averaged = schedule_.average_first > 0;
  // average_first <= 0 means the estimate was not averaged; the schedule then carries 1 in that
  // place and the `averaged` flag tells the two cases apart.
  const RunSchedule run{schedule_.t0, schedule_.niter,
                        averaged ? schedule_.average_first : 1, schedule_.chains};
  try {
    EstimateVariance v;
    // Works from the store alone and changes nothing in the job, so finish() may be called again.
    // On failure the host's result is left unwritten.
    const int status = finish_variance(store_, run, averaged, v);
    if (status != SPATSA_UNCERTAINTY_OK) return status;
    write_result(v, chain_estimates_.empty() ? nullptr : chain_estimates_.data(),
                 schedule_.chains, result);
    return SPATSA_UNCERTAINTY_OK;
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

}  // namespace spatsa

namespace spatsa {

int VarianceJob::run_whole(int threads, spatsa_uncertainty_result* result) {
  // Asking for the total is enough even on a partly run job, since run() cuts the count to what
  // remains; on a completed one it returns at once and finish() follows.
  const int status = run(total(), threads);
  if (status != SPATSA_UNCERTAINTY_OK) return status;
  return finish(result);
}

spatsa_uncertainty_job* job_handle(int code, std::unique_ptr<VarianceJob>& job,
                                   int* status) noexcept {
  spatsa_uncertainty_job* handle = nullptr;
  if (code == SPATSA_UNCERTAINTY_OK) {
    // If this allocation returns null the move does not take place, so the job stays with the
    // caller's pointer and is freed there.
    handle = new (std::nothrow) spatsa_uncertainty_job{std::move(job)};
    // A new handle has its draws prepared but none computed, so success becomes "more to do".
    code = handle != nullptr ? SPATSA_UNCERTAINTY_MORE : SPATSA_UNCERTAINTY_HEAP;
  }
  if (status != nullptr) *status = code;
  return handle;
}

}  // namespace spatsa

namespace {

spatsa_uncertainty_job* create_job(const double* data, int n, int ncol,
                                   const spatsa_subsample_scheme* scheme, const double* theta,
                                   const spatsa_run_schedule* schedule,
                                   const double* chain_estimates, int subsamples, int pairs,
                                   int seed, int* status, bool in_place) noexcept {
  std::unique_ptr<spatsa::VarianceJob> job;
  // Exceptions must not cross the C boundary: a refused allocation becomes a status here, and
  // noexcept would end the program on any other exception.
  int code = SPATSA_UNCERTAINTY_HEAP;
  try {
    code = spatsa::VarianceJob::for_table(data, n, ncol, scheme, theta, schedule,
                                          chain_estimates, subsamples, pairs, seed, job,
                                          in_place);
  } catch (const std::bad_alloc&) {
    code = SPATSA_UNCERTAINTY_HEAP;
  }
  return spatsa::job_handle(code, job, status);
}

}  // namespace

extern "C" {

SPATSA_API spatsa_uncertainty_job* spatsa_uncertainty_job_create(
    const double* data, int n, int ncol, const spatsa_subsample_scheme* scheme,
    const double* theta, const spatsa_run_schedule* schedule, const double* chain_estimates,
    int subsamples, int pairs, int seed, int* status) noexcept {
  // The table, theta and chain estimates are all copied, so the host may free its arrays as soon
  // as this returns.
  return create_job(data, n, ncol, scheme, theta, schedule, chain_estimates, subsamples, pairs,
                    seed, status, false);
}

SPATSA_API spatsa_uncertainty_job* spatsa_uncertainty_job_create_in_place(
    const double* data, int n, int ncol, const spatsa_subsample_scheme* scheme,
    const double* theta, const spatsa_run_schedule* schedule, const double* chain_estimates,
    int subsamples, int pairs, int seed, int* status) noexcept {
  // Only the table is left uncopied. The host must keep it through the last run; finishing reads
  // the store and no longer needs it.
  return create_job(data, n, ncol, scheme, theta, schedule, chain_estimates, subsamples, pairs,
                    seed, status, true);
}

SPATSA_API int spatsa_uncertainty_job_run(spatsa_uncertainty_job* job, int draws, int threads,
                                          int* done) noexcept {
  if (job == nullptr) return SPATSA_UNCERTAINTY_INVALID;
  const int status = job->job->run(draws, threads);
  // Written after failures too: it then gives the draws completed by earlier calls, not those of
  // the failed range. A null job leaves *done untouched.
  if (done != nullptr) *done = job->job->done();
  return status;
}

SPATSA_API int spatsa_uncertainty_job_draws(const spatsa_uncertainty_job* job) noexcept {
  // The full count, fixed at creation; it does not shrink as draws are computed, so a host can set
  // *done against it to show progress.
  return job == nullptr ? SPATSA_UNCERTAINTY_INVALID : job->job->total();
}

SPATSA_API int spatsa_uncertainty_job_finish(const spatsa_uncertainty_job* job,
                                             spatsa_uncertainty_result* result) noexcept {
  if (job == nullptr) return SPATSA_UNCERTAINTY_INVALID;
  return job->job->finish(result);
}

SPATSA_API void spatsa_uncertainty_job_destroy(spatsa_uncertainty_job* job) noexcept {
  // Deleting null does nothing, so a handle from a failed create may be passed. A table read in
  // place remains the host's to free.
  delete job;
}

}  // extern "C"
