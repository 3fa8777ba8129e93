/*
 * table_glue.c -- the standardised site table of spatsa_fit() (the R
 * side's standardized_table()), built in one allocation straight from the
 * sites: no temporary of the table's length is made, whatever the number
 * of covariates.  Value j of each site is (v - centre_j) / scale_j, one
 * subtraction and one division in double precision, as R's vectorised
 * arithmetic forms it, so the table is the same to the bit.
 */
#include <math.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <R.h>
#include <R_ext/Applic.h>
#include <Rinternals.h>

#include "table_glue.h"

/* Whole numbers whose map there and back stays well within 1/2 of them
 * (the R side's whole_limit). */
static const double whole_limit = 1125899906842624.0; /* 2^50 */

/* standardized_table(sources, n, centre, scale, order, by_rows): sources
 * a list of double vectors of n values or double matrices of n rows,
 * whose columns one after another are the k + 3 columns of the sites (x,
 * z, y, covariates; e.g. list(xy, y, X), or the data's own columns);
 * centre and scale k + 3 doubles; order NULL or n 1-based rows (row r of
 * the table holds site order[r]); by_rows TRUE for the (k + 3) x n table,
 * FALSE for the n x (k + 3) one.  The table carries the attribute
 * "whole": whether each column of the sites held whole numbers below
 * 2^50 in size only. */
SEXP spatsa_r_standardized_table(SEXP sources, SEXP size, SEXP centre, SEXP scale,
                                 SEXP order, SEXP by_rows) {
  if (TYPEOF(sources) != VECSXP || TYPEOF(size) != INTSXP || XLENGTH(size) != 1)
    Rf_error("the sites must be a list of columns and their count an integer");
  const R_xlen_t n = INTEGER(size)[0];
  R_xlen_t columns = 0;
  for (R_xlen_t b = 0; b < XLENGTH(sources); ++b) {
    SEXP block = VECTOR_ELT(sources, b);
    if (TYPEOF(block) != REALSXP || n < 1 || XLENGTH(block) % n != 0)
      Rf_error("every source of the sites must be double, n values a column");
    columns += XLENGTH(block) / n;
  }
  const int width = (int)columns;
  if (width < 3 || TYPEOF(centre) != REALSXP || TYPEOF(scale) != REALSXP ||
      XLENGTH(centre) != width || XLENGTH(scale) != width)
    Rf_error("a centre and a scale for each of the %d columns", width);
  const int *rows = NULL;
  if (order != R_NilValue) {
    if (TYPEOF(order) != INTSXP || XLENGTH(order) != n)
      Rf_error("'order' must give a row for each of the n sites");
    rows = INTEGER(order);
    for (R_xlen_t r = 0; r < n; ++r)
      if (rows[r] < 1 || rows[r] > n) Rf_error("'order' names a row outside 1..n");
  }
  const int transposed = Rf_asLogical(by_rows) == TRUE;
  SEXP table = PROTECT(transposed ? Rf_allocMatrix(REALSXP, width, (int)n)
                                  : Rf_allocMatrix(REALSXP, (int)n, width));
  SEXP whole = PROTECT(Rf_allocVector(LGLSXP, width));
  double *out = REAL(table);
  R_xlen_t block = 0, within = 0;  /* column j is column `within` of block `block` */
  for (int j = 0; j < width; ++j) {
    while (within * n >= XLENGTH(VECTOR_ELT(sources, block))) {
      ++block;
      within = 0;
    }
    const double *from = REAL(VECTOR_ELT(sources, block)) + within * n;
    ++within;
    const double c = REAL(centre)[j], s = REAL(scale)[j];
    int all_whole = 1;
    for (R_xlen_t r = 0; r < n; ++r) {
      const double v = from[rows != NULL ? rows[r] - 1 : r];
      if (all_whole && !(v == floor(v) && fabs(v) < whole_limit)) all_whole = 0;
      out[transposed ? r * width + j : r + (R_xlen_t)j * n] = (v - c) / s;
    }
    LOGICAL(whole)[j] = all_whole;
  }
  Rf_setAttrib(table, Rf_install("whole"), whole);
  UNPROTECT(2);
  return table;
}

/* The mean of v[0..n-1] as R's mean() forms it: the sum in extended
 * precision divided by n, then corrected by the mean of the deviations
 * when finite. */
static long double r_mean(const double *v, R_xlen_t n) {
  long double s = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) s += v[i];
  s /= n;
  if (R_FINITE((double)s)) {
    long double t = 0.0;
    for (R_xlen_t i = 0; i < n; ++i) t += (v[i] - s);
    s += t / n;
  }
  return s;
}

/* column_moments(X): for each column of the n x k double matrix X (n >=
 * 2, finite values) its centre, colMeans(X)[j], and its spread, the R
 * side's spread(X[, j]) = scaled_norm(v - mean(v)) / sqrt(n - 1), each
 * formed by R's own arithmetic (extended-precision sums in order) and so
 * equal to the bit, without a copy of the column or its deviations. */
SEXP spatsa_r_column_moments(SEXP X) {
  if (TYPEOF(X) != REALSXP || !Rf_isMatrix(X))
    Rf_error("the covariates must be a double matrix");
  const R_xlen_t n = Rf_nrows(X);
  const int k = Rf_ncols(X);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 2, k));
  for (int j = 0; j < k; ++j) {
    const double *v = REAL(X) + (R_xlen_t)j * n;
    long double sum = 0.0;
    for (R_xlen_t i = 0; i < n; ++i) sum += v[i];
    REAL(out)[2 * j] = (double)(sum / n);
    /* spread: the deviations from mean(v), their largest magnitude s,
     * and s * sqrt(sum((d / s)^2)) over sqrt(n - 1). */
    const double m = (double)r_mean(v, n);
    double s = 0.0;
    for (R_xlen_t i = 0; i < n; ++i) {
      const double d = fabs(v[i] - m);
      if (d > s || ISNAN(d)) s = d;
    }
    double norm = s;
    if (R_FINITE(s) && s != 0) {
      long double squares = 0.0;
      for (R_xlen_t i = 0; i < n; ++i) {
        const double q = (v[i] - m) / s;
        squares += q * q;
      }
      norm = s * sqrt((double)squares);
    }
    REAL(out)[2 * j + 1] = norm / sqrt((double)(n - 1));
  }
  UNPROTECT(1);
  return out;
}

/* column_ranges(M): the smallest and the largest value of each column of
 * the double matrix M (its values finite), a 2 x k matrix, without a copy
 * of a column. */
SEXP spatsa_r_column_ranges(SEXP M) {
  if (TYPEOF(M) != REALSXP || !Rf_isMatrix(M))
    Rf_error("a double matrix is needed");
  const R_xlen_t n = Rf_nrows(M);
  const int k = Rf_ncols(M);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 2, k));
  for (int j = 0; j < k; ++j) {
    const double *v = REAL(M) + (R_xlen_t)j * n;
    double lo = R_PosInf, hi = R_NegInf;
    for (R_xlen_t i = 0; i < n; ++i) {
      if (v[i] < lo) lo = v[i];
      if (v[i] > hi) hi = v[i];
    }
    REAL(out)[2 * j] = lo;
    REAL(out)[2 * j + 1] = hi;
  }
  UNPROTECT(1);
  return out;
}

/* trim_heap(): hands the pages of freed memory back to the system
 * (glibc's malloc_trim; nothing elsewhere).  R frees the temporaries of a
 * large table at a collection, but the C library keeps blocks below its
 * mapping threshold (which grows up to 32 MiB) in its heap, so that they
 * would stay resident beside the next large allocation. */
SEXP spatsa_r_trim_heap(void) {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  return R_NilValue;
}

/* trend_factor(X, y, shift, divisor, y_size, block_rows): the R side's
 * trend_factor() loop without its temporaries -- for blocks of block_rows
 * sites in turn, the matrix M of the sites so far stacked on the block
 * [1, (X_j - shift_j) / divisor_j, y / y_size] and factorised by R's own
 * QR decomposition (LINPACK's dqrdc2 with qr()'s tolerance 1e-7), M then
 * the triangular factor with its columns put back in their order.  The
 * (k + 2) x (k + 2) M, value for value what that loop of qr() calls
 * gives. */
SEXP spatsa_r_trend_factor(SEXP X, SEXP y, SEXP shift, SEXP divisor, SEXP y_size,
                           SEXP block_rows) {
  if (TYPEOF(X) != REALSXP || !Rf_isMatrix(X) || TYPEOF(y) != REALSXP ||
      XLENGTH(y) != Rf_nrows(X) || TYPEOF(shift) != REALSXP || TYPEOF(divisor) != REALSXP ||
      XLENGTH(shift) != Rf_ncols(X) || XLENGTH(divisor) != Rf_ncols(X))
    Rf_error("the trend's factor needs the n x k covariates, n responses and k shifts "
             "and divisors");
  const R_xlen_t n = XLENGTH(y);
  const int k = Rf_ncols(X), d = k + 2;
  const int block = Rf_asInteger(block_rows);
  const double scale_y = Rf_asReal(y_size);
  if (n < 1 || block < 1) Rf_error("no sites, or no rows a block");
  const int most = (int)(block < n ? block : n) + d;
  double *a = (double *)R_alloc((size_t)most * d, sizeof(double));
  double *qraux = (double *)R_alloc(d, sizeof(double));
  double *work = (double *)R_alloc(2 * (size_t)d, sizeof(double));
  int *pivot = (int *)R_alloc(d, sizeof(int));
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, d, d));
  double *M = REAL(out);
  const double *x = REAL(X), *v = REAL(y);
  int have = 0; /* rows of M so far: 0 before the first block */
  double tol = 1e-7;
  for (R_xlen_t first = 0; first < n; first += block) {
    const int rows = (int)(n - first < block ? n - first : block);
    int lda = have + rows, rank = 0, p = d;
    for (int c = 0; c < d; ++c) {
      double *col = a + (size_t)c * lda;
      for (int r = 0; r < have; ++r) col[r] = M[r + (size_t)c * d];
      for (int r = 0; r < rows; ++r) {
        const R_xlen_t i = first + r;
        col[have + r] = c == 0       ? 1.0
                        : c == d - 1 ? v[i] / scale_y
                                     : (x[i + (R_xlen_t)(c - 1) * n] - REAL(shift)[c - 1]) /
                                           REAL(divisor)[c - 1];
      }
      pivot[c] = c + 1;
    }
    F77_CALL(dqrdc2)(a, &lda, &lda, &p, &tol, &rank, qraux, pivot, work);
    /* qr.R(): the upper triangle of the first min(rows, d) rows; M's
     * column pivot[c] - 1 is the factor's column c. */
    const int kept = lda < d ? lda : d;
    for (int c = 0; c < d; ++c) {
      double *to = M + (size_t)(pivot[c] - 1) * d;
      for (int r = 0; r < d; ++r)
        to[r] = r < kept && r <= c ? a[r + (size_t)c * lda] : 0.0;
    }
    have = kept;
  }
  /* A first block shorter than d leaves rows of zeros below, as qr.R() of
   * fewer rows than columns gives fewer rows: those rows change nothing. */
  UNPROTECT(1);
  return out;
}
