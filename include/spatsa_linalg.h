/*
 * spatsa_linalg.h -- dense linear algebra on unit-offset double matrices.
 *
 * All matrices are offset matrices indexed 1..n (see spatsa_arrays.h).
 * Several routines consume their input: ludcmp, matrix_inverse,
 * matrix_inverse_diag and matrix_logdet leave LU factors in `a`; choldc
 * overwrites the strict lower triangle of `a`.  Pass a copy when the matrix
 * is needed again.  Nothing is validated and nothing is reported: a zero
 * pivot is replaced by 1e-20, NaN and infinity flow through the arithmetic.
 * These routines hold no state and are re-entrant.
 */
#ifndef SPATSA_LINALG_H
#define SPATSA_LINALG_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/*
 * LU factorisation in place by Crout's method with implicit (scaled)
 * partial pivoting.
 *   a[1..n][1..n]    in,out  the matrix; on return U on and above the
 *                            diagonal, the multipliers of unit-lower L below
 *   n                in      order; n <= 0 only sets *parity = 1.0
 *   pivot_rows[1..n] out     row exchanged with row j at step j (or j)
 *   parity           out     +1.0 / -1.0 for an even / odd number of swaps
 */
SPATSA_API void ludcmp(double **a, int n, int *pivot_rows,
                       double *parity) SPATSA_NOEXCEPT;

/*
 * Solves A x = b with the factors of ludcmp.
 *   a, pivot_rows  in      from one ludcmp call, only read
 *   b[1..n]        in,out  right-hand side on entry, solution on return
 */
SPATSA_API void lubksb(double **a, int n, int *pivot_rows,
                       double *b) SPATSA_NOEXCEPT;

/*
 * Symmetrised inverse and log |det|.
 *   a[1..n][1..n]    in,out  destroyed: holds its LU factors on return
 *   inv[1..n][1..n]  out     (A^-1 + A^-T) / 2; must not share storage with a
 * Returns the sum of log|u_ii|, 0.0 when n <= 0 (inv untouched).
 */
SPATSA_API double matrix_inverse(double **a, double **inv,
                                 int n) SPATSA_NOEXCEPT;

/* As matrix_inverse, but writes the pivots u_ii (signed, after the 1e-20
 * rule) to diag[1..n] and returns 0. */
SPATSA_API int matrix_inverse_diag(double **a, double **inv, double *diag,
                                   int n) SPATSA_NOEXCEPT;

/* log |det a| as the sum of log|u_ii|; a is destroyed (LU factors). */
SPATSA_API double matrix_logdet(double **a, int n) SPATSA_NOEXCEPT;

/*
 * Cholesky factor A = L L^T.
 *   a[1..n][1..n]      in,out  diagonal and upper triangle read; the strict
 *                              lower triangle is used as working store
 *   lower[1..n][1..n]  out     L with zeros above the diagonal; written only
 *                              on success; may be the same matrix as a
 * Returns 0 on success (and for n <= 0), 1 when a pivot is not positive.
 */
SPATSA_API int choldc(double **a, int n, double **lower) SPATSA_NOEXCEPT;

/* a[1][1] + ... + a[n][n]; 0.0 when n <= 0. */
SPATSA_API double matrix_trace(double **a, int n) SPATSA_NOEXCEPT;

/* c = a + b elementwise over nrow x ncol; c may be a or b.  Returns 0. */
SPATSA_API int matrix_sum(double **a, double **b, double **c, int nrow,
                          int ncol) SPATSA_NOEXCEPT;

/* c = a b for a nrow x nmid and b nmid x ncol; c shares no storage with
 * a or b.  nmid <= 0 fills c with 0.0.  Returns 0. */
SPATSA_API int matrix_multiply(double **a, double **b, double **c, int nrow,
                               int nmid, int ncol) SPATSA_NOEXCEPT;

/* y[1..nrow] = a x for a nrow x ncol; y shares no storage with x.
 * Returns 0. */
SPATSA_API int matrix_vector_prod(double **a, double *x, double *y, int nrow,
                                  int ncol) SPATSA_NOEXCEPT;

/* Sum over i, j of (a[i][j] x[i]) y[j]; 0.0 when nrow or ncol <= 0. */
SPATSA_API double vector_matrix_vector(double *x, double **a, double *y,
                                       int nrow, int ncol) SPATSA_NOEXCEPT;

/* dst[1..n] = src[1..n], bit for bit. */
SPATSA_API void copy_vector(double *src, double *dst, int n) SPATSA_NOEXCEPT;

/* dst = src over nrow x ncol, row by row. */
SPATSA_API void copy_matrix(double **src, double **dst, int nrow,
                            int ncol) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_LINALG_H */
