// ordered_kernels.h -- internal: the inner loops of the fast factorisation
// and inverse, in one set per instruction set.
//
// Every kernel here updates independent elements side by side (one vector
// lane per element) and gives each element its terms one at a time, in
// ascending index order, as separate multiplications and subtractions: the
// sequential algorithms' rounding, reproduced exactly.  No sum is split into
// partial sums and nothing is fused.  The sets differ only in vector width,
// so every set yields the same bits.
//
// Matrices are row-major blocks: element (i, j) of a block with leading
// dimension ld is at p[i * ld + j], counted from 0.
#ifndef SPATSA_LINALG_ORDERED_KERNELS_H
#define SPATSA_LINALG_ORDERED_KERNELS_H

#include <cstddef>

namespace spatsa {

struct OrderedKernels {
  const char* name;

  // c[i][j] -= a[i][q] * b[q][j] for q = 0..k-1 in ascending order, for
  // i < m, j < n; each product rounded, then subtracted.  When b_lower is
  // set, b[q][j] is +0.0 for every q < j and a holds only finite values, so
  // those terms (exactly without effect on a +0.0 running value) may be
  // skipped.  pack: gemm_pack_doubles(...) doubles of scratch.
  void (*gemm_sub)(int m, int n, int k, const double* a, int lda,
                   const double* b, int ldb, bool b_lower, double* c, int ldc,
                   double* pack);

  // Forward substitution with a unit lower triangle, right-hand sides side
  // by side: for i = 1..m-1 and q = 0..i-1 ascending,
  // b[i][j] -= l[i][q] * b[q][j], for j < n.  Meant for small m.
  void (*unit_lower_solve_small)(int m, int n, const double* l, int ldl,
                                 double* b, int ldb);

  // Crout's steps for a narrow block of `width` columns over `rows` rows,
  // stored transposed: column c of the block is p[c * ldp + 0..rows-1], its
  // rows' scales are scale[0..rows-1], and every earlier column's
  // subtractions have been made.  For each column jj in turn: the pivot
  // search over rows jj..rows-1 (|value| x scale, ties to the later row, a
  // NaN candidate never wins; row jj when none is chosen), the exchange of
  // the two rows across the block with the scale copied to the pivot row,
  // parity negated, pivot[jj] set (relative row); a zero pivot replaced by
  // 1e-20; the multipliers below it formed with the reciprocal (no
  // reciprocal at the last row), then subtracted times row jj from the
  // block's later columns.  Returns false when a multiplier is not finite.
  bool (*factor_narrow)(int rows, int width, double* p, int ldp, double* scale, int* pivot,
                        double* parity);

  // Element by element (each element on its own, so any width gives the
  // same bits), for i < count:
  //   d[i] = sqrt(dx * dx + dz * dz) with dx = x0 - x[i], dz = z0 - z[i],
  //   scaled[i] = d[i] / phi.
  void (*distances)(int count, double x0, double z0, const double* x, const double* z, double phi, double* d,
                    double* scaled);
  //   c[i] = r[i] * sigma2,  scaled[i] = (scaled[i] * r[i]) / phi.
  void (*covariances)(int count, const double* r, double sigma2, double phi, double* c, double* scaled);

  // Back substitution with an upper triangle, all columns side by side:
  // for i = n-1 down to 0, x[i][j] = (x[i][j] - u[i][q] * x[q][j] for
  // q = i+1..n-1 ascending) / u[i][i], for j < ncols.  strip: scratch of
  // back_strip_doubles(n) doubles (at least n, and at least 32 x 32).
  void (*back_substitute)(int n, const double* u, int ldu, double* x, int ldx,
                          int ncols, double* strip);
};

// Scratch sizes for the kernels of every set, for blocks up to n x n.
std::size_t gemm_pack_doubles(int n);
std::size_t back_strip_doubles(int n);

// The portable set (two lanes; SSE2 on x86-64).
const OrderedKernels& baseline_kernels();
// The AVX2 set (four lanes, no fused multiply-add), or nullptr when this
// processor or this build lacks it.
const OrderedKernels* avx2_kernels();
// The widest set this processor runs; chosen once.
const OrderedKernels& selected_kernels();

}  // namespace spatsa

#endif  // SPATSA_LINALG_ORDERED_KERNELS_H
