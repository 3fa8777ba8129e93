// chain.cpp -- one chain of the engine: the design's driver loop (score,
// gains, step bound, truncation box, restart cap) fed by the chain's own
// stream and subsample scheme, with running moments of its last half.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "arrays/offset_storage.h"
#include "engine/fit.h"

namespace spatsa {

void RunningMoments::add(const double* x, int width) {
  ++count;
  const double n = static_cast<double>(count);
  for (int j = 0; j < width; ++j) {
    const double delta = x[j] - mean[j];
    mean[j] += delta / n;
    m2[j] += delta * (x[j] - mean[j]);
  }
}

double RunningMoments::variance(int j) const {
  if (count < 2) return std::numeric_limits<double>::quiet_NaN();
  return m2[j] / static_cast<double>(count - 1);
}

Chain::Chain(const SiteStore& sites, double* storage, const NeighbourIndex* index,
             const SchemeSpec& scheme, std::uint64_t seed, std::uint64_t number)
    : sites_(sites),
      storage_(storage),
      stream_(seed, number),
      drawer_(sites, index, scheme) {
  const int m = scheme.m, p = sites.p, width = p + 3;
  work_.n = m;  // work_.sites holds the m rows of the current subsample
  work_.ncol = sites.ncol;
  work_.p = p;
  work_.m = m;
  work_.sites = new_offset_vector<double*>(1, m);
  const bool taken = take_subsample_workspace(work_);
  beta_ = new_offset_vector<double>(1, p);
  drawn_ = static_cast<int*>(std::malloc(sizeof(int) * static_cast<std::size_t>(m)));
  restart_at_ = static_cast<int*>(
      std::malloc(sizeof(int) * static_cast<std::size_t>(kMaxRejectedAttempts)));
  moment_block_ = static_cast<double*>(
      std::calloc(static_cast<std::size_t>(7) * static_cast<std::size_t>(width),
                  sizeof(double)));
  if (sites.by_columns)
    gathered_ = static_cast<double*>(std::calloc(
        1 + static_cast<std::size_t>(m) * static_cast<std::size_t>(sites.ncol), sizeof(double)));
  state_.theta.beta = beta_;
  if (!taken || moment_block_ == nullptr) return;
  for (int a = 1; a <= m; ++a) work_.sample[a] = a;
  for (int s = 0; s < 3; ++s) {
    moments_[s].mean = moment_block_ + static_cast<std::size_t>(2 * s) * width;
    moments_[s].m2 = moment_block_ + static_cast<std::size_t>(2 * s + 1) * width;
  }
  working_ = moment_block_ + static_cast<std::size_t>(6) * width;
}

Chain::~Chain() {
  release_subsample_workspace(work_);
  delete_offset_vector(work_.sites, 1);
  delete_offset_vector(beta_, 1);
  std::free(drawn_);
  std::free(restart_at_);
  std::free(moment_block_);
  std::free(gathered_);
}

bool Chain::ok() const {
  return drawer_.ok() && work_.sites != nullptr && work_.inverse != nullptr &&
         work_.score != nullptr && beta_ != nullptr && drawn_ != nullptr &&
         restart_at_ != nullptr && working_ != nullptr &&
         (!sites_.by_columns || gathered_ != nullptr);
}

std::size_t Chain::bytes() const {
  // The five m x m matrices, the inverse's scratch (about three more) and
  // the chain's own vectors; the stream lives in the chain itself.
  const std::size_t m = static_cast<std::size_t>(work_.m);
  const std::size_t width = static_cast<std::size_t>(work_.p) + 3;
  const std::size_t gathered =
      sites_.by_columns ? 1 + m * static_cast<std::size_t>(sites_.ncol) : 0;
  return sizeof(Chain) + sizeof(double) * (8 * m * m + m * width + 7 * width + gathered) +
         sizeof(int) * (3 * m + kMaxRejectedAttempts) + sizeof(double*) * m;
}

bool Chain::ready(const EstimationWorkspace&) const { return ok(); }

void Chain::draw_sample(const EstimationWorkspace& work) {
  drawer_.draw(stream_, drawn_);
  // Unit-offset row pointers: row i starts at storage_ + 1 + i * ncol, so
  // storage_ + i * ncol (inside the block, thanks to the pad) is its [0].
  const std::size_t ncol = static_cast<std::size_t>(sites_.ncol);
  if (sites_.by_columns) {
    // The drawn rows copied out of the columns, a-th at gathered_ + 1 +
    // (a - 1) * ncol: the same values the score reads from a copy.
    const std::size_t n = static_cast<std::size_t>(sites_.n);
    for (int a = 1; a <= work.m; ++a) {
      double* const row = gathered_ + static_cast<std::size_t>(a - 1) * ncol;
      const std::size_t site = static_cast<std::size_t>(drawn_[a - 1]);
      for (std::size_t j = 0; j < ncol; ++j) row[1 + j] = sites_.rows[site + j * n];
      work.sites[a] = row;
    }
    return;
  }
  for (int a = 1; a <= work.m; ++a)
    work.sites[a] = storage_ + static_cast<std::size_t>(drawn_[a - 1]) * ncol;
}

double Chain::start_unit() { return stream_.uniform(); }

void Chain::start() {
  start_run(state_, work_.p, *this);
  failed_ = false;
}

void Chain::theta(double* out) const {
  const int p = work_.p;
  if (failed_) {
    std::fill(out, out + p + 3, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  for (int k = 1; k <= p; ++k) out[k - 1] = state_.theta.beta[k];
  out[p] = state_.theta.log_range;
  out[p + 1] = state_.theta.log_partial_sill;
  out[p + 2] = state_.theta.log_nugget;
}

void observe_iterate(RunningMoments* moments, const double* theta, int width, int iteration,
                     int niter) {
  const int first = niter / 2 + 1;
  if (iteration < first) return;
  const int half = (niter - niter / 2) / 2;
  moments[0].add(theta, width);
  if (iteration < first + half)
    moments[1].add(theta, width);
  else if (iteration > niter - half)
    moments[2].add(theta, width);
}

void Chain::observe(int iteration, int niter) {
  if (iteration < niter / 2 + 1) return;
  theta(working_);
  observe_iterate(moments_, working_, work_.p + 3, iteration, niter);
}

bool Chain::advance(int t0, int niter, int chunk, double* trace, int trace_rows) {
  if (failed_) return false;
  const int last = static_cast<int>(
      std::min<long long>(niter, static_cast<long long>(state_.accepted) + chunk));
  // One iteration per call of the driver, so that every accepted iterate
  // is seen on the working scale as it is made.
  for (int row = 0; state_.accepted < last; ++row) {
    DriverRecord record;
    record.trace = trace != nullptr ? trace + row : nullptr;
    record.trace_rows = trace_rows;
    record.restart_at = restart_at_ + state_.rejections;
    record.restart_capacity = kMaxRejectedAttempts - state_.rejections;
    const DriverOutcome outcome =
        continue_run(work_, t0, niter, 1, state_, &record, nullptr, *this);
    if (outcome != DriverOutcome::kCompleted) {
      failed_ = true;
      return false;
    }
    observe(state_.accepted, niter);
  }
  return true;
}

}  // namespace spatsa
