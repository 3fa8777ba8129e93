// dense_work.h -- internal: the contiguous working copies behind the LU
// factorisation and the inverse.
//
// The routines copy the caller's matrix (rows in separate heap blocks) into
// one row-major block, work there with the kernels of ordered_kernels.h and
// copy the results out.  Each workspace is a single heap request, made on
// entry; a refused request leaves the workspace empty (ok() is false) so
// that the routine can return before writing anything.
#ifndef SPATSA_LINALG_DENSE_WORK_H
#define SPATSA_LINALG_DENSE_WORK_H

#include <cstddef>

#include "linalg/ordered_kernels.h"

namespace spatsa {

// Row stride of an n x n working block: n rounded up to whole cache lines,
// and moved off multiples of 1 KiB, which would map the rows of a column
// onto a few cache sets.
int block_stride(int n);

// b[i] -= l[i][q] b[q], q = 0..i-1 ascending, for rows i < m of a block of
// ncols columns (l and b with row stride ld): the rows split in two, the top
// solved first, its product subtracted from the bottom, then the bottom
// solved.  Every element still takes its terms in ascending q.  Shared by
// the factorisation and the inverse.
void solve_unit_lower_block(const OrderedKernels& kernels, int m, int ncols,
                            const double* l, double* b, int ld, double* pack);

// One heap block of doubles, aligned to 64 bytes.
class AlignedDoubles {
 public:
  explicit AlignedDoubles(std::size_t count);
  ~AlignedDoubles();
  AlignedDoubles(const AlignedDoubles&) = delete;
  AlignedDoubles& operator=(const AlignedDoubles&) = delete;
  bool ok() const { return data_ != nullptr; }
  double* data() const { return data_; }

 private:
  void* block_;
  double* data_;
};

// Scratch of the factorisation of an n x n matrix: the working block, the
// row scales, the exchange record (0-based), a transposed copy of one
// narrow column block and the kernels' packing area.
class FactorWork {
 public:
  explicit FactorWork(int n);
  bool ok() const { return storage_.ok(); }
  int n() const { return n_; }
  int ld() const { return ld_; }
  double* lu() const { return lu_; }
  double* row_scale() const { return row_scale_; }
  int* pivots() const { return pivots_; }
  double* pack() const { return pack_; }
  double* panel() const { return panel_; }
  int panel_stride() const { return panel_stride_; }
  // Whether every multiplier of the last factorisation is finite.
  bool multipliers_finite() const { return multipliers_finite_; }
  void set_multipliers_finite(bool finite) { multipliers_finite_ = finite; }

  // Widest column block factored column by column.
  static constexpr int kNarrowColumns = 16;

 private:
  int n_, ld_, panel_stride_;
  AlignedDoubles storage_;
  double* lu_;
  double* row_scale_;
  int* pivots_;
  double* pack_;
  double* panel_;
  bool multipliers_finite_ = true;
};

// Scratch of the inverse of an n x n matrix from its factors: the block of
// the inverse, the row permutation and its inverse, and a strip for the
// back substitution.
class InverseWork {
 public:
  explicit InverseWork(int n);
  bool ok() const { return storage_.ok(); }
  double* block() const { return block_; }
  int* order() const { return order_; }
  int* position() const { return position_; }
  double* strip() const { return strip_; }

 private:
  AlignedDoubles storage_;
  double* block_;
  int* order_;
  int* position_;
  double* strip_;
};

// Everything matrix_inverse takes for an n x n matrix, in three heap
// requests (the exchange record, the inverse's work, the factorisation's
// work): made once, it serves any number of inversions of that order.
class InverseWorkspace {
 public:
  explicit InverseWorkspace(int n);
  ~InverseWorkspace();
  InverseWorkspace(const InverseWorkspace&) = delete;
  InverseWorkspace& operator=(const InverseWorkspace&) = delete;
  bool ok() const { return pivot_rows_ != nullptr && inverse_.ok() && factor_.ok(); }
  int n() const { return factor_.n(); }
  int* pivot_rows() const { return pivot_rows_; }  // 1..n
  InverseWork& inverse() { return inverse_; }
  FactorWork& factor() { return factor_; }

 private:
  int* pivot_rows_;
  InverseWork inverse_;
  FactorWork factor_;
};

// matrix_inverse in a workspace made for a's order n >= 1: a (1-based rows)
// is overwritten by its factors, inv[1..n][1..n] receives the symmetrised
// inverse, and log |det a| is returned, all exactly as matrix_inverse does.
double symmetric_inverse_in(const OrderedKernels& kernels, InverseWorkspace& work, double** a, double** inv);

// Factors the n x n matrix a (1-based rows) with the given kernels, as
// ludcmp does: a is overwritten by its factors, pivot_rows[1..n] and
// *parity are written.  The factors stay in work (0-based) for the
// inverse.  n must be > 0 and work made for n.
void factor_into(const OrderedKernels& kernels, FactorWork& work, double** a, int n,
                 int* pivot_rows, double* parity);

// The symmetrised inverse of the matrix whose factors work holds, written
// to inv[1..n][1..n] exactly as the column-by-column substitution and the
// row-major symmetrisation write it.
void inverse_from_factors(const OrderedKernels& kernels, const FactorWork& work,
                          InverseWork& scratch, double** inv);

}  // namespace spatsa

#endif  // SPATSA_LINALG_DENSE_WORK_H
