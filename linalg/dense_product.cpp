// dense_product.cpp -- products through the ordered kernels' tiled
// subtraction, the symmetric inverse from a Cholesky factor, and the
// cyclic Jacobi eigendecomposition (Golub and Van Loan, Algorithm 8.5.3,
// with the rotation of Rutishauser's formulation).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "linalg/dense_cholesky.h"
#include "linalg/dense_product.h"
#include "linalg/ordered_kernels.h"

namespace spatsa {

std::size_t product_pack_doubles(int largest) { return gemm_pack_doubles(largest); }

void multiply(int m, int n, int k, const double* a, int lda, const double* b,
              int ldb, double* c, int ldc, double* pack) {
  // c = 0 - a b term by term, then negated: a running difference from 0
  // is, to the bit, the negated running sum, so every element is the
  // ascending sum of its rounded products.
  for (int i = 0; i < m; ++i) {
    double* const row = c + static_cast<std::ptrdiff_t>(i) * ldc;
    for (int j = 0; j < n; ++j) row[j] = 0.0;
  }
  selected_kernels().gemm_sub(m, n, k, a, lda, b, ldb, false, c, ldc, pack);
  for (int i = 0; i < m; ++i) {
    double* const row = c + static_cast<std::ptrdiff_t>(i) * ldc;
    for (int j = 0; j < n; ++j) row[j] = -row[j];
  }
}

std::size_t positive_inverse_doubles(int n) {
  const std::size_t ln = static_cast<std::size_t>(n > 0 ? n : 1);
  return 3 * ln * ln + back_strip_doubles(n) + product_pack_doubles(n);
}

bool symmetric_positive_inverse(const double* a, int n, int lda, double* work,
                                double* inv, int ldinv, double* log_det) {
  const std::size_t ln = static_cast<std::size_t>(n);
  double* const L = work;
  double* const U = L + ln * ln;
  double* const X = U + ln * ln;
  double* const strip = X + ln * ln;
  double* const pack = strip + back_strip_doubles(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) L[i * ln + j] = a[static_cast<std::ptrdiff_t>(i) * lda + j];
  if (!cholesky_factor(L, n, n)) return false;
  if (log_det != nullptr) *log_det = cholesky_log_determinant(L, n, n);
  // U = L^T and X = I, then X <- U^-1 (upper triangular; below its
  // diagonal the substitution leaves exact zeros).
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      U[i * ln + j] = j >= i ? L[j * ln + i] : 0.0;
      X[i * ln + j] = i == j ? 1.0 : 0.0;
    }
  selected_kernels().back_substitute(n, U, n, X, n, n, strip);
  // a^-1 = U^-1 U^-T; U's storage takes U^-T.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) U[i * ln + j] = X[j * ln + i];
  multiply(n, n, n, X, n, U, n, inv, ldinv, pack);
  // Symmetric up to rounding; the lower triangle is mirrored.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j)
      inv[static_cast<std::ptrdiff_t>(j) * ldinv + i] = inv[static_cast<std::ptrdiff_t>(i) * ldinv + j];
  return true;
}

void congruence(const double* Q, const double* A, int n, bool transposed, double* out) {
  const std::size_t ln = static_cast<std::size_t>(n);
  auto q = [&](int i, int j) { return transposed ? Q[j * ln + i] : Q[i * ln + j]; };
  std::vector<double> T(ln * ln);
  for (int a = 0; a < n; ++a)  // T = Q A
    for (int b = 0; b < n; ++b) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += q(a, k) * A[k * ln + b];
      T[a * ln + b] = sum;
    }
  for (int a = 0; a < n; ++a)  // out = T Q^T
    for (int b = 0; b < n; ++b) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += T[a * ln + k] * q(b, k);
      out[a * ln + b] = sum;
    }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < a; ++b)
      out[a * ln + b] = out[b * ln + a] = 0.5 * (out[a * ln + b] + out[b * ln + a]);
}

bool symmetric_eigen(const double* a, int n, double* values, double* vectors) {
  const std::size_t ln = static_cast<std::size_t>(n);
  std::vector<double> w(a, a + ln * ln);
  for (double v : w)
    if (!std::isfinite(v)) return false;
  for (std::size_t i = 0; i < ln * ln; ++i) vectors[i] = 0.0;
  for (int i = 0; i < n; ++i) vectors[i * ln + i] = 1.0;

  constexpr int kMaxSweeps = 100;
  bool converged = n <= 1;
  for (int sweep = 0; sweep < kMaxSweeps && !converged; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (int i = 0; i < n; ++i) {
      diag += w[i * ln + i] * w[i * ln + i];
      for (int j = i + 1; j < n; ++j) off += w[i * ln + j] * w[i * ln + j];
    }
    if (off <= 1e-32 * diag || off == 0.0) {
      converged = true;
      break;
    }
    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        const double apq = w[p * ln + q];
        if (apq == 0.0) continue;
        // The rotation that zeroes (p, q): t = tan of its angle, the
        // smaller root of t^2 + 2 theta t - 1 = 0.
        const double theta = (w[q * ln + q] - w[p * ln + p]) / (2.0 * apq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                         (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < n; ++k) {  // columns p and q
          const double akp = w[k * ln + p], akq = w[k * ln + q];
          w[k * ln + p] = c * akp - s * akq;
          w[k * ln + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {  // rows p and q
          const double apk = w[p * ln + k], aqk = w[q * ln + k];
          w[p * ln + k] = c * apk - s * aqk;
          w[q * ln + k] = s * apk + c * aqk;
        }
        w[p * ln + q] = w[q * ln + p] = 0.0;
        for (int k = 0; k < n; ++k) {
          const double vkp = vectors[k * ln + p], vkq = vectors[k * ln + q];
          vectors[k * ln + p] = c * vkp - s * vkq;
          vectors[k * ln + q] = s * vkp + c * vkq;
        }
      }
    }
  }
  if (!converged) return false;

  // Ascending values, the vectors' columns moved with them (a stable
  // selection: equal values keep their order).
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int i, int j) { return w[i * ln + i] < w[j * ln + j]; });
  std::vector<double> q(vectors, vectors + ln * ln);
  for (int j = 0; j < n; ++j) {
    values[j] = w[order[j] * ln + order[j]];
    for (int k = 0; k < n; ++k) vectors[k * ln + j] = q[k * ln + order[j]];
  }
  return true;
}

}  // namespace spatsa
