// multivariate_normal.cpp -- multivariate normal vectors x = mu + L z, with
// Sigma = L L^T the Cholesky factor and z independent standard normals drawn
// through the shared spare protocol.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <limits>

#include "normal.h"
#include "scratch.h"
#include "spatsa_linalg.h"
#include "spatsa_random.h"

namespace {

void fill_with_nan(double* x, int n) {
  for (int i = 1; i <= n; ++i) x[i] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

extern "C" int RNORM(double* x, double* mu, double** Sigma, int n) noexcept {
  if (n <= 0) return 0;
  spatsa::random_scratch::SquareMatrix factor(n);
  spatsa::random_scratch::Vector z(n);
  if (!factor.ok() || !z.ok()) {
    // No storage: nothing factored or drawn, Sigma untouched.
    fill_with_nan(x, n);
    return -1;
  }

  const int status = choldc(Sigma, n, factor.get());
  // All n deviates are drawn before any output is written, whatever the
  // factorisation found, so the stream advances the same way either way.
  for (int j = 1; j <= n; ++j) z[j] = spatsa::standard_normal();
  if (status != 0) {
    // Sigma is not positive definite: the factor is incomplete.
    fill_with_nan(x, n);
    return 0;
  }

  for (int i = 1; i <= n; ++i) {
    // mu[i] is read once, before x[i] is written, so x may be mu.
    double xi = mu[i];
    for (int j = 1; j <= i; ++j) xi = xi + factor[i][j] * z[j];
    x[i] = xi;
  }
  return 0;
}
