// cholesky.cpp -- lower Cholesky factor A = L L^T by the Cholesky-Crout
// (column by column) method.
//
// Only the diagonal and upper triangle of `a` are read; the factor's
// entries below the diagonal are built in the strict lower triangle of `a`
// and its diagonal in a heap scratch vector, then copied out to `lower`
// with zeros above the diagonal.  The products are subtracted one term at
// a time, descending k, and the entries below the diagonal are formed by a
// true division by the pivot: faster versions must match bit for bit.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>

#include "scratch.h"
#include "spatsa_linalg.h"

extern "C" {

int choldc(double** a, int n, double** lower) noexcept {
  if (n <= 0) return 0;
  spatsa::ScratchVector<double> pivot(n);
  // No scratch: report failure before anything is written.
  if (!pivot.ok()) return 1;

  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) {
      double s = a[i][j];
      for (int k = i - 1; k >= 1; --k) s -= a[i][k] * a[j][k];
      if (j == i) {
        // Zero fails as well as negative values; a NaN passes and spreads.
        if (s <= 0.0) return 1;  // lower untouched
        pivot[i] = std::sqrt(s);
      } else {
        a[j][i] = s / pivot[i];
      }
    }
  }

  // The copy-out reads only the strict lower triangle of `a` and rewrites
  // it unchanged, so `lower` may be `a` itself.
  lower[1][1] = pivot[1];
  for (int i = 2; i <= n; ++i) {
    lower[i][i] = pivot[i];
    for (int j = 1; j < i; ++j) {
      lower[i][j] = a[i][j];
      lower[j][i] = 0.0;
    }
  }
  return 0;
}

}  // extern "C"
