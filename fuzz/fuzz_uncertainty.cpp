// fuzz_uncertainty.cpp -- the standard-error and log-likelihood entries of
// spatsa_uncertainty.h on small tables with arbitrary data, schemes,
// estimates, schedules and counts.
//
// Every call returns one of the documented statuses.  A call that succeeds
// gives finite, symmetric blocks (the chains' block NaN exactly when it has
// fewer than two chains' estimates), the same to the bit on 1 thread, on 3
// and on a count from the input (up to INT_MAX), and a sandwich with a
// non-negative diagonal; the same job run in pieces of sizes from the
// input (up to INT_MAX) gives the same status and the same bits.  The
// log-likelihood entry likewise: a documented status, a finite value on
// success (the output untouched otherwise), the same for any thread count.
// t0, niter and average_first reach their int edges: the run's recursion
// costs at most 2^20 steps whatever niter.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spatsa_uncertainty.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;

namespace {

void fail_at(int line) {
  std::fprintf(stderr, "fuzz_uncertainty: check at line %d failed\n", line);
  std::abort();
}
#define check(ok) ((ok) ? (void)0 : fail_at(__LINE__))

bool documented(int status) {
  return status == SPATSA_UNCERTAINTY_OK || status == SPATSA_UNCERTAINTY_INVALID ||
         status == SPATSA_UNCERTAINTY_TOO_SMALL || status == SPATSA_UNCERTAINTY_NOT_POSITIVE ||
         status == SPATSA_UNCERTAINTY_HEAP;
}

struct Blocks {
  explicit Blocks(int d) : all(6 * static_cast<std::size_t>(d) * d, -7.0) {}
  std::vector<double> all;
  spatsa_uncertainty_result result(int d) {
    double* b = all.data();
    const std::size_t dd = static_cast<std::size_t>(d) * d;
    return {b, b + dd, b + 2 * dd, b + 3 * dd, b + 4 * dd, b + 5 * dd};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int ncol = in.integer(3, 5);
  const int n = in.integer(1, 30);
  const int d = ncol + 1;
  spatsa_subsample_scheme scheme;
  scheme.scheme = in.flag() ? SPATSA_SCHEME_CLUSTERS : SPATSA_SCHEME_UNIFORM;
  scheme.m = in.count(1, n);
  scheme.clusters = in.count(1, 4);
  scheme.cluster_size = in.flag() && scheme.clusters > 0 ? scheme.m / scheme.clusters
                                                         : in.count(1, 10);
  spatsa_run_schedule schedule;
  schedule.t0 = in.count(1, 50);
  schedule.niter = in.count(1, 300);
  schedule.average_first = in.count(0, 300);
  schedule.chains = in.integer(1, 5);
  const int subsamples = in.count(2, 6);
  const int pairs = in.count(1, 6);
  const int seed = in.any_int();
  const int neighbours = in.count(-1, 31);
  const int threads = in.count(1, 8);
  std::vector<int> pieces;
  for (int k = in.integer(1, 3); k > 0; --k) pieces.push_back(in.count(1, 6));

  const bool hostile = in.byte() % 8 == 0;
  std::vector<double> table(static_cast<std::size_t>(n) * ncol);
  for (double& v : table) v = hostile ? in.value() : in.moderate() / 8.0;
  std::vector<double> theta(static_cast<std::size_t>(d));
  for (int k = 0; k < d; ++k) theta[k] = hostile ? in.value() : in.moderate() / 64.0;
  const bool with_chains = in.flag();
  std::vector<double> chains(static_cast<std::size_t>(d) * schedule.chains);
  for (double& v : chains) v = in.moderate() / 64.0;

  Blocks one(d), three(d);
  spatsa_uncertainty_result r1 = one.result(d), r3 = three.result(d);
  const double* chain_estimates = with_chains ? chains.data() : nullptr;
  const int s1 = spatsa_uncertainty_table(table.data(), n, ncol, &scheme, theta.data(), &schedule,
                                          chain_estimates, subsamples, pairs, seed, 1, &r1);
  // A run of more than 2^20 iterations costs its recursion's closed steps
  // (a fraction of a second under the sanitizers): then only the one-thread
  // call and the job on the input's threads.
  const bool long_run = schedule.niter > (1 << 20);
  const int s3 = long_run ? s1
                          : spatsa_uncertainty_table(table.data(), n, ncol, &scheme, theta.data(),
                                                     &schedule, chain_estimates, subsamples,
                                                     pairs, seed, 3, &r3);
  if (long_run) three.all = one.all;
  check(documented(s1) && s1 == s3);
  if (threads != 1 && threads != 3 && !long_run) {
    Blocks many(d);
    spatsa_uncertainty_result rm = many.result(d);
    const int sm = spatsa_uncertainty_table(table.data(), n, ncol, &scheme, theta.data(),
                                            &schedule, chain_estimates, subsamples, pairs, seed,
                                            threads, &rm);
    check(threads < 1 ? sm == SPATSA_UNCERTAINTY_INVALID : sm == s1);
    if (sm == SPATSA_UNCERTAINTY_OK)
      check(std::memcmp(one.all.data(), many.all.data(), one.all.size() * sizeof(double)) == 0);
  }
  // The same in pieces.
  int created = 99;
  spatsa_uncertainty_job* job =
      spatsa_uncertainty_job_create(table.data(), n, ncol, &scheme, theta.data(), &schedule,
                                    chain_estimates, subsamples, pairs, seed, &created);
  check((job != nullptr) == (created == SPATSA_UNCERTAINTY_MORE));
  if (job == nullptr) {
    // The table entry fails the same way (or on the arguments the job
    // does not take); a heap refusal aside, which may come later.
    check(documented(created) && (created == s1 || s1 == SPATSA_UNCERTAINTY_HEAP));
  } else {
    int status = SPATSA_UNCERTAINTY_MORE, done = -1, previous = 0;
    for (std::size_t k = 0; status == SPATSA_UNCERTAINTY_MORE; ++k) {
      const int piece = pieces[std::min(k, pieces.size() - 1)];
      status = spatsa_uncertainty_job_run(job, piece, threads, &done);
      if (piece < 1 || threads < 1) {
        check(status == SPATSA_UNCERTAINTY_INVALID);
        break;
      }
      check(status == SPATSA_UNCERTAINTY_MORE ? done > previous : true);
      previous = done;
    }
    if (status != SPATSA_UNCERTAINTY_INVALID) {
      Blocks pieced(d);
      spatsa_uncertainty_result rp = pieced.result(d);
      const int finished = status == SPATSA_UNCERTAINTY_OK
                               ? spatsa_uncertainty_job_finish(job, &rp)
                               : status;
      check(finished == s1);
      if (finished == SPATSA_UNCERTAINTY_OK)
        check(std::memcmp(one.all.data(), pieced.all.data(),
                          one.all.size() * sizeof(double)) == 0);
    }
    spatsa_uncertainty_job_destroy(job);
  }
  if (s1 == SPATSA_UNCERTAINTY_OK) {
    check(std::memcmp(one.all.data(), three.all.data(), one.all.size() * sizeof(double)) == 0);
    const std::size_t dd = static_cast<std::size_t>(d) * d;
    const bool chain_block = with_chains && schedule.chains >= 2;
    for (int block = 0; block < 6; ++block) {
      const double* m = one.all.data() + block * dd;
      for (int a = 0; a < d; ++a)
        for (int b = 0; b < d; ++b) {
          const double v = m[a * d + b];
          if (block == 5 && !chain_block) {
            check(std::isnan(v));
            continue;
          }
          check(std::isfinite(v));
          check(v == m[b * d + a]);
        }
    }
    for (int a = 0; a < d; ++a) check(one.all[3 * dd + a * d + a] >= 0.0);
  }

  const double untouched = -12345.0;
  double v1 = untouched, v3 = untouched, vm = untouched;
  const int l1 = spatsa_log_likelihood_table(table.data(), n, ncol, theta.data(), neighbours, seed,
                                             1, &v1);
  const int l3 = spatsa_log_likelihood_table(table.data(), n, ncol, theta.data(), neighbours, seed,
                                             3, &v3);
  const int lm = spatsa_log_likelihood_table(table.data(), n, ncol, theta.data(), neighbours, seed,
                                             threads, &vm);
  check(documented(l1) && l1 == l3);
  check(threads < 1 ? lm == SPATSA_UNCERTAINTY_INVALID : lm == l1);
  if (l1 == SPATSA_UNCERTAINTY_OK) {
    check(std::isfinite(v1) && std::memcmp(&v1, &v3, sizeof v1) == 0);
    if (lm == SPATSA_UNCERTAINTY_OK) check(std::memcmp(&v1, &vm, sizeof v1) == 0);
  } else {
    check(v1 == untouched && v3 == untouched);
  }
  if (lm != SPATSA_UNCERTAINTY_OK) check(vm == untouched);
  return 0;
}
