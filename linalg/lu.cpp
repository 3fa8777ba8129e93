// lu.cpp -- LU factorisation and substitution: Crout's method with implicit
// (scaled) partial pivoting, as in the classic in-place formulation (the
// multipliers of unit-lower L below the diagonal, U on and above it).
//
// The arithmetic is sequential on purpose: every sum is a running value
// from which the products are subtracted one at a time in ascending index
// order, and multipliers are formed by multiplying with the pivot's
// reciprocal.  Faster versions must reproduce these results bit for bit.
#include "lu.h"

#include <cmath>
#include <limits>

#include "scratch.h"
#include "spatsa_linalg.h"

namespace spatsa {

bool lu_factor(double** a, int n, int* pivot_rows, double* parity) {
  *parity = 1.0;
  if (n <= 0) return true;
  ScratchVector<double> row_scale(n);
  if (!row_scale.ok()) return false;

  // Row scales: 1 / (largest |entry|).  The running maximum starts at 0.0
  // and only a strictly larger value replaces it, so a NaN never does; a
  // row of zeros gets the scale +inf on purpose (no test for zero).
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int j = 1; j <= n; ++j) {
      const double magnitude = std::fabs(a[i][j]);
      if (magnitude > big) big = magnitude;
    }
    row_scale[i] = 1.0 / big;
  }

  for (int j = 1; j <= n; ++j) {
    // Upper factor above the diagonal.
    for (int i = 1; i < j; ++i) {
      double s = a[i][j];
      for (int k = 1; k < i; ++k) s -= a[i][k] * a[k][j];
      a[i][j] = s;
    }

    // Diagonal and below, with the search for the largest scaled value.
    // ">=" lets the later row win a tie; a NaN candidate never wins.  When
    // every candidate is NaN no row is selected and row j stays the pivot.
    double best = 0.0;
    int pivot = j;
    for (int i = j; i <= n; ++i) {
      double s = a[i][j];
      for (int k = 1; k < j; ++k) s -= a[i][k] * a[k][j];
      a[i][j] = s;
      const double candidate = std::fabs(s) * row_scale[i];
      if (candidate >= best) {
        best = candidate;
        pivot = i;
      }
    }

    if (pivot != j) {
      // Exchange the values, not the row addresses.
      for (int k = 1; k <= n; ++k) {
        const double held = a[pivot][k];
        a[pivot][k] = a[j][k];
        a[j][k] = held;
      }
      *parity = -*parity;
      row_scale[pivot] = row_scale[j];
    }
    pivot_rows[j] = pivot;

    if (a[j][j] == 0.0) a[j][j] = kTinyPivot;  // either sign of zero

    if (j < n) {
      const double reciprocal = 1.0 / a[j][j];
      for (int i = j + 1; i <= n; ++i) a[i][j] *= reciprocal;
    }
  }
  return true;
}

}  // namespace spatsa

extern "C" {

void ludcmp(double** a, int n, int* pivot_rows, double* parity) noexcept {
  if (spatsa::lu_factor(a, n, pivot_rows, parity)) return;
  // No row-scale scratch: a is left as it came in; the identity exchange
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
