/*
 * spatsa_linalg.h -- dense linear algebra on unit-offset double matrices.
 *
 * All vectors and matrices are offset vectors and matrices whose used part
 * starts at index 1 (see spatsa_arrays.h); "a[1..n][1..n]" names the part
 * a routine reads or writes, and nothing outside it is touched.  Rows may
 * live in separate heap blocks.
 *
 * Consumed inputs: ludcmp, matrix_inverse, matrix_inverse_diag and
 * matrix_logdet leave LU factors in `a`; choldc overwrites the strict lower
 * triangle of `a`.  Pass a copy when the matrix is needed again.
 *
 * Nothing is validated and no error is reported: a zero pivot is replaced
 * by 1e-20 and the computation goes on; NaN and infinity flow through the
 * arithmetic.  The order of the arithmetic is fixed (sums in ascending index
 * order from 0.0, products subtracted one term at a time), so results are
 * reproducible bit for bit on IEEE doubles.  ludcmp and the inverse
 * routines are blocked and vectorised across independent elements (with an
 * AVX2 path where the processor has it), yet every element takes exactly
 * the operations of Crout's method and of the column-by-column
 * substitution, in their order: the results are those bits.
 *
 * Scratch: ludcmp, matrix_inverse, matrix_inverse_diag, matrix_logdet and
 * choldc take their work arrays from the heap on entry (nothing when the
 * order is <= 0) and release them before they return.  When the heap
 * refuses a request, each says so as documented below and leaves its
 * outputs unwritten.  lubksb and the kernels take no heap storage.
 *
 * These routines hold no state and are re-entrant.
 */
#ifndef SPATSA_LINALG_H
#define SPATSA_LINALG_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/*
 * ludcmp -- LU factorisation in place by Crout's method with implicit
 * (scaled) partial pivoting: L U = P A for a unit lower triangular L, an
 * upper triangular U and a row permutation P.
 *
 *   a[1..n][1..n]    in,out  on entry the matrix A.  On return U on and
 *                            above the diagonal and the multipliers of L
 *                            below it (L's unit diagonal is not stored), for
 *                            the rows of A interchanged as pivot_rows says.
 *                            Row values are exchanged; the row addresses
 *                            stay where they are.
 *   n                in      the order.  n <= 0 only sets *parity = 1.0.
 *   pivot_rows[1..n] out     entry j is the row exchanged with row j at step
 *                            j, or j itself; always in j..n.
 *   parity           out     +1.0 after an even, -1.0 after an odd number of
 *                            exchanges: det A = parity * u11 * ... * unn
 *                            when no pivot was replaced.
 *
 * Pivot choice: each row is scaled by 1 / (its largest |entry|, NaN entries
 * ignored; +inf for a row of zeros) and column j takes the row with the
 * largest |value| * scale, the later row on a tie.  A NaN candidate never
 * wins; when every candidate of a column is NaN (e.g. only rows of zeros
 * are left), row j stays the pivot row.  A pivot equal to zero (of either
 * sign) is replaced by 1e-20 and the factorisation goes on, so no stored
 * pivot is zero; L U = P A then no longer holds exactly.  There is no
 * singularity test.
 *
 * Scratch: one block of about n * (n + 32) + 256 * min(n, 512) doubles (a
 * row-major working copy of `a`, the row scales, a narrow column block and
 * packing room).  If the heap refuses it, `a` is left as it came in,
 * pivot_rows[j] = j for j = 1..n (so that a later lubksb stays within 1..n)
 * and *parity is NaN.
 */
SPATSA_API void ludcmp(double **a, int n, int *pivot_rows,
                       double *parity) SPATSA_NOEXCEPT;

/*
 * lubksb -- solves A x = b by forward and back substitution with the
 * factors of one ludcmp call.  May be called any number of times on the
 * same factors.
 *
 *   a[1..n][1..n]    in      the factors from ludcmp; only read
 *   n                in      the order; n <= 0 does nothing
 *   pivot_rows[1..n] in      from the same ludcmp call; only read
 *   b[1..n]          in,out  the right-hand side on entry, x on return
 *
 * The exchanges are replayed in order j = 1..n.  Rows before the first
 * nonzero value of the permuted right-hand side (a NaN counts as nonzero,
 * -0.0 as zero) take no subtraction, which makes unit vectors cheap.  The
 * back substitution divides by each pivot.  Takes no heap storage.
 */
SPATSA_API void lubksb(double **a, int n, int *pivot_rows,
                       double *b) SPATSA_NOEXCEPT;

/*
 * matrix_inverse -- symmetrised inverse and log |det a|, for symmetric
 * matrices above all (covariance and scale matrices).
 *
 *   a[1..n][1..n]    in,out  on entry the matrix; on return its LU factors
 *                            as ludcmp leaves them
 *   inv[1..n][1..n]  out     (A^-1 + A^-T) / 2: the inverse for a symmetric
 *                            A, the symmetric part of the inverse otherwise;
 *                            exactly symmetric.  Must not share storage with
 *                            a.  Not touched when n <= 0.
 *   n                in      the order
 *
 * Returns log|u11| + ... + log|unn| (natural logarithms, ascending), i.e.
 * log |det a| with the sign of the determinant dropped; 0.0 when n <= 0.
 * A singular matrix is not reported: each replaced pivot counts as 1e-20
 * (adding about -46.0517) and inv receives very large entries.
 *
 * Scratch: n ints (pivot record), a block of about n * (n + 32) doubles
 * (the inverse's working copy) and ludcmp's block, all requested before
 * anything is written.  If the heap refuses any of them, returns NaN with a
 * and inv as they came in.
 */
SPATSA_API double matrix_inverse(double **a, double **inv,
                                 int n) SPATSA_NOEXCEPT;

/*
 * matrix_inverse_diag -- as matrix_inverse, but reports the pivots in place
 * of the log-determinant.
 *
 *   a[1..n][1..n]    in,out  on entry the matrix; on return its LU factors
 *   inv[1..n][1..n]  out     (A^-1 + A^-T) / 2, as matrix_inverse writes it;
 *                            must not share storage with a
 *   diag[1..n]       out     the pivots u11..unn with their signs, after any
 *                            replacement by 1e-20; their product is det a up
 *                            to its sign (which is not reported)
 *   n                in      the order; n <= 0 touches nothing
 *
 * Returns 0.  Returns 1, with a, inv and diag as they came in, when the
 * heap refuses the scratch (the same arrays as matrix_inverse).
 */
SPATSA_API int matrix_inverse_diag(double **a, double **inv, double *diag,
                                   int n) SPATSA_NOEXCEPT;

/*
 * matrix_logdet -- log |det a| alone.
 *
 *   a[1..n][1..n]  in,out  on entry the matrix; on return its LU factors
 *   n              in      the order
 *
 * Returns log|u11| + ... + log|unn| (ascending), the same value as
 * matrix_inverse; 0.0 when n <= 0.  Each replaced pivot counts as 1e-20.
 * Scratch: n ints and ludcmp's block; if the heap refuses either,
 * returns NaN with a as it came in.
 */
SPATSA_API double matrix_logdet(double **a, int n) SPATSA_NOEXCEPT;

/*
 * choldc -- lower Cholesky factor A = L L^T of a symmetric positive-definite
 * matrix, by the Cholesky-Crout (column by column) method.
 *
 *   a[1..n][1..n]      in,out  the diagonal and upper triangle (j >= i) are
 *                              read and never changed; the strict lower
 *                              triangle is never read and is used as working
 *                              store: on success it holds L's entries below
 *                              the diagonal; on failure at column i it holds
 *                              L's columns 1..i-1, and columns i..n are as
 *                              they came in
 *   n                  in      the order
 *   lower[1..n][1..n]  out     written only on success, every entry: L's
 *                              diagonal and lower triangle, 0.0 above the
 *                              diagonal.  May be the same matrix as a.
 *
 * Returns 0 on success and when n <= 0 (nothing written).  Returns 1, with
 * lower untouched, when a diagonal value is <= 0 before its square root is
 * taken (A not positive definite to working precision).  A NaN passes that
 * test and spreads through the rest of the factor.
 * Scratch: n doubles (L's diagonal); if the heap refuses them, returns 1
 * with a and lower as they came in.
 */
SPATSA_API int choldc(double **a, int n, double **lower) SPATSA_NOEXCEPT;

/*
 * matrix_trace -- a[1][1] + ... + a[n][n], ascending; 0.0 when n <= 0.
 *   a[1..n][1..n]  in
 */
SPATSA_API double matrix_trace(double **a, int n) SPATSA_NOEXCEPT;

/*
 * matrix_sum -- c = a + b elementwise.
 *   a, b[1..nrow][1..ncol]  in
 *   c[1..nrow][1..ncol]     out  may be a or b: each element is read before
 *                                the one at its position is written
 * Returns 0.  nrow <= 0 or ncol <= 0 writes nothing.
 */
SPATSA_API int matrix_sum(double **a, double **b, double **c, int nrow,
                          int ncol) SPATSA_NOEXCEPT;

/*
 * matrix_multiply -- c = a b.
 *   a[1..nrow][1..nmid]  in
 *   b[1..nmid][1..ncol]  in
 *   c[1..nrow][1..ncol]  out  must share no storage with a or b (each c[i][j]
 *                             receives the running sum after every term)
 * Each c[i][j] is the sum of a[i][k] * b[k][j] over k = 1..nmid, ascending
 * from 0.0.  nmid <= 0 fills the nrow x ncol block with 0.0; nrow <= 0 or
 * ncol <= 0 writes nothing.  Returns 0.
 */
SPATSA_API int matrix_multiply(double **a, double **b, double **c, int nrow,
                               int nmid, int ncol) SPATSA_NOEXCEPT;

/*
 * matrix_vector_prod -- y = a x.
 *   a[1..nrow][1..ncol]  in
 *   x[1..ncol]           in
 *   y[1..nrow]           out  must share no storage with x
 * Each y[i] is the sum of a[i][j] * x[j] over j = 1..ncol, ascending from
 * 0.0.  ncol <= 0 fills y[1..nrow] with 0.0; nrow <= 0 writes nothing.
 * Returns 0.
 */
SPATSA_API int matrix_vector_prod(double **a, double *x, double *y, int nrow,
                                  int ncol) SPATSA_NOEXCEPT;

/*
 * vector_matrix_vector -- the bilinear form x^T a y.
 *   x[1..nrow], a[1..nrow][1..ncol], y[1..ncol]  in
 * Returns the sum over i = 1..nrow (outer) and j = 1..ncol (inner) of
 * (a[i][j] * x[i]) * y[j], in one accumulator from 0.0; 0.0 when nrow <= 0
 * or ncol <= 0.
 */
SPATSA_API double vector_matrix_vector(double *x, double **a, double *y,
                                       int nrow, int ncol) SPATSA_NOEXCEPT;

/*
 * copy_vector -- dst[i] = src[i] for i = 1..n, bit for bit (NaN payloads and
 * signed zeros included); n <= 0 writes nothing.
 *   src[1..n]  in
 *   dst[1..n]  out
 */
SPATSA_API void copy_vector(double *src, double *dst, int n) SPATSA_NOEXCEPT;

/*
 * copy_matrix -- dst = src over rows 1..nrow and columns 1..ncol, row by
 * row; nrow <= 0 or ncol <= 0 writes nothing.
 *   src[1..nrow][1..ncol]  in
 *   dst[1..nrow][1..ncol]  out
 */
SPATSA_API void copy_matrix(double **src, double **dst, int nrow,
                            int ncol) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_LINALG_H */
