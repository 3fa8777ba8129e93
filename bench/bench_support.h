// bench_support.h -- what the benchmark files share: the ratio table that
// the main program prints after the run, and input builders.
#ifndef SPATSA_BENCH_SUPPORT_H
#define SPATSA_BENCH_SUPPORT_H

#include <string>
#include <vector>

#include "support/offset_arrays.h"

namespace spatsa_bench {

// One line of the closing table: the ratio of two benchmarks' median times
// (numerator / denominator, by their full names), with the target that
// applies, if any.
struct RatioRow {
  std::string section;      // e.g. "matrix_inverse"
  std::string label;        // e.g. "m=200"
  std::string numerator;    // benchmark name
  std::string denominator;  // benchmark name
  std::string meaning;      // e.g. "literal / fast"
  std::string target;       // e.g. ">= 8", "" for none
  double bound;             // the target's number (0 for none)
  bool at_least;            // target is ratio >= bound (else <= bound)
};

// Rows are registered by the benchmark files at start-up.
std::vector<RatioRow>& ratio_rows();
bool add_ratio(RatioRow row);

// sigma2 exp(-d / phi) + tau2 I for m sites on a 10 x 10 square: the
// matrices the estimation inverts.
spatsa_test::DMatrix covariance_matrix(int m, unsigned seed);

}  // namespace spatsa_bench

#endif  // SPATSA_BENCH_SUPPORT_H
