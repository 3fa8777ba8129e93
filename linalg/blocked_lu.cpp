// blocked_lu.cpp -- the LU factorisation of ludcmp, recursive and blocked,
// with the results of Crout's method with implicit pivoting bit for bit.
//
// Crout's method gives element (i, j) the subtractions of l_ik u_kj for
// k = 1..min(i, j) - 1, one at a time in ascending k.  A right-looking
// factorisation that splits the columns in two (left half factored, its row
// exchanges applied to the right half, the right half's top rows solved
// with the left half's unit lower triangle, its bottom rows updated by the
// product of the two, and then the right half factored the same way) gives
// every element the same subtractions in the same order, so it reproduces
// the factors exactly as long as the steps that are not sums are replayed
// as Crout makes them: the pivot search over |value| x row scale with ties
// to the later row (a NaN candidate never wins), the exchange of whole rows
// with the scale of row j copied to the pivot row, the replacement of a
// zero pivot by 1e-20, and the multipliers formed with the reciprocal.
// Rows keep their values and exchanges as they travel, so applying a
// column block's exchanges to the other columns later, in the same order,
// changes nothing.  (The recursive splitting follows Toledo's and
// Gustavson's recursive LU.)
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstring>

#include "linalg/dense_work.h"
#include "linalg/lu.h"

namespace spatsa {
namespace {

struct Factoring {
  const OrderedKernels& kernels;
  double* w;  // the working block, n x n, stride ld
  int ld;
  int n;
  double* row_scale;
  int* pivots;
  double* parity;
  double* pack;
  double* panel;  // transposed narrow block, column stride panel_stride
  int panel_stride;
  bool multipliers_finite;

  double* at(int i, int j) const { return w + static_cast<std::ptrdiff_t>(i) * ld + j; }
};

// Exchanges rows j and pivots[j] for j = j0..j1-1, ascending, within
// columns c0..c1-1.
void exchange_rows(const Factoring& f, int j0, int j1, int c0, int c1) {
  if (c1 <= c0) return;
  for (int j = j0; j < j1; ++j) {
    const int p = f.pivots[j];
    if (p == j) continue;
    double* rj = f.at(j, c0);
    double* rp = f.at(p, c0);
    for (int c = 0; c < c1 - c0; ++c) {
      const double held = rp[c];
      rp[c] = rj[c];
      rj[c] = held;
    }
  }
}

// Crout's steps for columns c0..c1-1, one column at a time, over rows
// c0..n-1 (every earlier column's subtractions already made), on a
// transposed copy so that the kernels run down the columns.
void factor_narrow(Factoring& f, int c0, int c1) {
  const int rows = f.n - c0;
  const int width = c1 - c0;
  const int ldp = f.panel_stride;
  for (int r = 0; r < rows; ++r) {
    const double* row = f.at(c0 + r, c0);
    for (int c = 0; c < width; ++c) f.panel[static_cast<std::ptrdiff_t>(c) * ldp + r] = row[c];
  }
  int* relative = f.pivots + c0;
  if (!f.kernels.factor_narrow(rows, width, f.panel, ldp, f.row_scale + c0, relative, f.parity))
    f.multipliers_finite = false;
  for (int r = 0; r < rows; ++r) {
    double* row = f.at(c0 + r, c0);
    for (int c = 0; c < width; ++c) row[c] = f.panel[static_cast<std::ptrdiff_t>(c) * ldp + r];
  }
  for (int jj = 0; jj < width; ++jj) relative[jj] += c0;
}

void factor_columns(Factoring& f, int c0, int c1) {
  const int width = c1 - c0;
  if (width <= FactorWork::kNarrowColumns) {
    factor_narrow(f, c0, c1);
    return;
  }
  const int half = width >= 16 ? width / 2 / 8 * 8 : 8;
  const int cm = c0 + half;
  factor_columns(f, c0, cm);
  exchange_rows(f, c0, cm, cm, c1);
  solve_unit_lower_block(f.kernels, half, c1 - cm, f.at(c0, c0), f.at(c0, cm), f.ld, f.pack);
  f.kernels.gemm_sub(f.n - cm, c1 - cm, half, f.at(cm, c0), f.ld, f.at(c0, cm), f.ld, false, f.at(cm, cm), f.ld,
                     f.pack);
  factor_columns(f, cm, c1);
  exchange_rows(f, cm, c1, c0, cm);
}

// |x| if it is greater than `big`, else `big` (so a NaN never wins).
inline double larger_magnitude(double x, double big) {
  const double magnitude = std::fabs(x);
  return magnitude > big ? magnitude : big;
}

}  // namespace

void factor_into(const OrderedKernels& kernels, FactorWork& work, double** a, int n, int* pivot_rows,
                 double* parity) {
  const int ld = work.ld();
  double* w = work.lu();
  double* row_scale = work.row_scale();
  *parity = 1.0;

  // Row scales: 1 / (largest |entry|).  The running maximum starts at 0.0
  // and only a strictly larger value replaces it, so a NaN never does; a
  // row of zeros gets the scale +inf on purpose (no test for zero).
  // The maximum does not depend on the order in which the entries are
  // met, so four running maxima are kept and then combined by the same rule.
  for (int i = 0; i < n; ++i) {
    const double* row = a[i + 1] + 1;
    double big[4] = {0.0, 0.0, 0.0, 0.0};
    int j = 0;
    for (; j + 4 <= n; j += 4)
      for (int l = 0; l < 4; ++l) big[l] = larger_magnitude(row[j + l], big[l]);
    for (; j < n; ++j) big[0] = larger_magnitude(row[j], big[0]);
    double largest = 0.0;
    for (int l = 0; l < 4; ++l) largest = larger_magnitude(big[l], largest);
    row_scale[i] = 1.0 / largest;
    double* target = w + static_cast<std::ptrdiff_t>(i) * ld;
    std::memcpy(target, row, sizeof(double) * n);
    for (int j = n; j < ld; ++j) target[j] = 0.0;
  }

  Factoring f{kernels,     w, ld, n, row_scale, work.pivots(), parity, work.pack(), work.panel(),
              work.panel_stride(), true};
  factor_columns(f, 0, n);
  work.set_multipliers_finite(f.multipliers_finite);

  for (int i = 0; i < n; ++i) {
    std::memcpy(a[i + 1] + 1, w + static_cast<std::ptrdiff_t>(i) * ld, sizeof(double) * n);
    pivot_rows[i + 1] = work.pivots()[i] + 1;
  }
}

bool lu_factor_with(const OrderedKernels& kernels, double** a, int n, int* pivot_rows, double* parity) {
  *parity = 1.0;
  if (n <= 0) return true;
  FactorWork work(n);
  if (!work.ok()) return false;
  factor_into(kernels, work, a, n, pivot_rows, parity);
  return true;
}

bool lu_factor(double** a, int n, int* pivot_rows, double* parity) {
  return lu_factor_with(selected_kernels(), a, n, pivot_rows, parity);
}

}  // namespace spatsa
