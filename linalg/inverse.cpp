// inverse.cpp -- symmetrised inverse, pivots and log |det| from the LU
// factors of blocked_lu.cpp.
//
// The results are those of solving each unit vector e_j with lubksb and
// averaging the inverse with its transpose in one row-major walk, bit for
// bit, but computed for all columns at once:
//
//  - The substitution replays the exchanges, so e_j becomes the unit vector
//    of some position q_j, and its forward substitution starts at row q_j
//    (the rows before the first nonzero value take no subtraction): element
//    (i, q) of the result is 0.0 - l_iq y_qq - ... - l_i,i-1 y_i-1,q with
//    y_qq = 1, terms in ascending order.  With the columns ordered by q these
//    are the columns of L^-1, which is built recursively (both diagonal
//    blocks, then the block below the diagonal as 0.0 minus the product of
//    the multipliers with the upper-left block, then solved with the lower
//    diagonal block); the terms in front of q are products with exact zeros,
//    which leave a +0.0 running value unchanged as long as the multipliers
//    are finite.  With a multiplier that is not finite the rows are formed
//    one by one with the exact bounds instead.
//  - Back substitution has no skip rule: x_i = (y_i - u_i,i+1 x_i+1 - ... -
//    u_in x_n) / u_ii in ascending order, the same for every column, so all
//    columns go through it side by side after being put in the order of j.
//  - The row-major walk averages each pair (i < j) on its first visit,
//    v = (z_ij + z_ji) * 0.5, and on its second visit averages v with
//    itself, (v + v) * 0.5, which is v again unless v + v overflows; both
//    steps are kept.  The diagonal is visited once: (z_ii + z_ii) * 0.5.
//
// log |det| is the sum of log|u_ii| in ascending i; the sign of the
// determinant is dropped.
//
// Heap refusal: every scratch array (pivot record, the inverse's work, the
// factorisation's work) is requested before anything is written, so a
// refusal leaves a, inv and diag exactly as they came in; the routines
// returning a double then return NaN and matrix_inverse_diag returns 1.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "linalg/inverse.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "linalg/dense_work.h"
#include "linalg/lu.h"
#include "linalg/scratch.h"
#include "spatsa_linalg.h"

namespace spatsa {
namespace {

constexpr double kNoScratch = std::numeric_limits<double>::quiet_NaN();
// Diagonal blocks of L^-1 this small are formed row by row.
constexpr int kSmallBlock = 16;

struct Inverting {
  const OrderedKernels& kernels;
  const double* lu;  // the factors, stride ld
  double* y;         // L^-1, then the inverse; stride ld
  int ld;
  double* pack;

  const double* l(int i, int j) const { return lu + static_cast<std::ptrdiff_t>(i) * ld + j; }
  double* at(int i, int j) const { return y + static_cast<std::ptrdiff_t>(i) * ld + j; }
};

// Rows r0..r1-1 of the diagonal block of L^-1 over columns r0..r1-1, each
// element's terms from its own column on: y_ic -= l_ik y_kc for k = c..i-1.
void invert_rows(const Inverting& v, int r0, int r1) {
  for (int i = r0; i < r1; ++i) {
    double* yi = v.at(i, 0);
    yi[i] = 1.0;
    const double* li = v.l(i, 0);
    for (int k = r0; k < i; ++k) {
      const double factor = li[k];
      const double* yk = v.at(k, 0);
      for (int c = r0; c <= k; ++c) yi[c] -= factor * yk[c];
    }
  }
}

// The block r0..r1-1 of L^-1 (y zero on entry), for finite multipliers.
void invert_unit_lower(const Inverting& v, int r0, int r1) {
  const int size = r1 - r0;
  if (size <= kSmallBlock) {
    invert_rows(v, r0, r1);
    return;
  }
  const int half = size / 2 / 8 * 8;
  const int rm = r0 + half;
  invert_unit_lower(v, r0, rm);
  invert_unit_lower(v, rm, r1);
  v.kernels.gemm_sub(r1 - rm, half, half, v.l(rm, r0), v.ld, v.at(r0, r0), v.ld, true, v.at(rm, r0), v.ld,
                     v.pack);
  solve_unit_lower_block(v.kernels, r1 - rm, half, v.l(rm, rm), v.at(rm, r0), v.ld, v.pack);
}

// The row-major walk's result, tile pair by tile pair (each pair of
// elements is on its own): z_ij and z_ji give v = (z_ij + z_ji) * 0.5 on the
// first visit and (v + v) * 0.5 on the second; the diagonal
// (z_ii + z_ii) * 0.5.  The tile below the diagonal is gathered in `tile`
// and written row by row.
void symmetrise_into(const Inverting& v, int n, double** inv, double* tile) {
  constexpr int kTile = 32;
  for (int i0 = 0; i0 < n; i0 += kTile) {
    const int i1 = i0 + kTile < n ? i0 + kTile : n;
    for (int i = i0; i < i1; ++i) {
      const double* zi = v.at(i, 0);
      double* out = inv[i + 1] + 1;
      out[i] = (zi[i] + zi[i]) * 0.5;
      for (int j = i + 1; j < i1; ++j) {
        const double first = (zi[j] + *v.at(j, i)) * 0.5;
        const double second = (first + first) * 0.5;
        out[j] = second;
        inv[j + 1][i + 1] = second;
      }
    }
    for (int j0 = i1; j0 < n; j0 += kTile) {
      const int j1 = j0 + kTile < n ? j0 + kTile : n;
      for (int i = i0; i < i1; ++i) {
        const double* zi = v.at(i, 0);
        double* out = inv[i + 1] + 1;
        for (int j = j0; j < j1; ++j) {
          const double first = (zi[j] + *v.at(j, i)) * 0.5;
          const double second = (first + first) * 0.5;
          out[j] = second;
          tile[(j - j0) * kTile + (i - i0)] = second;
        }
      }
      for (int j = j0; j < j1; ++j)
        std::memcpy(inv[j + 1] + 1 + i0, tile + (j - j0) * kTile, sizeof(double) * (i1 - i0));
    }
  }
}

double sum_log_pivots(double** lu, int n) {
  double total = 0.0;
  for (int i = 1; i <= n; ++i) total += std::log(std::fabs(lu[i][i]));
  return total;
}

}  // namespace

void inverse_from_factors(const OrderedKernels& kernels, const FactorWork& work, InverseWork& scratch,
                          double** inv) {
  const int n = work.n();
  const int ld = work.ld();
  double* y = scratch.block();
  int* order = scratch.order();
  const Inverting v{kernels, work.lu(), y, ld, work.pack()};

  // order[q] = j: the unit vector e_j ends up at position q once the
  // exchanges are replayed; position[j] = q.
  for (int q = 0; q < n; ++q) order[q] = q;
  for (int i = 0; i < n; ++i) {
    const int p = work.pivots()[i];
    const int held = order[p];
    order[p] = order[i];
    order[i] = held;
  }
  int* position = scratch.position();
  for (int q = 0; q < n; ++q) position[order[q]] = q;

  std::memset(y, 0, sizeof(double) * static_cast<std::size_t>(n) * ld);
  if (work.multipliers_finite()) {
    invert_unit_lower(v, 0, n);
  } else {
    invert_rows(v, 0, n);
  }

  // Column q of L^-1 belongs to e_order[q]: put the columns in the order of
  // j, row by row, before the back substitution.
  double* row_copy = scratch.strip();
  for (int i = 0; i < n; ++i) {
    double* yi = v.at(i, 0);
    std::memcpy(row_copy, yi, sizeof(double) * n);
    for (int j = 0; j < n; ++j) yi[j] = row_copy[position[j]];
  }
  kernels.back_substitute(n, work.lu(), ld, y, ld, n, scratch.strip());
  symmetrise_into(v, n, inv, scratch.strip());
}

double symmetric_inverse_in(const OrderedKernels& kernels, InverseWorkspace& work, double** a, double** inv) {
  const int n = work.n();
  double parity;  // reported by the factorisation, not used
  factor_into(kernels, work.factor(), a, n, work.pivot_rows(), &parity);
  const double log_det = sum_log_pivots(a, n);
  inverse_from_factors(kernels, work.factor(), work.inverse(), inv);
  return log_det;
}

double matrix_inverse_with(const OrderedKernels& kernels, double** a, double** inv, int n) {
  if (n <= 0) return 0.0;  // nothing requested, inv not touched
  InverseWorkspace work(n);
  if (!work.ok()) return kNoScratch;
  return symmetric_inverse_in(kernels, work, a, inv);
}

int matrix_inverse_diag_with(const OrderedKernels& kernels, double** a, double** inv, double* diag, int n) {
  if (n <= 0) return 0;  // nothing requested, inv and diag not touched
  InverseWorkspace work(n);
  if (!work.ok()) return 1;
  double parity;  // reported by the factorisation, not used
  factor_into(kernels, work.factor(), a, n, work.pivot_rows(), &parity);
  // The pivots with their signs, after any replacement by 1e-20.
  for (int i = 1; i <= n; ++i) diag[i] = a[i][i];
  inverse_from_factors(kernels, work.factor(), work.inverse(), inv);
  return 0;
}

double matrix_logdet_with(const OrderedKernels& kernels, double** a, int n) {
  if (n <= 0) return 0.0;  // nothing requested
  ScratchVector<int> pivot_rows(n);
  FactorWork work(n);
  if (!pivot_rows.ok() || !work.ok()) return kNoScratch;
  double parity;  // reported by the factorisation, not used
  factor_into(kernels, work, a, n, pivot_rows.get(), &parity);
  return sum_log_pivots(a, n);
}

}  // namespace spatsa

extern "C" {

double matrix_inverse(double** a, double** inv, int n) noexcept {
  return spatsa::matrix_inverse_with(spatsa::selected_kernels(), a, inv, n);
}

int matrix_inverse_diag(double** a, double** inv, double* diag, int n) noexcept {
  return spatsa::matrix_inverse_diag_with(spatsa::selected_kernels(), a, inv, diag, n);
}

double matrix_logdet(double** a, int n) noexcept {
  return spatsa::matrix_logdet_with(spatsa::selected_kernels(), a, n);
}

}  // extern "C"
