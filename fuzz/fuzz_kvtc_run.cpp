// fuzz_kvtc_run.cpp -- the pieced estimation entry KVTc_run, on small
// tables with arbitrary data, in two modes.
//
// Pieces: a run made in one call, the same run made in pieces of sizes
// from the input, and KVTc under the clock reading that gives the same
// seed must agree bit for bit -- estimate, trace rows, restart count and
// restart iterations (as far as both recorded them), status.
//
// Hostile continuation: every count (accepted, restarts, chunk,
// trace_rows, restart_at_len) and every entry of theta comes from the
// input, within the limits or outside them.  A call outside them writes
// the status and nothing else; one within them writes only inside its
// buffers (each exactly as long as the documented size, so the sanitizer
// sees any write beyond), leaves its inputs alone, and ends in a status
// whose counts agree with it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spatsa_estimation.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"
#include "support/fuzz_source.h"

using spatsa_fuzz::FuzzInput;

namespace {

constexpr double kGuard = -9876.5;
constexpr int kIntGuard = -424242;

// Exactly `count` elements of T on the heap, filled with a guard; a
// distinct zero-length block when count is 0.
template <typename T>
struct Heap {
  Heap(long long count, T guard)
      : count(count > 0 ? count : 0),
        p(static_cast<T*>(std::malloc(sizeof(T) * this->count + (this->count ? 0 : 1)))) {
    if (p == nullptr) std::abort();
    for (long long k = 0; k < this->count; ++k) p[k] = guard;
  }
  ~Heap() { std::free(p); }
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  bool all(T guard) const {
    for (long long k = 0; k < count; ++k)
      if (std::memcmp(&p[k], &guard, sizeof(T)) != 0) return false;
    return true;
  }
  long long count;
  T* p;
};

bool same_bits(const double* a, const double* b, long long count) {
  return count <= 0 || std::memcmp(a, b, sizeof(double) * count) == 0;
}

struct Problem {
  int ncol, n, m, t0, niter, p;
  std::vector<double> table;
};

// Within KVTc's limits: ncol 3..6, n 1..14, m 1..min(n, 10), t0 1..6,
// niter 1..10.
Problem problem(FuzzInput& in) {
  Problem pr;
  pr.ncol = in.integer(3, 6);
  pr.n = in.integer(1, 14);
  pr.m = in.integer(1, std::min(pr.n, 10));
  pr.t0 = in.integer(1, 6);
  pr.niter = in.integer(1, 10);
  pr.p = pr.ncol - 2;
  const bool hostile_values = in.byte() % 4 == 0;
  pr.table.resize(static_cast<std::size_t>(pr.n) * pr.ncol);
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
  Heap<double> trace(static_cast<long long>(c.trace_rows) * width, kGuard);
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
  r.trace.assign(trace.p, trace.p + trace.count);
  r.restart_at.assign(restart_at.p, restart_at.p + restart_at.count);
  if (status == SPATSA_RUN_INVALID) {
    FUZZ_CHECK(accepted == c.accepted && restarts == c.restarts, "counts unwritten");
    FUZZ_CHECK(same_bits(theta.p, c.theta_in.data(), width), "theta unwritten");
    FUZZ_CHECK(estimate.all(kGuard) && trace.all(kGuard) && restart_at.all(kIntGuard),
               "outputs unwritten");
  }
  return r;
}

// The whole run in one call, in pieces, and through KVTc.
void pieces(FuzzInput& in) {
  Problem pr = problem(in);
  const int width = pr.p + 3;
  const int seed = static_cast<int>(in.bits32() & 0x7FFFFFFF);

  Call whole = new_run(width, seed, pr.niter, pr.niter, SPATSA_RESTART_CAP);
  const Result one = call(pr, whole);
  FUZZ_CHECK(one.status == SPATSA_RUN_DONE || one.status == SPATSA_RUN_RESTART_CAP,
             "a whole run ends done or at the cap");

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

// Counts and state from the input, inside and outside the limits.
void hostile_continuation(FuzzInput& in) {
  Problem pr = problem(in);
  const int width = pr.p + 3;
  Call c = new_run(width, static_cast<int>(in.bits32()), 0, 0, 0);
  c.accepted = in.byte() % 4 == 0 ? in.any_int() : in.integer(-1, pr.niter);
  c.restarts = in.byte() % 4 == 0 ? in.any_int() : in.integer(-1, SPATSA_RESTART_CAP);
  c.chunk = in.byte() % 8 == 0 ? in.any_int() : in.integer(-1, 12);
  c.trace_rows = in.integer(-1, 14);
  c.restart_len = in.integer(-1, 3) == 3 ? SPATSA_RESTART_CAP + 1 : in.integer(-1, 4);
  c.theta_in.resize(width);
  for (double& v : c.theta_in) v = in.flag() ? in.value() : in.moderate() / 64.0;

  const bool resuming = c.accepted != 0;
  bool valid = c.chunk >= 1 && c.accepted >= 0 && c.accepted < pr.niter &&
               c.trace_rows >= 0 && c.restart_len >= 0;
  if (valid && resuming)
    valid = c.restarts >= 0 && c.restarts < SPATSA_RESTART_CAP;
  if (valid && c.trace_rows != 0)
    valid = c.trace_rows >= std::min(c.chunk, pr.niter - c.accepted);
  // Negative counts are passed as they are; the buffers behind them are
  // empty.
  const Result r = call(pr, c);
  if (!valid) {
    FUZZ_CHECK(r.status == SPATSA_RUN_INVALID, "outside the limits: invalid");
    return;
  }
  const int before = resuming ? c.accepted : 0;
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
