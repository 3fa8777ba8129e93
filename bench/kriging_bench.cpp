// kriging_bench.cpp -- the linear algebra of one local prediction: the
// Cholesky factor of a k x k covariance-plus-nugget matrix and two forward
// solves, by the module's row-major kernels (linalg/dense_cholesky.h, what
// spatsa_predict uses) against OpenBLAS's dpotrf + two dtrsv, for the
// neighbour counts of local kriging.  Both copy their input first.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "linalg/dense_cholesky.h"

#ifdef SPATSA_BENCH_OPENBLAS
extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n,
            const double* a, const int* lda, double* x, const int* incx);
void openblas_set_num_threads(int threads);
}
#endif

namespace {

// The matrix row by row (symmetric, so also column by column), and two
// right-hand sides.
struct System {
  std::vector<double> matrix, first, second;
  explicit System(int k) : matrix(static_cast<std::size_t>(k) * k), first(k), second(k) {
    const spatsa_test::DMatrix c = spatsa_bench::covariance_matrix(k, 3);
    for (int i = 0; i < k; ++i) {
      std::memcpy(&matrix[static_cast<std::size_t>(i) * k], &c[i + 1][1], sizeof(double) * k);
      first[i] = c[i + 1][1];
      second[i] = 1.0;
    }
  }
};

void BM_kriging_system_module(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const System input(k);
  System work(k);
  for (auto _ : state) {
    work = input;
    benchmark::DoNotOptimize(spatsa::cholesky_factor(work.matrix.data(), k, k));
    spatsa::solve_lower(work.matrix.data(), k, k, work.first.data());
    spatsa::solve_lower(work.matrix.data(), k, k, work.second.data());
    benchmark::ClobberMemory();
  }
}

#ifdef SPATSA_BENCH_OPENBLAS
void BM_kriging_system_openblas(benchmark::State& state) {
  openblas_set_num_threads(1);
  const int k = static_cast<int>(state.range(0));
  const System input(k);
  System work(k);
  const int one = 1;
  for (auto _ : state) {
    work = input;
    int info = 0;
    // Row-major lower = column-major upper: factor U^T U, then U^T solves.
    dpotrf_("U", &k, work.matrix.data(), &k, &info);
    dtrsv_("U", "T", "N", &k, work.matrix.data(), &k, work.first.data(), &one);
    dtrsv_("U", "T", "N", &k, work.matrix.data(), &k, work.second.data(), &one);
    benchmark::DoNotOptimize(info);
    benchmark::ClobberMemory();
  }
}
#endif

const int kNeighbours[] = {20, 50, 100};

void neighbour_counts(benchmark::internal::Benchmark* b) {
  for (int k : kNeighbours) b->Arg(k);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_kriging_system_module)->Apply(neighbour_counts);
#ifdef SPATSA_BENCH_OPENBLAS
BENCHMARK(BM_kriging_system_openblas)->Apply(neighbour_counts);

bool register_ratios() {
  for (int k : kNeighbours) {
    const std::string arg = "/" + std::to_string(k);
    spatsa_bench::add_ratio({"kriging_system", "k=" + std::to_string(k),
                             "BM_kriging_system_module" + arg,
                             "BM_kriging_system_openblas" + arg, "module / openblas",
                             "", 0.0, false});
  }
  return true;
}
const bool registered = register_ratios();
#endif

}  // namespace
