// job_pieces.h -- the variance tests' result blocks and a job run in
// pieces, shared by the exponential's and the models' job tests.
#ifndef SPATSA_TESTS_UNCERTAINTY_JOB_PIECES_H
#define SPATSA_TESTS_UNCERTAINTY_JOB_PIECES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "spatsa_uncertainty.h"

namespace spatsa_test {

// Every block of a result, each d x d, filled with `fill` (a value no
// block can hold shows what an entry left unwritten).
struct Blocks {
  explicit Blocks(int d, double fill = 0.0)
      : H(d * d, fill), V(d * d, fill), J(d * d, fill), S(d * d, fill), R(d * d, fill),
        C(d * d, fill) {}
  spatsa_uncertainty_result result() {
    return {H.data(), V.data(), J.data(), S.data(), R.data(), C.data()};
  }
  std::vector<double> H, V, J, S, R, C;
};

struct PiecesRun {
  int calls = 0;
  int last = SPATSA_UNCERTAINTY_MORE;
};

// Runs the job to its end in pieces of `piece` draws on `threads`
// threads, checking after each call that the count done is every draw of
// the pieces so far.
inline PiecesRun run_in_pieces(spatsa_uncertainty_job* job, int piece, int threads, int draws) {
  PiecesRun run;
  int done = 0;
  while (run.last == SPATSA_UNCERTAINTY_MORE) {
    run.last = spatsa_uncertainty_job_run(job, piece, threads, &done);
    ++run.calls;
    EXPECT_EQ(done, std::min(draws, run.calls * piece));
  }
  return run;
}

}  // namespace spatsa_test

#endif
