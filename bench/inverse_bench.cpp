// inverse_bench.cpp -- matrix_inverse against the literal algorithm and
// against OpenBLAS's dgetrf + dgetri, on the covariance-plus-nugget
// matrices the estimation inverts.  Every variant copies its input first
// (each destroys it), so the copy costs the same in all of them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "spatsa_linalg.h"
#include "support/literal_linalg.h"

#ifdef SPATSA_BENCH_OPENBLAS
extern "C" {
// Fortran calling convention: every argument goes by pointer and matrices are column-major.
// dgetrf_ overwrites a with its LU factors and fills ipiv, and dgetri_ needs both to form the
// inverse in place.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
void openblas_set_num_threads(int threads);
}
#endif

namespace {

using spatsa_test::DMatrix;

// Copies row by row through the 1-based indexing; the target must have at least the source's rows
// and columns.
void copy_into(const DMatrix& from, DMatrix& to) {
  for (int i = 1; i <= from.rows(); ++i) std::memcpy(&to[i][1], &from[i][1], sizeof(double) * from.cols());
}

void BM_inverse_fast(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  // Order and seed fix the matrix, so all variants invert the same one at a given m.
  const DMatrix input = spatsa_bench::covariance_matrix(m, 1);
  DMatrix a(m, m), inv(m, m);
  for (auto _ : state) {
    copy_into(input, a);
    benchmark::DoNotOptimize(matrix_inverse(a, inv, m));
    benchmark::ClobberMemory();
  }
}

void BM_inverse_literal(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const DMatrix input = spatsa_bench::covariance_matrix(m, 1);
  DMatrix a(m, m), inv(m, m);
  for (auto _ : state) {
    copy_into(input, a);
    benchmark::DoNotOptimize(spatsa_literal::literal_matrix_inverse(a, inv, m));
    benchmark::ClobberMemory();
  }
}

#ifdef SPATSA_BENCH_OPENBLAS
void BM_inverse_openblas(benchmark::State& state) {
  // Held to one thread so that the time does not depend on how many cores OpenBLAS would otherwise
  // use.
  openblas_set_num_threads(1);
  const int m = static_cast<int>(state.range(0));
  const DMatrix input = spatsa_bench::covariance_matrix(m, 1);
  std::vector<double> a(static_cast<std::size_t>(m) * m);
  std::vector<int> ipiv(m);
  // dgetri_ accepts a workspace of m doubles but works in blocks when given more; 64 * m leaves
  // room for blocks of up to 64 columns, 12800 doubles at m = 200.
  const int lwork = 64 * m;
  std::vector<double> work(lwork);
  for (auto _ : state) {
    // The matrix is symmetric, so its rows are its columns.
    for (int i = 0; i < m; ++i) std::memcpy(&a[static_cast<std::size_t>(i) * m], &input[i + 1][1], sizeof(double) * m);
    int info = 0;
    dgetrf_(&m, &m, a.data(), &m, ipiv.data(), &info);
    dgetri_(&m, a.data(), &m, ipiv.data(), work.data(), &lwork, &info);
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
}
#endif

const int kOrders[] = {50, 100, 200, 400, 800};

void orders(benchmark::internal::Benchmark* b) {
  for (int m : kOrders) b->Arg(m);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_inverse_literal)->Apply(orders);
BENCHMARK(BM_inverse_fast)->Apply(orders);
#ifdef SPATSA_BENCH_OPENBLAS
BENCHMARK(BM_inverse_openblas)->Apply(orders);
#endif

// Adds two groups of rows in the order they are to be printed. In a build without OpenBLAS the
// second group finds no median for its denominator and is left out of the table.
bool register_ratios() {
  for (int m : kOrders) {
    const std::string arg = "/" + std::to_string(m);
    const std::string label = "m=" + std::to_string(m);
    spatsa_bench::add_ratio({"matrix_inverse", label, "BM_inverse_literal" + arg, "BM_inverse_fast" + arg,
                             "literal / fast", m == 200 ? ">= 8" : "", 8.0, true});
  }
  for (int m : kOrders) {
    const std::string arg = "/" + std::to_string(m);
    const std::string label = "m=" + std::to_string(m);
    // Orders 50, 100 and 200 must reach a ratio of at most 1 and order 800 at most 1.5; order 400
    // is printed without a verdict because its target text is empty.
    const bool checked = m <= 200 || m == 800;
    spatsa_bench::add_ratio({"matrix_inverse", label, "BM_inverse_fast" + arg, "BM_inverse_openblas" + arg,
                             "fast / openblas", checked ? (m <= 200 ? "<= 1" : "<= 1.5") : "",
                             m <= 200 ? 1.0 : 1.5, false});
  }
  return true;
}
const bool registered = register_ratios();

}  // namespace
