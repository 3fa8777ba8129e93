// fuzz_engine.cpp -- the fit object of spatsa_engine.h (copying the table or
// reading it in place) on small tables with arbitrary data and settings.
//
// Creation either refuses with a status and a terminated reason, or gives a
// fit.  A fit is run in pieces of sizes from the input on 1 to 3 threads
// (each trace buffer exactly as long as documented, so the sanitizer sees
// any write beyond), and must agree bit for bit with the same fit run in
// one piece on one thread (of a fit that copied the table, whichever the
// pieced one did): statuses, traces, states, estimates and diagnostics.  Hostile run arguments from the input must be refused
// without effect.  t0, niter, chains and threads reach their int edges
// (INT_MAX threads, niter = INT_MAX with one piece run).
//
// An input's cost is its attempts times a subsample's score, and a chain
// whose steps keep being rejected makes up to the cap of a thousand
// restarts in each of the two runs: subsamples are capped at 8 sites (the
// clusters scheme still reaches 4 clusters of 2), which halved the time of
// a grown corpus at the same coverage.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spatsa_engine.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::same_bits;

namespace {

constexpr int kLongRun = 64;
constexpr int kMaxSubsample = 8;

// Aborts (a finding for libFuzzer) naming the line of the failed check.
void fail_at(int line) {
  std::fprintf(stderr, "fuzz_engine: check at line %d failed\n", line);
  std::abort();
}
#define check(ok) ((ok) ? (void)0 : fail_at(__LINE__))

struct Result {
  int status = 0;
  bool trace_complete = true;  // every accepted row is in trace
  std::vector<double> trace, theta, estimate, averages, se, rhat;
};

// Runs a fresh fit to its end; pieces[i] (the last repeated) and threads;
// `in_place`: the fit reads the table where it stands.
Result run(const std::vector<double>& table, int ncol, int n, const spatsa_engine_settings& s,
           const std::vector<int>& pieces, int threads, FuzzInput* hostile,
           bool in_place = false) {
  Result r;
  spatsa_engine* fit =
      (in_place ? spatsa_engine_create_in_place : spatsa_engine_create)(
          table.data(), ncol, n, &s, &r.status, nullptr, 0);
  check(fit != nullptr);
  const int width = ncol + 1;
  int accepted = 0;
  for (std::size_t piece = 0; r.status == SPATSA_ENGINE_MORE; ++piece) {
    if (hostile != nullptr && hostile->flag()) {
      // Hostile arguments, without a trace buffer: refused unless chunk
      // and threads are >= 1 and trace_rows is 0, in which case the call
      // is a valid piece of its own.
      const int chunk = hostile->any_int(), threads_asked = hostile->integer(-2, 3);
      const int rows = hostile->flag() ? 0 : hostile->any_int();
      const bool valid = chunk >= 1 && threads_asked >= 1 && rows == 0;
      const int status = spatsa_engine_run(fit, chunk, threads_asked, nullptr, rows);
      spatsa_engine_info info;
      spatsa_engine_describe(fit, &info);
      if (!valid) {
        check(status == SPATSA_ENGINE_INVALID && info.accepted == accepted);
      } else {
        r.status = status;
        check(status >= SPATSA_ENGINE_RESTART_CAP);
        accepted = info.accepted;
        r.trace_complete = false;
        if (status < 0) break;
        continue;
      }
    }
    const int chunk = pieces[std::min(piece, pieces.size() - 1)];
    const int rows = std::min(chunk, s.niter - accepted);
    std::vector<double> buffer(static_cast<std::size_t>(rows) * width * s.chains, -7.0);
    r.status = spatsa_engine_run(fit, chunk, threads, buffer.data(), rows);
    check(r.status >= SPATSA_ENGINE_RESTART_CAP);
    if (r.status < 0) break;
    r.trace.insert(r.trace.end(), buffer.begin(), buffer.end());
    accepted += rows;
  }
  check(std::strlen(spatsa_engine_reason(fit)) < SPATSA_ENGINE_REASON_SIZE);
  r.theta.resize(static_cast<std::size_t>(width) * s.chains);
  for (int k = 0; k < s.chains; ++k) {
    int restarts = 0;
    std::vector<int> at(1000, -1);
    spatsa_engine_chain(fit, k, r.theta.data() + k * width, nullptr, &restarts, at.data(), 1000);
    check(restarts >= 0 && restarts <= 1000);
  }
  r.estimate.resize(width);
  r.averages.resize(static_cast<std::size_t>(width) * s.chains);
  r.se.resize(width);
  r.rhat.resize(width);
  spatsa_engine_estimate(fit, r.estimate.data());
  spatsa_engine_diagnostics(fit, r.averages.data(), r.se.data(), r.rhat.data());
  spatsa_engine_destroy(fit);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const bool within = in.byte() % 4 != 0;
  const int ncol = within ? in.integer(3, 5) : in.any_int();
  const int n = within ? in.integer(1, 24) : in.any_int();
  spatsa_engine_settings s{};
  s.scheme = within ? in.integer(0, 1) : in.any_int();
  s.m = within ? in.integer(1, std::min(n, kMaxSubsample)) : in.any_int();
  s.clusters = within ? in.integer(1, 4) : in.any_int();
  s.cluster_size = within && s.clusters > 0 ? std::max(1, s.m / s.clusters) : in.any_int();
  if (within && in.flag() && s.m % s.clusters == 0) s.cluster_size = s.m / s.clusters;
  // Within the limits t0, niter and chains still reach their int edges now
  // and then (count()); a run of more than kLongRun iterations is only
  // started, since a fit's cost is its iterations.
  s.t0 = within ? in.count(1, 5) : in.any_int();
  s.niter = within ? in.count(1, 12) : in.any_int();
  s.chains = within ? in.count(1, 4) : in.any_int();
  s.seed = in.bits64();

  // A table only as large as the limits allow (a refused call reads none).
  const bool plausible = ncol >= 3 && ncol <= 5 && n >= 1 && n <= 24;
  std::vector<double> table(plausible ? static_cast<std::size_t>(ncol) * n : 1, 0.0);
  const bool hostile_values = in.byte() % 8 == 0;
  for (double& v : table) v = hostile_values ? in.value() : in.moderate() / 8.0;

  int status = 99;
  char reason[SPATSA_ENGINE_REASON_SIZE + 8];
  std::memset(reason, 'x', sizeof reason);
  spatsa_engine* fit = plausible ? spatsa_engine_create(table.data(), ncol, n, &s, &status, reason,
                                                        SPATSA_ENGINE_REASON_SIZE)
                                 : nullptr;
  if (!plausible) return 0;
  check(std::memchr(reason, '\0', SPATSA_ENGINE_REASON_SIZE) != nullptr);
  check(reason[SPATSA_ENGINE_REASON_SIZE] == 'x');
  {
    // A fit that reads the table in place is made or refused alike.
    int status_in_place = 99;
    char reason_in_place[SPATSA_ENGINE_REASON_SIZE];
    spatsa_engine* other = spatsa_engine_create_in_place(table.data(), ncol, n, &s,
                                                         &status_in_place, reason_in_place,
                                                         SPATSA_ENGINE_REASON_SIZE);
    check((other == nullptr) == (fit == nullptr) && status_in_place == status);
    check(std::strcmp(reason_in_place, reason) == 0);
    spatsa_engine_destroy(other);
  }
  if (fit == nullptr) {
    check(status == SPATSA_ENGINE_INVALID || status == SPATSA_ENGINE_HEAP_REFUSED);
    check(reason[0] != '\0');
    return 0;
  }
  check(status == SPATSA_ENGINE_MORE && reason[0] == '\0');
  const int threads = in.count(1, 3);
  if (s.niter > kLongRun || s.chains > 8) {
    // A piece of a long run (or of many chains) on up to INT_MAX threads:
    // a documented status, the iterations it accepted, no more.
    const int chunk = in.integer(1, 6);
    const int st = spatsa_engine_run(fit, chunk, threads, nullptr, 0);
    spatsa_engine_info info;
    spatsa_engine_describe(fit, &info);
    if (threads < 1)
      check(st == SPATSA_ENGINE_INVALID && info.accepted == 0);
    else
      check((st == SPATSA_ENGINE_MORE && info.accepted == std::min(chunk, s.niter)) ||
            st == SPATSA_ENGINE_RESTART_CAP || st == SPATSA_ENGINE_DONE);
    spatsa_engine_destroy(fit);
    return 0;
  }
  spatsa_engine_destroy(fit);
  if (threads < 1) return 0;

  std::vector<int> pieces;
  for (int k = in.integer(1, 4); k > 0; --k) pieces.push_back(in.integer(1, 6));
  const Result one = run(table, ncol, n, s, {1 << 20}, 1, nullptr);
  const bool hostile = in.flag();
  const bool in_place = in.flag();
  const Result pieced =
      run(table, ncol, n, s, pieces, threads, hostile ? &in : nullptr, in_place);
  check(one.status == pieced.status);
  // Traces are laid out piece by piece: comparable when both ran in one.
  if (pieced.trace_complete && pieces.size() == 1 && pieces[0] >= s.niter)
    check(same_bits(one.trace, pieced.trace));
  check(same_bits(one.theta, pieced.theta));
  check(same_bits(one.estimate, pieced.estimate));
  check(same_bits(one.averages, pieced.averages));
  check(same_bits(one.se, pieced.se));
  check(same_bits(one.rhat, pieced.rhat));
  return 0;
}
