// dense_cholesky.cpp -- row-oriented (Cholesky-Banachiewicz) factorisation
// and triangular solves on row-major blocks.  Row i of L is formed from
// dot products of rows i and j of L, which lie contiguous in memory; the
// dot products keep four partial sums, combined as (s0 + s1) + (s2 + s3),
// then the tail in order: fixed, so the same on every thread.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>

#include "linalg/dense_cholesky.h"

namespace spatsa {

double dot(const double* x, const double* y, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += x[i] * y[i];
    s1 += x[i + 1] * y[i + 1];
    s2 += x[i + 2] * y[i + 2];
    s3 += x[i + 3] * y[i + 3];
  }
  double sum = (s0 + s1) + (s2 + s3);
  for (; i < n; ++i) sum += x[i] * y[i];
  return sum;
}

bool cholesky_factor(double* a, int n, int ld) {
  const std::size_t stride = static_cast<std::size_t>(ld);
  for (int i = 0; i < n; ++i) {
    double* const row_i = a + static_cast<std::size_t>(i) * stride;
    for (int j = 0; j < i; ++j) {
      const double* const row_j = a + static_cast<std::size_t>(j) * stride;
      row_i[j] = (row_i[j] - dot(row_i, row_j, j)) / row_j[j];
    }
    const double pivot = row_i[i] - dot(row_i, row_i, i);
    if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;
    row_i[i] = std::sqrt(pivot);
  }
  return true;
}

void solve_lower(const double* L, int n, int ld, double* b) {
  const std::size_t stride = static_cast<std::size_t>(ld);
  for (int i = 0; i < n; ++i) {
    const double* const row = L + static_cast<std::size_t>(i) * stride;
    b[i] = (b[i] - dot(row, b, i)) / row[i];
  }
}

void solve_lower_transpose(const double* L, int n, int ld, double* b) {
  // Column i of L^T is row i of L: once x[i] is known, its multiples are
  // taken off the entries above it, row by row.
  const std::size_t stride = static_cast<std::size_t>(ld);
  for (int i = n - 1; i >= 0; --i) {
    const double* const row = L + static_cast<std::size_t>(i) * stride;
    const double x = b[i] / row[i];
    b[i] = x;
    for (int k = 0; k < i; ++k) b[k] -= row[k] * x;
  }
}

void solve_lower_many(const double* L, int n, int ld, double* B, int ncols,
                      int ldb) {
  const std::size_t stride = static_cast<std::size_t>(ld);
  const std::size_t bstride = static_cast<std::size_t>(ldb);
  for (int i = 0; i < n; ++i) {
    const double* const row = L + static_cast<std::size_t>(i) * stride;
    double* const bi = B + static_cast<std::size_t>(i) * bstride;
    // Row i of B less the multiples of the rows above it, each term
    // subtracted in ascending k (the same order for every column).
    for (int k = 0; k < i; ++k) {
      const double l = row[k];
      const double* const bk = B + static_cast<std::size_t>(k) * bstride;
      for (int c = 0; c < ncols; ++c) bi[c] -= l * bk[c];
    }
    const double d = row[i];
    for (int c = 0; c < ncols; ++c) bi[c] /= d;
  }
}

void solve_lower_transpose_many(const double* L, int n, int ld, double* B,
                                int ncols, int ldb) {
  const std::size_t stride = static_cast<std::size_t>(ld);
  const std::size_t bstride = static_cast<std::size_t>(ldb);
  for (int i = n - 1; i >= 0; --i) {
    const double* const row = L + static_cast<std::size_t>(i) * stride;
    double* const bi = B + static_cast<std::size_t>(i) * bstride;
    const double d = row[i];
    for (int c = 0; c < ncols; ++c) bi[c] /= d;
    for (int k = 0; k < i; ++k) {
      const double l = row[k];
      double* const bk = B + static_cast<std::size_t>(k) * bstride;
      for (int c = 0; c < ncols; ++c) bk[c] -= l * bi[c];
    }
  }
}

double cholesky_log_determinant(const double* L, int n, int ld) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i)
    sum += std::log(L[static_cast<std::size_t>(i) * static_cast<std::size_t>(ld) + i]);
  return 2.0 * sum;
}

}  // namespace spatsa
