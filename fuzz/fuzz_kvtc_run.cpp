// fuzz_kvtc_run.cpp -- the pieced estimation entry KVTc_run, on small
// tables with arbitrary data, in two modes.
//
// Pieces: a run made in one call, the same run made in pieces of sizes
// from the input, the one call of KVTc_run_rows on the table row by row,
// and KVTc under the clock reading that gives the same seed must agree bit
// for bit -- estimate, trace rows, restart count and restart iterations
// (as far as both recorded them), status.
//
// Hostile continuation: every integer argument (ncol, n, m, t0, niter,
// seed, chunk, accepted, restarts, trace_rows, restart_at_len) takes the
// int edges (INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX) now and
// then, accepted is often a resumed state just short of niter, and every
// entry of theta comes from the input.  A call outside the limits writes
// the status and nothing else; one within them writes only inside its
// buffers (each exactly as long as the documented size, so the sanitizer
// sees any write beyond; a buffer of more than a million entries, such as
// a trace of INT_MAX rows, is a reserved mapping whose untouched pages
// cost nothing), touches no trace row or restart entry beyond what it
// accepted and made, leaves its inputs alone, and ends in a status whose
// counts agree with it.  The cost stays bounded: a call that could accept
// more than kMaxIterations iterations gets a smaller chunk, and a call
// within the limits whose table the target cannot hold (n near INT_MAX)
// is skipped unless its workspace is refused before anything is read.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "spatsa_estimation.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"
#include "support/fuzz_source.h"

using spatsa_fuzz::FuzzInput;

namespace {

constexpr double kGuard = -9876.5;
constexpr int kIntGuard = -424242;
constexpr int kMaxIterations = 12;   // accepted by one hostile call, at most
constexpr long long kHeapLimit = 1 << 20;  // elements of a heap buffer, at most
constexpr int kMaxCoefficients = 1 << 16;

// Exactly `count` elements of T (a distinct zero-length block when count
// is 0).  Up to kHeapLimit elements: on the heap, filled with a guard.
// Beyond: a reserved anonymous mapping, whose pages read as zero bits
// (the guard there) and take memory only once written.
template <typename T>
struct Heap {
  Heap(long long count, T guard)
      : count(count > 0 ? count : 0), mapped(this->count > kHeapLimit), guard(guard) {
    if (mapped) {
      void* at = mmap(nullptr, sizeof(T) * static_cast<std::size_t>(this->count),
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (at == MAP_FAILED) std::abort();
      p = static_cast<T*>(at);
      std::memset(&this->guard, 0, sizeof(T));
      return;
    }
    p = static_cast<T*>(std::malloc(sizeof(T) * this->count + (this->count ? 0 : 1)));
    if (p == nullptr) std::abort();
    for (long long k = 0; k < this->count; ++k) p[k] = guard;
  }
  ~Heap() {
    if (mapped)
      munmap(p, sizeof(T) * static_cast<std::size_t>(count));
    else
      std::free(p);
  }
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  bool untouched(long long k) const { return std::memcmp(&p[k], &guard, sizeof(T)) == 0; }
  // Entries from..to-1 (clipped to the buffer) still hold the guard; in a
  // mapping only the first few of them are looked at.
  bool untouched_range(long long from, long long to) const {
    if (to > count) to = count;
    if (mapped && to > from + 8) to = from + 8;
    for (long long k = from; k < to; ++k)
      if (!untouched(k)) return false;
    return true;
  }
  bool all_untouched() const { return untouched_range(0, count); }
  long long count;
  bool mapped;
  T guard;
  T* p;
};

// The header's limits of KVTc, and its refusal of a workspace beyond the
// address space (8 m^2 or n ncol doubles beyond PTRDIFF_MAX bytes).
bool within_limits(int ncol, int n, int m, int t0, int niter) {
  return n >= 1 && ncol >= 3 && ncol <= INT_MAX - 2 && m >= 1 && m <= n && niter >= 1 &&
         t0 >= 1;
}
bool unaddressable(int ncol, int n, int m) {
  const double limit = static_cast<double>(PTRDIFF_MAX) / sizeof(double);
  return 8.0 * m * m >= limit || static_cast<double>(n) * ncol >= limit;
}

bool same_bits(const double* a, const double* b, long long count) {
  return count <= 0 || std::memcmp(a, b, sizeof(double) * count) == 0;
}

struct Problem {
  int ncol, n, m, t0, niter;
  int p;  // ncol - 2, or 0 when ncol is outside its limits
  bool held;  // the table has n * ncol entries
  std::vector<double> table;
};

// Plain: within KVTc's limits, ncol 3..6, n 1..14, m 1..min(n, 10), t0
// 1..6, niter 1..10.  With edges each count may also be an int edge or any
// int; the table is there when ncol is 3..6 and n is 1..14.
Problem problem(FuzzInput& in, bool edges) {
  Problem pr;
  auto count = [&](int lo, int hi) { return edges ? in.count(lo, hi) : in.integer(lo, hi); };
  pr.ncol = count(3, 6);
  pr.n = count(1, 14);
  pr.m = count(1, pr.n >= 1 && pr.n <= 14 ? std::min(pr.n, 10) : 10);
  pr.t0 = count(1, 6);
  pr.niter = count(1, 10);
  pr.p = pr.ncol >= 3 && pr.ncol <= INT_MAX - 2 ? pr.ncol - 2 : 0;
  pr.held = pr.ncol >= 3 && pr.ncol <= 6 && pr.n >= 1 && pr.n <= 14;
  const bool hostile_values = in.byte() % 4 == 0;
  if (pr.held) pr.table.resize(static_cast<std::size_t>(pr.n) * pr.ncol);
  for (double& v : pr.table)
    v = hostile_values || in.byte() % 16 == 0 ? in.value() : in.moderate();
  return pr;
}

// One call with exactly sized buffers.  `trace_rows` and `restart_len`
// are the counts passed; the buffers have that many rows and entries.
struct Call {
  int chunk = 0, trace_rows = 0, restart_len = 0, seed = 0;
  int accepted = 0, restarts = 0;
  std::vector<double> theta_in;  // p + 3 entries
};

Call new_run(int width, int seed, int chunk, int trace_rows, int restart_len) {
  Call c;
  c.seed = seed;
  c.chunk = chunk;
  c.trace_rows = trace_rows;
  c.restart_len = restart_len;
  c.theta_in.assign(static_cast<std::size_t>(width), 0.0);
  return c;
}

struct Result {
  int status, accepted, restarts;
  std::vector<double> theta, estimate, trace;
  std::vector<int> restart_at;
};

Result call(Problem& pr, Call& c) {
  const int width = pr.p + 3;
  Heap<double> data(static_cast<long long>(pr.table.size()), 0.0);
  std::copy(pr.table.begin(), pr.table.end(), data.p);
  Heap<double> theta(width, 0.0);
  std::copy(c.theta_in.begin(), c.theta_in.end(), theta.p);
  Heap<double> estimate(width, kGuard);
  const long long rows_held = c.trace_rows > 0 ? c.trace_rows : 0;
  Heap<double> trace(rows_held * width, kGuard);
  Heap<int> restart_at(c.restart_len, kIntGuard);
  int ncol = pr.ncol, n = pr.n, m = pr.m, t0 = pr.t0, niter = pr.niter;
  int seed = c.seed, chunk = c.chunk, rows = c.trace_rows, len = c.restart_len;
  int accepted = c.accepted, restarts = c.restarts, status = kIntGuard;

  KVTc_run(data.p, &ncol, &n, &m, &t0, &niter, &seed, &chunk, theta.p, &accepted,
           &restarts, estimate.p, c.trace_rows ? trace.p : nullptr, &rows,
           c.restart_len ? restart_at.p : nullptr, &len, &status);

  FUZZ_CHECK(ncol == pr.ncol && n == pr.n && m == pr.m && t0 == pr.t0 &&
                 niter == pr.niter && seed == c.seed && chunk == c.chunk &&
                 rows == c.trace_rows && len == c.restart_len,
             "integer arguments unchanged");
  FUZZ_CHECK(same_bits(data.p, pr.table.data(), data.count), "data unchanged");
  Result r;
  r.status = status;
  r.accepted = accepted;
  r.restarts = restarts;
  r.theta.assign(theta.p, theta.p + width);
  r.estimate.assign(estimate.p, estimate.p + width);
  if (!trace.mapped) r.trace.assign(trace.p, trace.p + trace.count);
  if (!restart_at.mapped) r.restart_at.assign(restart_at.p, restart_at.p + restart_at.count);
  if (status == SPATSA_RUN_INVALID) {
    FUZZ_CHECK(accepted == c.accepted && restarts == c.restarts, "counts unwritten");
    FUZZ_CHECK(same_bits(theta.p, c.theta_in.data(), width), "theta unwritten");
    FUZZ_CHECK(estimate.all_untouched() && trace.all_untouched() && restart_at.all_untouched(),
               "outputs unwritten");
    return r;
  }
  // Rows beyond the iterations this call accepted, and restart entries
  // beyond the rejections it made, are not touched.
  const long long before = c.accepted != 0 ? c.accepted : 0;
  const long long gained = static_cast<long long>(accepted) - before;
  FUZZ_CHECK(gained >= 0 &&
                 gained <= std::min<long long>(c.chunk, static_cast<long long>(pr.niter) - before),
             "accepted grows by at most the piece");
  for (int j = 0; j < width && rows_held > 0; ++j)
    FUZZ_CHECK(trace.untouched_range(j * rows_held + gained, (j + 1) * rows_held),
               "no trace row beyond the accepted ones");
  const long long made = static_cast<long long>(restarts) - (c.accepted != 0 ? c.restarts : 0);
  FUZZ_CHECK(made >= 0 && made <= SPATSA_RESTART_CAP, "rejections of one call within the cap");
  FUZZ_CHECK(restart_at.untouched_range(made, restart_at.count),
             "no restart entry beyond the rejections made");
  return r;
}

// The whole run in one call, in pieces, and through KVTc.
void pieces(FuzzInput& in) {
  Problem pr = problem(in, false);
  const int width = pr.p + 3;
  const int seed = static_cast<int>(in.bits32() & 0x7FFFFFFF);

  Call whole = new_run(width, seed, pr.niter, pr.niter, SPATSA_RESTART_CAP);
  const Result one = call(pr, whole);
  FUZZ_CHECK(one.status == SPATSA_RUN_DONE || one.status == SPATSA_RUN_RESTART_CAP,
             "a whole run ends done or at the cap");

  // The same run on the table row by row, read in place.
  {
    Heap<double> rows(static_cast<long long>(pr.table.size()), 0.0);
    for (int i = 0; i < pr.n; ++i)
      for (int j = 0; j < pr.ncol; ++j)
        rows.p[static_cast<std::size_t>(i) * pr.ncol + j] =
            pr.table[static_cast<std::size_t>(j) * pr.n + i];
    Heap<double> theta(width, 0.0), estimate(width, kGuard);
    Heap<double> trace(static_cast<long long>(pr.niter) * width, kGuard);
    Heap<int> restart_at(SPATSA_RESTART_CAP, kIntGuard);
    int ncol = pr.ncol, n = pr.n, m = pr.m, t0 = pr.t0, niter = pr.niter, s = seed;
    int chunk = pr.niter, trace_rows = pr.niter, len = SPATSA_RESTART_CAP;
    int accepted = 0, restarts = 0, status = kIntGuard;
    KVTc_run_rows(rows.p, &ncol, &n, &m, &t0, &niter, &s, &chunk, theta.p, &accepted,
                  &restarts, estimate.p, trace.p, &trace_rows, restart_at.p, &len, &status);
    FUZZ_CHECK(status == one.status && accepted == one.accepted && restarts == one.restarts,
               "KVTc_run_rows ends as KVTc_run");
    FUZZ_CHECK(same_bits(estimate.p, one.estimate.data(), width) &&
                   same_bits(trace.p, one.trace.data(), trace.count),
               "KVTc_run_rows gives KVTc_run's estimate and trace");
    for (int k = 0; k < std::min(restarts, SPATSA_RESTART_CAP); ++k)
      FUZZ_CHECK(restart_at.p[k] == one.restart_at[k], "KVTc_run_rows restarts as KVTc_run");
  }

  // KVTc seeds from the clock shifted right by one bit.
  spatsa_fuzz::set_clock(static_cast<std::time_t>(seed) * 2);
  std::vector<double> beta(static_cast<std::size_t>(pr.p), kGuard);
  double phi, sigma2, tau2;
  int ncol = pr.ncol, n = pr.n, m = pr.m, t0 = pr.t0, niter = pr.niter, burnin = 0;
  KVTc(pr.table.data(), &ncol, &n, &m, &t0, &niter, &burnin, beta.data(), &phi, &sigma2,
       &tau2);
  std::vector<double> kvtc(beta);
  kvtc.push_back(phi);
  kvtc.push_back(sigma2);
  kvtc.push_back(tau2);
  if (one.status == SPATSA_RUN_DONE) {
    FUZZ_CHECK(same_bits(kvtc.data(), one.estimate.data(), width), "KVTc_run = KVTc");
    // The last trace row is the estimate.
    for (int j = 0; j < width; ++j)
      FUZZ_CHECK(same_bits(&one.trace[(pr.niter - 1) + j * static_cast<std::size_t>(pr.niter)],
                           &one.estimate[j], 1),
                 "last trace row = estimate");
  } else {
    for (double v : kvtc) FUZZ_CHECK(std::isnan(v), "KVTc gives NaN at the cap");
  }

  // The same run in pieces.
  Call c = new_run(width, seed, 0, 0, 0);
  std::vector<double> trace_rows_seen;  // row-major, one row per iteration
  std::vector<int> restarts_seen;
  Result r;
  for (;;) {
    c.chunk = in.integer(1, pr.niter);
    const int rows = std::min(c.chunk, pr.niter - c.accepted);
    c.trace_rows = in.byte() % 4 == 0 ? 0 : rows + in.integer(0, 2);
    c.restart_len = in.integer(0, 3) == 0 ? 0 : SPATSA_RESTART_CAP;
    r = call(pr, c);
    const int gained = r.accepted - c.accepted;
    FUZZ_CHECK(gained >= 0 && gained <= rows, "accepted grows by at most chunk");
    if (c.trace_rows)
      for (int k = 0; k < gained; ++k)
        for (int j = 0; j < width; ++j)
          trace_rows_seen.push_back(r.trace[k + j * static_cast<std::size_t>(c.trace_rows)]);
    else
      trace_rows_seen.insert(trace_rows_seen.end(), static_cast<std::size_t>(gained) * width,
                             std::nan(""));
    if (c.restart_len)
      for (int k = 0; k < r.restarts - c.restarts; ++k) restarts_seen.push_back(r.restart_at[k]);
    if (r.status != SPATSA_RUN_MORE) break;
    FUZZ_CHECK(gained == rows, "a piece that goes on accepted its whole chunk");
    c.accepted = r.accepted;
    c.restarts = r.restarts;
    c.theta_in = r.theta;
  }
  FUZZ_CHECK(r.status == one.status && r.accepted == one.accepted &&
                 r.restarts == one.restarts,
             "pieces end as the whole run");
  FUZZ_CHECK(same_bits(r.estimate.data(), one.estimate.data(), width),
             "pieces give the whole run's estimate");
  for (int i = 0; i < r.accepted; ++i)
    for (int j = 0; j < width; ++j) {
      const double piece = trace_rows_seen[static_cast<std::size_t>(i) * width + j];
      if (!std::isnan(piece))
        FUZZ_CHECK(same_bits(&piece, &one.trace[i + j * static_cast<std::size_t>(pr.niter)], 1),
                   "pieces give the whole run's trace");
    }
  if (restarts_seen.size() == static_cast<std::size_t>(r.restarts))
    for (std::size_t k = 0; k < restarts_seen.size(); ++k)
      FUZZ_CHECK(restarts_seen[k] == one.restart_at[k], "same restart iterations");
}

// accepted when the run is resumed: mostly just short of niter (formed
// without overflow for any niter), or an edge, any int, a small count.
int resumed_accepted(FuzzInput& in, int niter) {
  switch (in.byte() % 4) {
    case 0: return in.edge();
    case 1: return in.any_int();
    case 2: return static_cast<int>(std::max<long long>(INT_MIN, static_cast<long long>(niter) -
                                                                    in.integer(0, 3)));
    default: return in.integer(-1, 10);
  }
}

// Counts and state from the input, inside and outside the limits.
void hostile_continuation(FuzzInput& in) {
  Problem pr = problem(in, true);
  if (pr.p > kMaxCoefficients) return;  // an ncol from any_int: theta alone would be gigabytes
  const int width = pr.p + 3;
  Call c = new_run(width, in.flag() ? in.edge() : static_cast<int>(in.bits32()), 0, 0, 0);
  c.accepted = resumed_accepted(in, pr.niter);
  c.restarts = in.byte() % 4 == 0 ? SPATSA_RESTART_CAP - in.integer(0, 1)
                                  : in.count(-1, SPATSA_RESTART_CAP);
  c.chunk = in.count(-1, 12);
  c.trace_rows = in.count(-1, 14);
  c.restart_len = in.integer(-1, 3) == 3 ? SPATSA_RESTART_CAP + 1 : in.count(-1, 4);
  c.theta_in.resize(width);
  for (double& v : c.theta_in) v = in.flag() ? in.value() : in.moderate() / 64.0;

  const bool resuming = c.accepted != 0;
  auto counts_valid = [&] {
    bool valid = within_limits(pr.ncol, pr.n, pr.m, pr.t0, pr.niter) && c.chunk >= 1 &&
                 c.accepted >= 0 && c.accepted < pr.niter && c.trace_rows >= 0 &&
                 c.restart_len >= 0;
    if (valid && resuming) valid = c.restarts >= 0 && c.restarts < SPATSA_RESTART_CAP;
    if (valid && c.trace_rows != 0)
      valid = c.trace_rows >= std::min<long long>(c.chunk,
                                                  static_cast<long long>(pr.niter) - c.accepted);
    return valid;
  };
  bool valid = counts_valid();
  const bool refused_workspace = valid && unaddressable(pr.ncol, pr.n, pr.m);
  if (valid && !refused_workspace) {
    if (!pr.held) return;  // a table of n near INT_MAX sites: no fuzz run holds it
    // A bounded run: at most kMaxIterations accepted in this call.
    if (std::min<long long>(c.chunk, static_cast<long long>(pr.niter) - c.accepted) >
        kMaxIterations) {
      c.chunk = in.integer(1, kMaxIterations);
      valid = counts_valid();
    }
  }
  // Negative counts are passed as they are; the buffers behind them are
  // empty.
  const Result r = call(pr, c);
  if (!valid) {
    FUZZ_CHECK(r.status == SPATSA_RUN_INVALID, "outside the limits: invalid");
    return;
  }
  if (refused_workspace) {
    FUZZ_CHECK(r.status == SPATSA_RUN_HEAP_REFUSED, "an unaddressable workspace is refused");
    for (int j = 0; j < width; ++j)
      FUZZ_CHECK(std::isnan(r.theta[j]) && std::isnan(r.estimate[j]), "NaN when refused");
    return;
  }
  const long long before = resuming ? c.accepted : 0;
  switch (r.status) {
    case SPATSA_RUN_MORE:
      FUZZ_CHECK(r.accepted == before + c.chunk && r.accepted < pr.niter, "a full piece");
      break;
    case SPATSA_RUN_DONE:
      FUZZ_CHECK(r.accepted == pr.niter, "done means niter accepted");
      break;
    case SPATSA_RUN_RESTART_CAP:
      FUZZ_CHECK(r.restarts == SPATSA_RESTART_CAP, "the cap reached");
      for (int j = 0; j < width; ++j)
        FUZZ_CHECK(std::isnan(r.theta[j]) && std::isnan(r.estimate[j]), "NaN at the cap");
      return;
    default:
      FUZZ_CHECK(false, "a status within the limits is more, done or the cap");
  }
  for (int j = 0; j < width; ++j)
    FUZZ_CHECK(std::isfinite(r.theta[j]) && std::isfinite(r.estimate[j]),
               "a piece that ends well hands back a finite state");
  for (int j = pr.p; j < width; ++j) FUZZ_CHECK(r.estimate[j] >= 0.0, "variances and range >= 0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  spatsa_fuzz::start_random_input(0);
  if (in.flag())
    hostile_continuation(in);
  else
    pieces(in);
  return 0;
}
