// sampling_bench.cpp -- subset_sample of m = 100 sites out of n = 10^3 ..
// 10^7: the module's routine (whose cost must not grow with n) against the
// pool algorithm it replaced.  The integers come from the C library's rand.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "spatsa_random.h"
#include "support/literal_sampling.h"

namespace {

// Each benchmark seeds rand once before its timed loop and reuses one buffer, so both routines
// start from the same random state and allocation stays untimed. The two run over the same
// populations, and the ratio rows find their results by name: a function name, a slash and the
// argument, as in BM_subset_fast/1000. Renaming a benchmark or changing its arguments therefore
// means changing those strings too.
constexpr int kSample = 100;
const int kPopulations[] = {1000, 10000, 100000, 1000000, 10000000};

void BM_subset_fast(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<int> sample(kSample + 1);
  std::srand(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(subset_sample(sample.data(), kSample, n));
    // DoNotOptimize keeps only the returned value alive; this makes the writes into the buffer
    // count as observed as well.
    benchmark::ClobberMemory();
  }
}

void BM_subset_pool(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<int> sample(kSample + 1);
  std::srand(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(spatsa_literal::literal_subset_sample(sample.data(), kSample, n));
    benchmark::ClobberMemory();
  }
}

void populations(benchmark::internal::Benchmark* b) {
  for (int n : kPopulations) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_subset_pool)->Apply(populations);
BENCHMARK(BM_subset_fast)->Apply(populations);

bool register_ratios() {
  for (int n : kPopulations) {
    const std::string label = "m=100 n=" + std::to_string(n);
    // The row for n = 1000 divides a result by itself, giving 1; only n = 10000000 carries target
    // text.
    spatsa_bench::add_ratio({"subset_sample", label, "BM_subset_fast/" + std::to_string(n), "BM_subset_fast/1000",
                             "fast(n) / fast(n=1000)", n == 10000000 ? "<= 1.5" : "", 1.5, false});
  }
  for (int n : kPopulations) {
    const std::string label = "m=100 n=" + std::to_string(n);
    spatsa_bench::add_ratio({"subset_sample", label, "BM_subset_pool/" + std::to_string(n),
                             "BM_subset_fast/" + std::to_string(n), "pool / fast", "", 0.0, true});
  }
  return true;
}
const bool registered = register_ratios();

}  // namespace
