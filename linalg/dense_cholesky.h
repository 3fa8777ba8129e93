// dense_cholesky.h -- internal: Cholesky factorisation and triangular
// solves on contiguous row-major blocks, for the entries that are free of
// the toolkit's fixed arithmetic order (engine, prediction, uncertainty).
//
// Storage: element (i, j) of an n x n matrix at a[i * ld + j], 0-based,
// ld >= n.  Only the lower triangle (j <= i) is read or written.  Every
// sum runs in a fixed order with four interleaved partial sums, so a
// result depends only on the inputs, never on the thread it runs on.
#ifndef SPATSA_LINALG_DENSE_CHOLESKY_H
#define SPATSA_LINALG_DENSE_CHOLESKY_H

namespace spatsa {

// Overwrites the lower triangle of the symmetric a with L, a = L L^T.
// Returns false when a pivot is not positive or not finite (a is then
// partly overwritten).
bool cholesky_factor(double* a, int n, int ld);

// b <- L^-1 b (forward substitution), b of length n.
void solve_lower(const double* L, int n, int ld, double* b);

// b <- L^-T b (back substitution with the transpose).
void solve_lower_transpose(const double* L, int n, int ld, double* b);

// B <- L^-1 B for the n x ncols row-major B (row stride ldb).
void solve_lower_many(const double* L, int n, int ld, double* B, int ncols,
                      int ldb);

// B <- L^-T B.
void solve_lower_transpose_many(const double* L, int n, int ld, double* B,
                                int ncols, int ldb);

// log det(L L^T) = 2 sum log L[i][i].
double cholesky_log_determinant(const double* L, int n, int ld);

// sum of x[i] y[i], i = 0..n-1, in four interleaved partial sums.
double dot(const double* x, const double* y, int n);

}  // namespace spatsa

#endif  // SPATSA_LINALG_DENSE_CHOLESKY_H
