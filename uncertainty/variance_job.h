// variance_job.h -- internal: the standard errors' computation as an
// object that takes its subsamples and pairs a range at a time, so that a
// host can show progress and answer interrupts between ranges.  The
// one-call entries run one such job over every draw, so pieces of any
// sizes on any threads give their result bit for bit.
#ifndef SPATSA_UNCERTAINTY_VARIANCE_JOB_H
#define SPATSA_UNCERTAINTY_VARIANCE_JOB_H

#include <memory>
#include <vector>

#include "covariance/model.h"
#include "engine/engine_internal.h"
#include "neighbours/neighbours.h"
#include "spatsa_uncertainty.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

// The host's column-major table as rows x, z, y, covariates; false when a
// value is not finite.  Throws std::bad_alloc when storage is refused.
bool table_rows(const double* data, int n, int ncol, std::vector<double>& rows);

// The host's column-major table for an entry under a covariance model
// (n >= 1, ncol >= 3), checked: `model` usable, beta[0..ncol-3] finite,
// every value finite, every site placeable by the model (a latitude within
// the poles on the sphere) with a positive finite weight (`weights` may be
// null).  On success returns SPATSA_UNCERTAINTY_OK with the table row by
// row in `rows` and `sites` reading it; otherwise
// SPATSA_UNCERTAINTY_INVALID.  Throws std::bad_alloc when storage is refused.
int model_table_sites(const double* data, int n, int ncol, const double* weights,
                      const double* beta, const covariance::Model& model,
                      std::vector<double>& rows, SiteStore& sites);

// Whether the host's scheme is one of n sites can draw (m, the clusters).
bool scheme_valid(const spatsa_subsample_scheme& s, int n);

class VarianceJob {
 public:
  // A job on the host's column-major table (copied row by row, or with
  // `in_place` read where it stands; with a k-d tree for the clusters
  // scheme): the checks of spatsa_uncertainty_table, then the draws.  Returns a status; `job` is set on success only.
  static int for_table(const double* data, int n, int ncol,
                       const spatsa_subsample_scheme* scheme, const double* theta,
                       const spatsa_run_schedule* schedule, const double* chain_estimates,
                       int subsamples, int pairs, int seed,
                       std::unique_ptr<VarianceJob>& job, bool in_place = false);

  // A job on sites and an index that outlive it (a finished engine fit's).
  static int for_sites(const SiteStore& sites, const NeighbourIndex* index,
                       const SchemeSpec& drawing, const double* theta,
                       const spatsa_run_schedule& schedule, const double* chain_estimates,
                       int subsamples, int pairs, int seed,
                       std::unique_ptr<VarianceJob>& job);

  // A job under a covariance model, with weights on the nuggets: the
  // checks of spatsa_uncertainty_model on the host's column-major table
  // (copied row by row, the weights too; a k-d tree for the clusters
  // scheme until the subsamples are drawn), then the draws.
  static int for_model_table(const double* data, int n, int ncol, const double* weights,
                             const spatsa_covariance_model* model, const double* beta,
                             const spatsa_subsample_scheme* scheme,
                             const spatsa_run_schedule* schedule, const double* chain_estimates,
                             int subsamples, int pairs, int seed,
                             std::unique_ptr<VarianceJob>& job);

  // ... on sites, an index and weights (may be null) that outlive it (a
  // finished model fit's), at the trend beta and the model `at`.
  static int for_model_sites(const SiteStore& sites, const NeighbourIndex* index,
                             const SchemeSpec& drawing, const double* beta,
                             const covariance::Model& at, const double* weights,
                             const spatsa_run_schedule& schedule, const double* chain_estimates,
                             int subsamples, int pairs, int seed,
                             std::unique_ptr<VarianceJob>& job);

  // Computes up to `count` more draws (subsamples, then pairs) on up to
  // `threads` workers.  Returns SPATSA_UNCERTAINTY_MORE while draws
  // remain, SPATSA_UNCERTAINTY_OK once all are done, or the failure, which
  // every later call returns again.
  int run(int count, int threads);

  // The result, once every draw is done (INVALID before).
  int finish(spatsa_uncertainty_result* result) const;

  // Every remaining draw in one piece, then the result (the one-call
  // entries).
  int run_whole(int threads, spatsa_uncertainty_result* result);

  int done() const { return done_; }
  int total() const { return store_.kh + store_.kj; }

 private:
  VarianceJob() = default;
  int prepare(const SchemeSpec& drawing, const double* theta,
              const spatsa_run_schedule& schedule, const double* chain_estimates,
              int subsamples, int pairs, int seed);
  // On the job's own table: the scheme's drawing, with a k-d tree of
  // `points` for the clusters scheme that is let go once the subsamples
  // are drawn; then prepare() (theta) or prepare_model() (theta = beta).
  int prepare_on_table(const spatsa_subsample_scheme& scheme, const PlanarPoints& points,
                       const double* theta, const spatsa_run_schedule& schedule,
                       const double* chain_estimates, int subsamples, int pairs, int seed);
  // The model job's checks of its request (theta = beta, then the model's
  // working vector), then prepare().
  int prepare_model(const SchemeSpec& drawing, const double* beta,
                    const spatsa_run_schedule& schedule, const double* chain_estimates,
                    int subsamples, int pairs, int seed);

  std::vector<double> rows_;  // the job's own copy of a host table
  std::unique_ptr<NeighbourIndex> own_index_;  // until the subsamples are drawn
  SiteStore sites_{nullptr, 0, 0, 0};
  const NeighbourIndex* index_ = nullptr;
  int m_ = 0;
  std::vector<double> theta_, chain_estimates_;
  // A model job's covariance model and weights (null: the exponential's
  // job; weights null: all 1), the weights held in own_weights_ for a
  // host's table.
  std::unique_ptr<covariance::Model> model_;
  std::vector<double> own_weights_;
  const double* weights_ = nullptr;
  spatsa_run_schedule schedule_{1, 1, 0, 1};
  std::vector<int> single_, pairs_;
  GodambeStore store_;
  int done_ = 0;
  int status_ = SPATSA_UNCERTAINTY_MORE;
};

}  // namespace spatsa

// The handle of spatsa_uncertainty.h.
struct spatsa_uncertainty_job {
  std::unique_ptr<spatsa::VarianceJob> job;
};

namespace spatsa {

// The host's handle of a job just made with status `code`: on
// SPATSA_UNCERTAINTY_OK the job moved into a new handle and *status (may
// be null) SPATSA_UNCERTAINTY_MORE; otherwise null with *status = code
// (SPATSA_UNCERTAINTY_HEAP when the handle's storage is refused).
spatsa_uncertainty_job* job_handle(int code, std::unique_ptr<VarianceJob>& job,
                                   int* status) noexcept;

}  // namespace spatsa

#endif  // SPATSA_UNCERTAINTY_VARIANCE_JOB_H
