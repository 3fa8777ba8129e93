// kernels.cpp -- trace, elementwise sum, matrix and matrix-vector products,
// the bilinear form x^T A y, and copies, over unit-offset storage.
//
// Each loop runs from 1 up to its count (a count <= 0 runs nothing), every
// sum starts at 0.0 and takes its terms in ascending index order, and each
// routine touches exactly the index ranges it names.  The products write
// their running sum into the result after every term, as the sequential
// algorithm does; faster versions must match these results bit for bit.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_linalg.h"

extern "C" {

double matrix_trace(double** a, int n) noexcept {
  double total = 0.0;
  for (int i = 1; i <= n; ++i) total += a[i][i];
  return total;
}

int matrix_sum(double** a, double** b, double** c, int nrow, int ncol) noexcept {
  // Each element is read before the one at its position is written, so c
  // may be a or b.
  for (int i = 1; i <= nrow; ++i)
    for (int j = 1; j <= ncol; ++j) c[i][j] = a[i][j] + b[i][j];
  return 0;
}

int matrix_multiply(double** a, double** b, double** c, int nrow, int nmid,
                    int ncol) noexcept {
  // c[i][j] is written while row i of a and column j of b are still read:
  // c must share no storage with a or b.
  for (int i = 1; i <= nrow; ++i) {
    for (int j = 1; j <= ncol; ++j) {
      c[i][j] = 0.0;
      double s = 0.0;
      for (int k = 1; k <= nmid; ++k) {
        s += a[i][k] * b[k][j];
        c[i][j] = s;
      }
    }
  }
  return 0;
}

int matrix_vector_prod(double** a, double* x, double* y, int nrow,
                       int ncol) noexcept {
  // y must share no storage with x.
  for (int i = 1; i <= nrow; ++i) {
    y[i] = 0.0;
    double s = 0.0;
    for (int j = 1; j <= ncol; ++j) {
      s += a[i][j] * x[j];
      y[i] = s;
    }
  }
  return 0;
}

double vector_matrix_vector(double* x, double** a, double* y, int nrow,
                            int ncol) noexcept {
  // One accumulator; each term is (a[i][j] * x[i]) * y[j] in that grouping.
  double total = 0.0;
  for (int i = 1; i <= nrow; ++i)
    for (int j = 1; j <= ncol; ++j) total += (a[i][j] * x[i]) * y[j];
  return total;
}

void copy_vector(double* src, double* dst, int n) noexcept {
  for (int i = 1; i <= n; ++i) dst[i] = src[i];
}

void copy_matrix(double** src, double** dst, int nrow, int ncol) noexcept {
  for (int i = 1; i <= nrow; ++i)
    for (int j = 1; j <= ncol; ++j) dst[i][j] = src[i][j];
}

}  // extern "C"
