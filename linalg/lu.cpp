// lu.cpp -- LU factorisation and substitution: Crout's method with implicit
// (scaled) partial pivoting, as in the classic in-place formulation (the
// multipliers of unit-lower L below the diagonal, U on and above it).
//
// ludcmp runs the blocked factorisation of blocked_lu.cpp, which yields
// Crout's factors bit for bit.  lubksb is the sequential substitution
// itself: every sum is a running value from which the products are
// subtracted one at a time in ascending index order, and the back
// substitution divides by each pivot.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "lu.h"

#include <limits>

#include "spatsa_linalg.h"

extern "C" {

void ludcmp(double** a, int n, int* pivot_rows, double* parity) noexcept {
  if (spatsa::lu_factor(a, n, pivot_rows, parity)) return;
  // No working block: a is left as it came in; the identity exchange
  // record keeps any later lubksb inside 1..n, and the NaN parity makes a
  // determinant formed from these "factors" NaN.
  for (int j = 1; j <= n; ++j) pivot_rows[j] = j;
  *parity = std::numeric_limits<double>::quiet_NaN();
}

void lubksb(double** a, int n, int* pivot_rows, double* b) noexcept {
  if (n <= 0) return;

  // Forward substitution with the row exchanges replayed in order j = 1..n.
  // Until the first nonzero value of the permuted right-hand side (a NaN
  // counts as nonzero, -0.0 as zero) no subtraction is made at all.
  int first = 0;
  for (int i = 1; i <= n; ++i) {
    const int p = pivot_rows[i];
    double s = b[p];
    b[p] = b[i];
    if (first != 0) {
      for (int k = first; k < i; ++k) s -= a[i][k] * b[k];
    } else if (s != 0.0) {
      first = i;
    }
    b[i] = s;
  }

  // Back substitution; a true division by each pivot.
  for (int i = n; i >= 1; --i) {
    double s = b[i];
    for (int k = i + 1; k <= n; ++k) s -= a[i][k] * b[k];
    b[i] = s / a[i][i];
  }
}

}  // extern "C"
