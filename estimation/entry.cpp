// entry.cpp -- the exported estimation entries: the argument block, the
// site table, the seeding, the workspace and the results.
//
// KVTc and KVTc_run share one call frame (run_estimation below): KVTc is
// the case of a clock seed, one piece and no records; KVTc_run takes its
// seed from the host, can stop after a given number of iterations and be
// continued from the state it hands back, and records the accepted
// iterates and the iterations at which the path restarted.  The fit itself
// is the stochastic-approximation driver (driver.cpp); the model
// computations of one subsample are subsample_score (score.cpp).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "arrays/offset_storage.h"
#include "estimation/estimation_internal.h"
#include "random/sampling.h"
#include "random/uniform.h"
#include "spatsa_estimation.h"

namespace spatsa {
namespace {

// The largest ncol: p + 3, the length of the state, then stays below
// INT_MAX, so that every count and every loop bound over the state fits an
// int.
constexpr int kMaxColumns = INT_MAX - 2;

// The arguments of one call, read once from their addresses.
struct CallArguments {
  int ncol, n, m, t0, niter, burnin;
  int p;  // coefficient_count(ncol)
};

// p = ncol - 2 (intercept plus covariates) for an ncol within its limits,
// 0 otherwise: beta has slots only when ncol is one the header allows, and
// ncol - 2 is never formed for an ncol near INT_MIN.
int coefficient_count(int ncol) {
  return ncol >= 3 && ncol <= kMaxColumns ? ncol - 2 : 0;
}

CallArguments read_arguments(const int* ncol, const int* n, const int* m,
                             const int* t0, const int* niter, int burnin) {
  CallArguments args{*ncol, *n, *m, *t0, *niter, burnin, 0};
  args.p = coefficient_count(args.ncol);
  return args;
}

// The limits of the header: n >= 1, 3 <= ncol <= kMaxColumns, 1 <= m <= n,
// niter >= 1, t0 >= 1.
bool within_limits(const CallArguments& args) {
  return args.n >= 1 && args.ncol >= 3 && args.ncol <= kMaxColumns &&
         args.m >= 1 && args.m <= args.n && args.niter >= 1 && args.t0 >= 1;
}

// Whether the workspace could be addressed at all: the m x m matrices and
// the site table each below PTRDIFF_MAX bytes (formed in double, which
// cannot overflow here).  One beyond that (m near INT_MAX) is refused like
// a workspace the heap refuses, before anything is taken or seeded; this
// also keeps every loop over 1..m well below INT_MAX.
bool addressable_workspace(const CallArguments& args) {
  const double limit = static_cast<double>(PTRDIFF_MAX) / sizeof(double);
  const double m = args.m;
  return 8.0 * m * m < limit &&
         static_cast<double>(args.n) * static_cast<double>(args.ncol) < limit;
}

// Every output receives NaN: phi, sigma2, tau2 and beta[0..p-1] (none when
// p is 0).
void write_not_a_number(int p, double* beta, double* phi, double* sigma2,
                        double* tau2) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < p; ++k) beta[k] = nan;
  *phi = nan;
  *sigma2 = nan;
  *tau2 = nan;
}

// How the host's table is laid out, and so whether the call copies it.
enum class TableLayout {
  kColumns,      // column-major (KVTc, KVTc_run): copied row by row
  kRowsInPlace,  // row-major (KVTc_run_rows): read where it is
};

// Copy of the host's column-major table, row by row in one block: element
// (i, j) is data[(i - 1) + (j - 1) n], row i is sites[i][1..ncol], the rows
// back to back.  Two heap requests (the row table and the block), not one
// per site: at millions of sites a block header per row would add half
// the table again and a call would spend its time in the allocator.  Null
// when the heap refuses.
double** new_site_table(const double* data, int n, int ncol) {
  double** sites = new_offset_vector<double*>(1, n);
  if (sites == nullptr) return nullptr;
  const std::size_t width = static_cast<std::size_t>(ncol);
  double* block = static_cast<double*>(
      std::malloc(static_cast<std::size_t>(n) * width * sizeof(double)));
  if (block == nullptr) {
    delete_offset_vector(sites, 1);
    return nullptr;
  }
  // Counted in 64 bits: n may be INT_MAX.
  for (long long i = 1; i <= n; ++i)
    sites[i] = shift_handle(block + static_cast<std::size_t>(i - 1) * width, -1);
  for (std::size_t j = 0; j < width; ++j) {
    const double* column = data + j * static_cast<std::size_t>(n);
    for (long long i = 1; i <= n; ++i) sites[i][j + 1] = column[i - 1];
  }
  return sites;
}

// The row table over a row-major host table: row i is
// data[(i - 1) ncol .. (i - 1) ncol + ncol - 1], read in place (the entry
// never writes through data).  One heap request of n pointers.
double** site_rows_in_place(const double* data, int n, int ncol) {
  double** sites = new_offset_vector<double*>(1, n);
  if (sites == nullptr) return nullptr;
  double* const first = const_cast<double*>(data);
  const std::size_t width = static_cast<std::size_t>(ncol);
  for (long long i = 1; i <= n; ++i)
    sites[i] = shift_handle(first + static_cast<std::size_t>(i - 1) * width, -1);
  return sites;
}

double** new_site_table(const double* data, int n, int ncol, TableLayout layout) {
  return layout == TableLayout::kRowsInPlace ? site_rows_in_place(data, n, ncol)
                                             : new_site_table(data, n, ncol);
}

void delete_site_table(double** sites, TableLayout layout) {
  if (sites == nullptr) return;
  if (layout == TableLayout::kColumns) std::free(shift_handle(sites[1], 1));
  delete_offset_vector(sites, 1);
}

// Releases what was taken, the subsample's storage first and the site
// table last; items not taken are null and skipped.
void release_workspace(EstimationWorkspace& w, double* coefficients,
                       TableLayout layout) {
  release_subsample_workspace(w);
  delete_offset_vector(coefficients, 1);
  delete_offset_vector(w.draw_scratch, 0);
  delete_site_table(w.sites, layout);
  w = EstimationWorkspace{};
}

// Takes the rest of the workspace; false when any item is refused (what
// was taken stays recorded in w for release_workspace).
bool take_workspace(EstimationWorkspace& w, double*& coefficients) {
  const bool subsample = take_subsample_workspace(w);
  coefficients = new_offset_vector<double>(1, w.p);
  // The subset draw's scratch, so that no attempt takes anything from the
  // heap.
  w.draw_scratch = new_offset_vector<int>(0, sampling_scratch_last(w.m, w.n));
  return subsample && coefficients && w.draw_scratch;
}

// Where the generator's sequence comes from for this call.
enum class Seeding {
  kClock,     // srand from the calendar clock (KVTc)
  kGiven,     // srand(seed) (a new run of KVTc_run)
  kContinue,  // no seeding: the sequence goes on where the last call left it
};

// How one call runs, beyond its argument block.
struct RunControl {
  Seeding seeding = Seeding::kClock;
  std::uint32_t seed = 0;
  int chunk = 0;  // iterations to accept in this call, at most
  // Continued run: the state handed back by the previous call, theta as
  // p + 3 doubles (coefficients, log range, log partial sill, log nugget).
  // A new run ignores these.
  const double* resume_theta = nullptr;
  int resume_accepted = 0;
  int resume_rejections = 0;
  DriverRecord* record = nullptr;  // may be null
};

// The four result buffers of KVTc: beta[0..p-1], phi, sigma2, tau2.
struct Outputs {
  double* beta;
  double* phi;
  double* sigma2;
  double* tau2;
};

void write_estimate(const ParameterVector& theta, int p, const Outputs& out) {
  for (int k = 1; k <= p; ++k) out.beta[k - 1] = theta.beta[k];
  *out.phi = std::exp(theta.log_range);
  *out.sigma2 = std::exp(theta.log_partial_sill);
  *out.tau2 = std::exp(theta.log_nugget);
}

// The driver's state as a host holds it: theta as p + 3 doubles.
struct FinalState {
  double* theta;  // [0..p+2], log scale for the last three
  int accepted;
  int rejections;
};

// One call of the estimation on arguments within the limits: the site
// table, the seeding, the workspace, the driver, the results and the
// release.  Writes the outputs (the iterate after the last acceptance)
// when the driver completes; on any other outcome writes nothing, and the
// caller reports the failure.  `final_state` (may be null) receives the
// counts whenever the driver ran, and theta when it completed.

DriverOutcome run_estimation(const double* data, TableLayout layout,
                             const CallArguments& args,
                             const RunControl& control, const Outputs& out,
                             FinalState* final_state) {
  EstimationWorkspace work;
  work.n = args.n;
  work.ncol = args.ncol;
  work.p = args.p;
  work.m = args.m;
  double* coefficients = nullptr;

  if (!addressable_workspace(args)) return DriverOutcome::kHeapRefused;
  work.sites = new_site_table(data, args.n, args.ncol, layout);
  if (work.sites == nullptr) return DriverOutcome::kHeapRefused;

  // The generator is seeded once per run, never in the middle of one.
  if (control.seeding == Seeding::kClock)
    seed_from_clock();
  else if (control.seeding == Seeding::kGiven)
    seed_source(control.seed);

  if (!take_workspace(work, coefficients)) {
    release_workspace(work, coefficients, layout);
    return DriverOutcome::kHeapRefused;
  }

  const int p = args.p;
  DriverState state;
  state.theta.beta = coefficients;
  if (control.seeding == Seeding::kContinue) {
    for (int k = 1; k <= p; ++k) state.theta.beta[k] = control.resume_theta[k - 1];
    state.theta.log_range = control.resume_theta[p];
    state.theta.log_partial_sill = control.resume_theta[p + 1];
    state.theta.log_nugget = control.resume_theta[p + 2];
    state.accepted = control.resume_accepted;
    state.rejections = control.resume_rejections;
  } else {
    start_run(state, p);
  }

  const DriverOutcome outcome =
      continue_run(work, args.t0, args.niter, control.chunk, state,
                   control.record, nullptr);
  if (final_state != nullptr) {
    final_state->accepted = state.accepted;
    final_state->rejections = state.rejections;
  }
  if (outcome == DriverOutcome::kCompleted) {
    write_estimate(state.theta, p, out);
    if (final_state != nullptr) {
      for (int k = 1; k <= p; ++k) final_state->theta[k - 1] = state.theta.beta[k];
      final_state->theta[p] = state.theta.log_range;
      final_state->theta[p + 1] = state.theta.log_partial_sill;
      final_state->theta[p + 2] = state.theta.log_nugget;
    }
  }
  release_workspace(work, coefficients, layout);
  return outcome;
}

}  // namespace
}  // namespace spatsa

extern "C" void KVTc(double* data, int* ncol, int* n, int* m, int* t0,
                     int* niter, int* burnin, double* beta, double* phi,
                     double* sigma2, double* tau2) noexcept {
  using namespace spatsa;

  // burnin is read as part of the argument block; nothing uses it.
  const CallArguments args = read_arguments(ncol, n, m, t0, niter, *burnin);

  // Outside the limits: nothing taken, nothing seeded, NaN results.
  if (!within_limits(args)) {
    write_not_a_number(args.p, beta, phi, sigma2, tau2);
    return;
  }

  // The clock seed, the whole run in one piece, no records; the results
  // are written once, after the last iteration: the last iterate itself.
  RunControl control;
  control.seeding = Seeding::kClock;
  control.chunk = args.niter;
  const Outputs out{beta, phi, sigma2, tau2};
  if (run_estimation(data, TableLayout::kColumns, args, control, out, nullptr) !=
      DriverOutcome::kCompleted)
    write_not_a_number(args.p, beta, phi, sigma2, tau2);
}

static_assert(SPATSA_RESTART_CAP == spatsa::kMaxRejectedAttempts,
              "the header states the restart cap");

namespace spatsa {
namespace {

// One piece of a run (KVTc_run, KVTc_run_rows) on a table of the given
// layout.
void run_piece(const double* data, TableLayout layout, int* ncol, int* n, int* m,
               int* t0, int* niter, int* seed, int* chunk, double* theta,
               int* accepted, int* restarts, double* estimate, double* trace,
               int* trace_rows, int* restart_at, int* restart_at_len,
               int* status) {

  const CallArguments args = read_arguments(ncol, n, m, t0, niter, 0);
  const int chunk_size = *chunk;
  const int accepted_before = *accepted;
  const int restarts_before = *restarts;
  const int rows = *trace_rows;
  const int restart_capacity = *restart_at_len;
  const bool resuming = accepted_before != 0;

  // Outside the limits nothing but the status is written and nothing is
  // seeded.  The trace buffer, when there is one, must hold every
  // iteration this call can accept.
  bool valid = within_limits(args) && chunk_size >= 1 && accepted_before >= 0 &&
               accepted_before < args.niter && rows >= 0 &&
               restart_capacity >= 0;
  if (valid && resuming)
    valid = restarts_before >= 0 && restarts_before < kMaxRejectedAttempts;
  if (valid && rows != 0)
    valid = rows >= std::min(chunk_size, args.niter - accepted_before);
  if (!valid) {
    *status = SPATSA_RUN_INVALID;
    return;
  }

  DriverRecord record;
  record.trace = rows != 0 ? trace : nullptr;
  record.trace_rows = rows;
  record.restart_at = restart_capacity != 0 ? restart_at : nullptr;
  record.restart_capacity = restart_capacity;

  RunControl control;
  control.chunk = chunk_size;
  control.record = &record;
  if (resuming) {
    control.seeding = Seeding::kContinue;
    control.resume_theta = theta;
    control.resume_accepted = accepted_before;
    control.resume_rejections = restarts_before;
  } else {
    control.seeding = Seeding::kGiven;
    // The 32 bits of the int, read as an unsigned number.
    control.seed = static_cast<std::uint32_t>(*seed);
  }

  const int p = args.p;
  const Outputs out{estimate, estimate + p, estimate + p + 1, estimate + p + 2};
  FinalState final_state{theta, accepted_before, resuming ? restarts_before : 0};
  const DriverOutcome outcome =
      run_estimation(data, layout, args, control, out, &final_state);

  *accepted = final_state.accepted;
  *restarts = final_state.rejections;
  switch (outcome) {
    case DriverOutcome::kCompleted:
      *status = final_state.accepted == args.niter ? SPATSA_RUN_DONE
                                                   : SPATSA_RUN_MORE;
      return;
    case DriverOutcome::kRestartCapHit:
      *status = SPATSA_RUN_RESTART_CAP;
      break;
    case DriverOutcome::kHeapRefused:
      *status = SPATSA_RUN_HEAP_REFUSED;
      break;
  }
  // The run cannot go on: theta and the estimate mean nothing.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < p + 3; ++k) {
    theta[k] = nan;
    estimate[k] = nan;
  }
}

}  // namespace
}  // namespace spatsa

extern "C" void KVTc_run(double* data, int* ncol, int* n, int* m, int* t0,
                         int* niter, int* seed, int* chunk, double* theta,
                         int* accepted, int* restarts, double* estimate,
                         double* trace, int* trace_rows, int* restart_at,
                         int* restart_at_len, int* status) noexcept {
  spatsa::run_piece(data, spatsa::TableLayout::kColumns, ncol, n, m, t0, niter, seed,
                    chunk, theta, accepted, restarts, estimate, trace, trace_rows,
                    restart_at, restart_at_len, status);
}

extern "C" void KVTc_run_rows(const double* data, int* ncol, int* n, int* m,
                              int* t0, int* niter, int* seed, int* chunk,
                              double* theta, int* accepted, int* restarts,
                              double* estimate, double* trace,
                              int* trace_rows, int* restart_at,
                              int* restart_at_len, int* status) noexcept {
  spatsa::run_piece(data, spatsa::TableLayout::kRowsInPlace, ncol, n, m, t0, niter,
                    seed, chunk, theta, accepted, restarts, estimate, trace,
                    trace_rows, restart_at, restart_at_len, status);
}
