// attempt_bench.cpp -- one attempt of the estimation (the subset draw, the
// subsample score with its inverse, the step and its tests) for m = 50 ..
// 400 sites out of 10000, the module's against the literal one.  Each
// iteration starts from the same parameter vector.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "arrays/offset_storage.h"
#include "bench/bench_support.h"
#include "estimation/estimation_internal.h"
#include "random/sampling.h"
#include "support/literal_estimation.h"

namespace {

constexpr int kSites = 10000;
constexpr int kColumns = 4;  // x, z, y, one covariate
const int kSubsamples[] = {50, 100, 200, 400};

// The site table and everything an attempt works in, for subsample size m.
class AttemptSetup {
 public:
  // The engine's seed is fixed, so two setups with the same m hold identical site tables and both
  // benchmarks work on the same data.
  explicit AttemptSetup(int m) {
    std::mt19937_64 engine(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    using spatsa::new_offset_matrix;
    using spatsa::new_offset_vector;
    w_.n = kSites;
    w_.ncol = kColumns;
    // Three of the four columns are x, z and y, and the intercept adds one coefficient, so p = 4 -
    // 3 + 1 = 2.
    w_.p = kColumns - 2;
    w_.m = m;
    w_.sites = new_offset_matrix<double>(1, kSites, 1, kColumns);
    for (int i = 1; i <= kSites; ++i) {
      w_.sites[i][1] = 100.0 * unit(engine);
      w_.sites[i][2] = 100.0 * unit(engine);
      w_.sites[i][4] = 2.0 * unit(engine) - 1.0;
      // Column 4 has to be filled first because y is built from it: with the covariate in [-1, 1)
      // and the noise in [0, 1), y falls between 0.5 and 2.5.
      w_.sites[i][3] = 1.0 + 0.5 * w_.sites[i][4] + unit(engine);
    }
    w_.sample = new_offset_vector<int>(1, m);
    w_.R = new_offset_matrix<double>(1, m, 1, m);
    w_.C = new_offset_matrix<double>(1, m, 1, m);
    w_.Cinv = new_offset_matrix<double>(1, m, 1, m);
    w_.D = new_offset_matrix<double>(1, m, 1, m);
    w_.dR = new_offset_matrix<double>(1, m, 1, m);
    w_.X = new_offset_matrix<double>(1, m, 1, w_.p);
    w_.e = new_offset_vector<double>(1, m);
    w_.alpha = new_offset_vector<double>(1, m);
    w_.g = new_offset_vector<double>(1, w_.p);
    // Room for the p coefficients plus the three log parameters of the covariance, 5 entries here.
    w_.step = new_offset_vector<double>(1, w_.p + 3);
    w_.score = new_offset_vector<double>(1, w_.p + 3);
    w_.inverse = spatsa::new_inverse_workspace(m);
    // Unlike the 1-based arrays above, this one starts at 0, and the destructor has to release it
    // with that same bound.
    w_.draw_scratch = new_offset_vector<int>(0, spatsa::sampling_scratch_last(m, kSites));
    beta_ = new_offset_vector<double>(1, w_.p);
    theta_.beta = beta_;
  }
  // Each lower bound must repeat the constructor's, since it is what turns a handle back into the
  // address malloc returned.
  ~AttemptSetup() {
    const int m = w_.m;
    spatsa::delete_offset_vector(w_.sample, 1);
    spatsa::delete_offset_matrix(w_.R, 1, m, 1);
    spatsa::delete_offset_matrix(w_.C, 1, m, 1);
    spatsa::delete_offset_matrix(w_.Cinv, 1, m, 1);
    spatsa::delete_offset_matrix(w_.D, 1, m, 1);
    spatsa::delete_offset_matrix(w_.dR, 1, m, 1);
    spatsa::delete_offset_matrix(w_.X, 1, m, 1);
    spatsa::delete_offset_vector(w_.e, 1);
    spatsa::delete_offset_vector(w_.alpha, 1);
    spatsa::delete_offset_vector(w_.g, 1);
    spatsa::delete_offset_vector(w_.step, 1);
    spatsa::delete_offset_vector(w_.score, 1);
    spatsa::delete_inverse_workspace(w_.inverse);
    spatsa::delete_offset_vector(w_.draw_scratch, 0);
    spatsa::delete_offset_vector(beta_, 1);
    spatsa::delete_offset_matrix(w_.sites, 1, kSites, 1);
  }
  // The setup owns its arrays through raw handles, so a copy would release them a second time.
  AttemptSetup(const AttemptSetup&) = delete;
  AttemptSetup& operator=(const AttemptSetup&) = delete;

  // The const covers the handles and sizes only; the arrays behind them stay writable through this
  // reference.
  const spatsa::EstimationWorkspace& work() const { return w_; }
  // The same start for every attempt: range 10, partial sill 1, nugget 0.1.
  spatsa::ParameterVector& fresh_theta() {
    // The coefficients are the ones the table's y was built with; they are written through beta_,
    // so a start vector handed out earlier is reset too.
    theta_.beta[1] = 1.0;
    theta_.beta[2] = 0.5;
    theta_.log_range = std::log(10.0);
    theta_.log_partial_sill = 0.0;
    theta_.log_nugget = std::log(0.1);
    return theta_;
  }

 private:
  spatsa::EstimationWorkspace w_;
  spatsa::ParameterVector theta_;
  double* beta_ = nullptr;
};

const spatsa::GainAndBound kSchedule{0.01, 100.0};

void BM_attempt_fast(benchmark::State& state) {
  AttemptSetup setup(static_cast<int>(state.range(0)));
  // Seeded once before the loop, not in it: whatever iterations take from rand() runs on along one
  // sequence, which starts at the same point in both benchmarks.
  std::srand(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(spatsa::attempt(setup.work(), setup.fresh_theta(), kSchedule, 0));
    benchmark::ClobberMemory();
  }
}

void BM_attempt_literal(benchmark::State& state) {
  AttemptSetup setup(static_cast<int>(state.range(0)));
  std::srand(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(spatsa_literal::literal_attempt(setup.work(), setup.fresh_theta(), kSchedule, 0));
    benchmark::ClobberMemory();
  }
}

void subsamples(benchmark::internal::Benchmark* b) {
  for (int m : kSubsamples) b->Arg(m);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_attempt_literal)->Apply(subsamples);
BENCHMARK(BM_attempt_fast)->Apply(subsamples);

bool register_ratios() {
  for (int m : kSubsamples) {
    const std::string arg = "/" + std::to_string(m);
    // The names must match the registered ones exactly, such as BM_attempt_fast/200, or the
    // closing table drops the row. Only m = 200 has a target text, so the bound of 5 gives no
    // verdict for the other sizes.
    spatsa_bench::add_ratio({"KVTc attempt", "m=" + std::to_string(m), "BM_attempt_literal" + arg,
                             "BM_attempt_fast" + arg, "literal / fast", m == 200 ? ">= 5" : "", 5.0, true});
  }
  return true;
}
// Initialising this constant runs the registration before main, ahead of the table being printed.
const bool registered = register_ratios();

}  // namespace
