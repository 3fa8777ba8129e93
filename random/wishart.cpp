// wishart.cpp -- Wishart matrices by the Bartlett decomposition:
// W = L (B^T B) L^T with S = L L^T and B upper triangular, B[i][i] the
// square root of a chi-square variate with nu - i + 1 degrees of freedom and
// B[r][k] (r < k) a standard normal.
//
// The source is consumed as n * n standard normals (column by column, all
// of them drawn although only those above the diagonal are used), then n
// chi-square variates through Rgamma, in row order.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <limits>

#include "normal.h"
#include "scratch.h"
#include "spatsa_linalg.h"
#include "spatsa_random.h"

namespace {

void fill_with_nan(double** w, int n) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) w[i][j] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

extern "C" int Rwishart(double** W, double nu, double** S, int n) noexcept {
  if (n <= 0) return 0;
  spatsa::random_scratch::SquareMatrix A(n), F(n);
  spatsa::random_scratch::Vector c(n);
  if (!A.ok() || !F.ok() || !c.ok()) {
    // No storage: nothing factored or drawn, S untouched.
    fill_with_nan(W, n);
    return -1;
  }

  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) W[i][j] = F[i][j] = A[i][j] = 0.0;

  const int status = choldc(S, n, F.get());  // F = L

  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) A[j][i] = spatsa::standard_normal();

  bool chi_square_ok = true;
  for (int i = 1; i <= n; ++i) {
    c[i] = Rgamma((nu - i + 1) * 0.5, 0.5);
    // Rgamma's -1.0 (nu <= n - 1) or NaN (nu NaN or infinite).
    if (!(c[i] >= 0.0)) chi_square_ok = false;
  }

  // Every variate has been drawn; a scale matrix that is not positive
  // definite or degrees of freedom outside nu > n - 1 give no Wishart matrix.
  if (status != 0 || !chi_square_ok) {
    fill_with_nan(W, n);
    return 0;
  }

  // Upper triangle of B^T B, each sum taken in ascending r.
  W[1][1] = c[1];
  for (int j = 2; j <= n; ++j) {
    double diagonal = c[j];
    for (int r = 1; r <= j - 1; ++r) diagonal = diagonal + A[r][j] * A[r][j];
    W[j][j] = diagonal;
    W[1][j] = std::sqrt(c[1]) * A[1][j];
  }
  for (int k = 3; k <= n; ++k)
    for (int l = 2; l <= k - 1; ++l) {
      double entry = std::sqrt(c[l]) * A[l][k];
      for (int r = 1; r <= l - 1; ++r) entry = entry + A[r][l] * A[r][k];
      W[l][k] = entry;
    }
  for (int i = 2; i <= n; ++i)
    for (int j = 1; j < i; ++j) W[i][j] = W[j][i];

  matrix_multiply(F.get(), W, A.get(), n, n, n);  // A = L (B^T B)
  for (int i = 2; i <= n; ++i)
    for (int j = 1; j <= i - 1; ++j) {  // F = L^T, in place
      F[j][i] = F[i][j];
      F[i][j] = 0.0;
    }
  matrix_multiply(A.get(), F.get(), W, n, n, n);  // W = L (B^T B) L^T
  return 0;
}
