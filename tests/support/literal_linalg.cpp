// literal_linalg.cpp -- the oracle: Crout's method column by column, one
// substitution per unit vector (see literal_linalg.h).  Every sum is a
// running value from which the products are subtracted one at a time in
// ascending index order; multipliers are formed with the pivot's
// reciprocal; the back substitution divides.
#include "support/literal_linalg.h"

#include <cmath>
#include <vector>

namespace spatsa_literal {

// Factors a matrix in place into LU form with row exchanges, then solves with the factors to get
// an inverse or sums the logs of the pivots for a determinant. Arrays are used from index 1, and
// scratch vectors carry one spare element for that. The factors and pivot_rows belong together:
// the substitution replays the recorded exchanges, so it needs both from the same factorisation.
// Callers lose the input matrix, which ends up holding the factors.
void literal_ludcmp(double** a, int n, int* pivot_rows, double* parity) {
  *parity = 1.0;
  if (n <= 0) return;
  std::vector<double> row_scale(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int j = 1; j <= n; ++j) {
      const double magnitude = std::fabs(a[i][j]);
      if (magnitude > big) big = magnitude;
    }
    row_scale[i] = 1.0 / big;
  }
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) {
      double s = a[i][j];
      for (int k = 1; k < i; ++k) s -= a[i][k] * a[k][j];
      a[i][j] = s;
    }
    double best = 0.0;
    int pivot = j;
    for (int i = j; i <= n; ++i) {
      double s = a[i][j];
      for (int k = 1; k < j; ++k) s -= a[i][k] * a[k][j];
      a[i][j] = s;
      const double candidate = std::fabs(s) * row_scale[i];
      // With >=, a tie goes to the later row: equal candidates in rows 2 and 3 choose 3.
      if (candidate >= best) {
        best = candidate;
        pivot = i;
      }
    }
    if (pivot != j) {
      for (int k = 1; k <= n; ++k) {
        const double held = a[pivot][k];
        a[pivot][k] = a[j][k];
        a[j][k] = held;
      }
      *parity = -*parity;
      // Only the displaced row's scale is carried over; the pivot row's own is not read again,
      // since later columns search below j.
      row_scale[pivot] = row_scale[j];
    }
    pivot_rows[j] = pivot;
    // A zero pivot becomes 1e-20, which keeps the reciprocal and the later divisions by it finite.
    if (a[j][j] == 0.0) a[j][j] = 1e-20;
    if (j < n) {
      const double reciprocal = 1.0 / a[j][j];
      for (int i = j + 1; i <= n; ++i) a[i][j] *= reciprocal;
    }
  }
}

void literal_lubksb(double** a, int n, const int* pivot_rows, double* b) {
  if (n <= 0) return;
  int first = 0;
  for (int i = 1; i <= n; ++i) {
    const int p = pivot_rows[i];
    double s = b[p];
    b[p] = b[i];
    // While first is 0 every value so far was zero and there is nothing to subtract. For the third
    // unit vector without exchanges, rows 1 and 2 stay 0, first becomes 3, and row 4 subtracts
    // from k = 3 on.
    if (first != 0) {
      for (int k = first; k < i; ++k) s -= a[i][k] * b[k];
    } else if (s != 0.0) {
      first = i;
    }
    b[i] = s;
  }
  for (int i = n; i >= 1; --i) {
    double s = b[i];
    for (int k = i + 1; k <= n; ++k) s -= a[i][k] * b[k];
    b[i] = s / a[i][i];
  }
}

namespace {

double sum_log_pivots(double** lu, int n) {
  double total = 0.0;
  // The absolute value drops the sign, which is why the callers ignore parity.
  for (int i = 1; i <= n; ++i) total += std::log(std::fabs(lu[i][i]));
  return total;
}

}  // namespace

void literal_inverse_from_factors(double** lu, int n, const int* pivot_rows, double** inv) {
  std::vector<double> column(static_cast<std::size_t>(n) + 1);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) column[i] = 0.0;
    column[j] = 1.0;
    literal_lubksb(lu, n, pivot_rows, column.data());
    for (int i = 1; i <= n; ++i) inv[i][j] = column[i];
  }
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      // Both (i, j) and (j, i) are visited. Entries 1 and 3 become 2 and 2 on the first visit, and
      // the second averages equal values.
      const double v = (inv[i][j] + inv[j][i]) * 0.5;
      inv[i][j] = v;
      inv[j][i] = v;
    }
  }
}

double literal_matrix_logdet(double** a, int n) {
  std::vector<int> pivot_rows(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
  double parity;
  literal_ludcmp(a, n, pivot_rows.data(), &parity);
  return sum_log_pivots(a, n);
}

double literal_matrix_inverse(double** a, double** inv, int n) {
  std::vector<int> pivot_rows(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
  double parity;
  literal_ludcmp(a, n, pivot_rows.data(), &parity);
  if (n <= 0) return 0.0;
  const double log_det = sum_log_pivots(a, n);
  literal_inverse_from_factors(a, n, pivot_rows.data(), inv);
  return log_det;
}

int literal_matrix_inverse_diag(double** a, double** inv, double* diag, int n) {
  std::vector<int> pivot_rows(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
  double parity;
  literal_ludcmp(a, n, pivot_rows.data(), &parity);
  if (n <= 0) return 0;
  // Pivots are copied with their signs, after any replacement of a zero.
  for (int i = 1; i <= n; ++i) diag[i] = a[i][i];
  literal_inverse_from_factors(a, n, pivot_rows.data(), inv);
  return 0;
}

}  // namespace spatsa_literal
