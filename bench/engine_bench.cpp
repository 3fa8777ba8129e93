// engine_bench.cpp -- the fitting engine: one attempt at m = 100 beside
// KVTc_run's, 4 chains on 4 threads against 1 chain, the fit's per-iteration
// cost at 10^7 sites against 10^3 (neighbour queries per iteration, no
// stored lists), and a fit's setup (table copy, tree) at 10^6 and 10^7
// sites.  The memory of a fit at 10^7 sites is printed against its table.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "spatsa_engine.h"
#include "spatsa_estimation.h"

namespace {

constexpr int kColumns = 4;  // x, z, y, one covariate

// Column-major table of n sites uniform on a square of side 100 (built
// once per size and kept).
const std::vector<double>& table(int n) {
  static std::vector<std::pair<int, std::vector<double>>> made;
  for (const auto& t : made)
    if (t.first == n) return t.second;
  std::mt19937_64 engine(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> data(static_cast<std::size_t>(n) * kColumns);
  const std::size_t rows = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < rows; ++i) {
    data[i] = 100.0 * unit(engine);
    data[i + rows] = 100.0 * unit(engine);
    data[i + 3 * rows] = 2.0 * unit(engine) - 1.0;
    data[i + 2 * rows] = 1.0 + 0.5 * data[i + 3 * rows] + unit(engine);
  }
  made.emplace_back(n, std::move(data));
  return made.back().second;
}

spatsa_engine_settings settings(int scheme, int chains, int niter) {
  spatsa_engine_settings s{};
  s.scheme = scheme;
  s.m = 100;
  s.clusters = 5;
  s.cluster_size = 20;
  s.t0 = 100;
  s.niter = niter;
  s.chains = chains;
  s.seed = 1;
  return s;
}

spatsa_engine* create(int n, const spatsa_engine_settings& s) {
  const std::vector<double>& data = table(n);
  return spatsa_engine_create(data.data(), kColumns, n, &s, nullptr, nullptr, 0);
}

// Iterations of a fit at one chain: `state.range(0)` sites, scheme
// state.range(1); timed per iteration (a long run, created untimed).
void BM_engine_iterations(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int scheme = static_cast<int>(state.range(1));
  spatsa_engine* fit = create(n, settings(scheme, 1, 1 << 30));
  for (auto _ : state) benchmark::DoNotOptimize(spatsa_engine_run(fit, 50, 1, nullptr, 0));
  state.SetItemsProcessed(state.iterations() * 50);
  spatsa_engine_destroy(fit);
}

// KVTc_run's iterations at m = 100 of 10^4 sites, 50 a call, continued.
void BM_design_iterations(benchmark::State& state) {
  const int n = 10000;
  std::vector<double> data = table(n);
  int ncol = kColumns, rows = n, m = 100, t0 = 100, niter = 1 << 30, seed = 1;
  int chunk = 50, accepted = 0, restarts = 0, trace_rows = 0, restart_len = 0,
      status = 0;
  double theta[5], estimate[5];
  for (auto _ : state) {
    KVTc_run(data.data(), &ncol, &rows, &m, &t0, &niter, &seed, &chunk, theta,
             &accepted, &restarts, estimate, nullptr, &trace_rows, nullptr,
             &restart_len, &status);
    benchmark::DoNotOptimize(status);
  }
}

// The bench runs pinned to one core; the chain comparison widens the
// calling thread's affinity to four cores (the pinned one and the three
// below it) for both of its cases, and restores it afterwards.
class FourCores {
 public:
  FourCores() {
    ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (!ok_) return;
    int pinned = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &saved_)) pinned = c;
    cpu_set_t wide;
    CPU_ZERO(&wide);
    for (int c = pinned; c >= 0 && c > pinned - 4; --c) CPU_SET(c, &wide);
    sched_setaffinity(0, sizeof wide, &wide);
  }
  ~FourCores() {
    if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
  }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

// 200 iterations of `chains` chains on `threads` threads, the fit made
// untimed before each repetition.
void BM_engine_chains(benchmark::State& state) {
  const int chains = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  FourCores cores;
  for (auto _ : state) {
    state.PauseTiming();
    spatsa_engine* fit = create(10000, settings(SPATSA_SCHEME_CLUSTERS, chains, 200));
    state.ResumeTiming();
    benchmark::DoNotOptimize(spatsa_engine_run(fit, 200, threads, nullptr, 0));
    state.PauseTiming();
    spatsa_engine_destroy(fit);
    state.ResumeTiming();
  }
}

// Creating a fit (the table's copy, the tree, one chain's workspace).
void BM_engine_setup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  table(n);
  for (auto _ : state) {
    spatsa_engine* fit = create(n, settings(SPATSA_SCHEME_CLUSTERS, 1, 100));
    benchmark::DoNotOptimize(fit);
    spatsa_engine_destroy(fit);
  }
}

BENCHMARK(BM_engine_iterations)
    ->Args({1000, SPATSA_SCHEME_CLUSTERS})
    ->Args({10000000, SPATSA_SCHEME_CLUSTERS})
    ->Args({1000, SPATSA_SCHEME_UNIFORM})
    ->Args({10000000, SPATSA_SCHEME_UNIFORM})
    ->Args({10000, SPATSA_SCHEME_UNIFORM})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_design_iterations)->Unit(benchmark::kMillisecond);
// Real time: the chains run on threads of their own.
BENCHMARK(BM_engine_chains)->Args({1, 1})->Args({4, 4})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_engine_setup)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The memory of a fit at 10^7 sites against its table, printed once at
// start-up (not a timing: it goes beside the table of ratios).
bool report_memory() {
  const int n = 10000000;
  spatsa_engine* fit = create(n, settings(SPATSA_SCHEME_CLUSTERS, 4, 100));
  spatsa_engine_info info;
  spatsa_engine_describe(fit, &info);
  const double table_bytes = 8.0 * n * kColumns;
  const double total = info.site_bytes + info.neighbour_bytes + info.workspace_bytes;
  std::printf("engine memory at n = 10^7, 4 chains: sites %.0f MB, tree %.0f MB, "
              "workspaces %.1f MB; %.2f x the table's %.0f MB (target <= 2: %s)\n"
              "  (stored lists of the 19 nearest neighbours would add %.0f MB, "
              "%.2f x the table on their own: queried per iteration instead)\n",
              info.site_bytes / 1e6, info.neighbour_bytes / 1e6, info.workspace_bytes / 1e6,
              total / table_bytes, table_bytes / 1e6, total / table_bytes <= 2.0 ? "met" : "NOT MET",
              4.0 * 19 * n / 1e6, 4.0 * 19 * n / table_bytes);
  spatsa_engine_destroy(fit);
  return true;
}
const bool memory_reported = report_memory();

bool register_ratios() {
  using spatsa_bench::add_ratio;
  add_ratio({"engine attempt", "m=100", "BM_design_iterations",
             "BM_engine_iterations/10000/0", "KVTc_run / engine (50 its)", "", 0.0, true});
  add_ratio({"engine attempt", "clusters", "BM_engine_iterations/10000000/1",
             "BM_engine_iterations/1000/1", "10^7 / 10^3 sites", "<= 1.5", 1.5, false});
  add_ratio({"engine attempt", "uniform", "BM_engine_iterations/10000000/0",
             "BM_engine_iterations/1000/0", "10^7 / 10^3 sites", "<= 1.5", 1.5, false});
  add_ratio({"engine chains", "4 on 4", "BM_engine_chains/4/4/real_time",
             "BM_engine_chains/1/1/real_time", "4 chains / 1 chain", "<= 1.3", 1.3, false});
  add_ratio({"engine setup", "10^7/10^6", "BM_engine_setup/10000000/iterations:1",
             "BM_engine_setup/1000000/iterations:1", "setup 10^7 / 10^6", "", 0.0, true});
  return true;
}
const bool registered = register_ratios();

}  // namespace
