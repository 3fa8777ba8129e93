// variance_job.h -- internal: the standard errors' computation as an
// object that takes its subsamples and pairs a range at a time, so that a
// host can show progress and answer interrupts between ranges.  The
// one-call entries run one such job over every draw, so pieces of any
// sizes on any threads give their result bit for bit.
#ifndef SPATSA_UNCERTAINTY_VARIANCE_JOB_H
#define SPATSA_UNCERTAINTY_VARIANCE_JOB_H

#include <memory>
#include <vector>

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

  // Computes up to `count` more draws (subsamples, then pairs) on up to
  // `threads` workers.  Returns SPATSA_UNCERTAINTY_MORE while draws
  // remain, SPATSA_UNCERTAINTY_OK once all are done, or the failure, which
  // every later call returns again.
  int run(int count, int threads);

  // The result, once every draw is done (INVALID before).
  int finish(spatsa_uncertainty_result* result) const;

  int done() const { return done_; }
  int total() const { return store_.kh + store_.kj; }

 private:
  VarianceJob() = default;
  int prepare(const SchemeSpec& drawing, const double* theta,
              const spatsa_run_schedule& schedule, const double* chain_estimates,
              int subsamples, int pairs, int seed);

  std::vector<double> rows_;  // the job's own copy of a host table
  std::unique_ptr<NeighbourIndex> own_index_;  // until the subsamples are drawn
  SiteStore sites_{nullptr, 0, 0, 0};
  const NeighbourIndex* index_ = nullptr;
  int m_ = 0;
  std::vector<double> theta_, chain_estimates_;
  spatsa_run_schedule schedule_{1, 1, 0, 1};
  std::vector<int> single_, pairs_;
  GodambeStore store_;
  int done_ = 0;
  int status_ = SPATSA_UNCERTAINTY_MORE;
};

}  // namespace spatsa

#endif  // SPATSA_UNCERTAINTY_VARIANCE_JOB_H
