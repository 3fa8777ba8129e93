// inverse.cpp -- symmetrised inverse, pivots and log |det| from the LU
// factors of lu.cpp.
//
// The inverse is built column by column: each unit vector is solved with
// lubksb, and the result is then averaged with its transpose in one
// row-major walk, so that a symmetric input gets a symmetric result (and a
// non-symmetric input the symmetric part of its inverse).  log |det| is the
// sum of log|u_ii| in ascending i; the sign of the determinant is dropped.
//
// Heap refusal: every scratch array (pivot record, column, and the row
// scales of the factorisation) is requested before anything is written, so
// a refusal leaves a, inv and diag exactly as they came in; the routines
// returning a double then return NaN and matrix_inverse_diag returns 1.
#include <cmath>
#include <limits>

#include "lu.h"
#include "scratch.h"
#include "spatsa_linalg.h"

namespace spatsa {
namespace {

constexpr double kNoScratch = std::numeric_limits<double>::quiet_NaN();

// log|u_11| + ... + log|u_nn|, ascending.
double sum_log_pivots(double** lu, int n) {
  double total = 0.0;
  for (int i = 1; i <= n; ++i) total += std::log(std::fabs(lu[i][i]));
  return total;
}

// Columns of the inverse from the factors, then the symmetrisation.
void symmetrised_inverse(double** lu, double** inv, int n, int* pivot_rows,
                         double* column) {
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) column[i] = 0.0;
    column[j] = 1.0;
    lubksb(lu, n, pivot_rows, column);
    for (int i = 1; i <= n; ++i) inv[i][j] = column[i];
  }
  // Each off-diagonal pair is averaged on its first visit; the second visit
  // and the diagonal average two equal values.
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      const double v = (inv[i][j] + inv[j][i]) * 0.5;
      inv[i][j] = v;
      inv[j][i] = v;
    }
  }
}

}  // namespace
}  // namespace spatsa

extern "C" {

double matrix_inverse(double** a, double** inv, int n) noexcept {
  spatsa::ScratchVector<int> pivot_rows(n);
  spatsa::ScratchVector<double> column(n);
  if (n > 0 && (!pivot_rows.ok() || !column.ok())) return spatsa::kNoScratch;

  double parity;  // reported by the factorisation, not used
  if (!spatsa::lu_factor(a, n, pivot_rows.get(), &parity))
    return spatsa::kNoScratch;
  if (n <= 0) return 0.0;

  const double log_det = spatsa::sum_log_pivots(a, n);
  spatsa::symmetrised_inverse(a, inv, n, pivot_rows.get(), column.get());
  return log_det;
}

int matrix_inverse_diag(double** a, double** inv, double* diag, int n) noexcept {
  spatsa::ScratchVector<int> pivot_rows(n);
  spatsa::ScratchVector<double> column(n);
  if (n > 0 && (!pivot_rows.ok() || !column.ok())) return 1;

  double parity;  // reported by the factorisation, not used
  if (!spatsa::lu_factor(a, n, pivot_rows.get(), &parity)) return 1;
  if (n <= 0) return 0;

  // The pivots with their signs, after any replacement by 1e-20.
  for (int i = 1; i <= n; ++i) diag[i] = a[i][i];
  spatsa::symmetrised_inverse(a, inv, n, pivot_rows.get(), column.get());
  return 0;
}

double matrix_logdet(double** a, int n) noexcept {
  spatsa::ScratchVector<int> pivot_rows(n);
  if (n > 0 && !pivot_rows.ok()) return spatsa::kNoScratch;

  double parity;  // reported by the factorisation, not used
  if (!spatsa::lu_factor(a, n, pivot_rows.get(), &parity))
    return spatsa::kNoScratch;
  return spatsa::sum_log_pivots(a, n);
}

}  // extern "C"
