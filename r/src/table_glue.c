/*
 * table_glue.c -- the standardised site table of spatsa_fit() (the R
 * side's standardized_table()), built in one allocation straight from the
 * sites: no temporary of the table's length is made, whatever the number
 * of covariates.  Value j of each site is (v - centre_j) / scale_j, one
 * subtraction and one division in double precision, as R's vectorised
 * arithmetic forms it, so the table is the same to the bit.
 */
#include <math.h>

#include <R.h>
#include <Rinternals.h>

#include "table_glue.h"

/* Whole numbers whose map there and back stays well within 1/2 of them
 * (the R side's whole_limit). */
static const double whole_limit = 1125899906842624.0; /* 2^50 */

/* standardized_table(xy, y, X, centre, scale, order, by_rows): xy an n x 2
 * and X an n x k double matrix, y a double vector of n; centre and scale
 * k + 3 doubles (x, z, y, covariates); order NULL or n 1-based rows (row
 * r of the table holds site order[r]); by_rows TRUE for the (k + 3) x n
 * table, FALSE for the n x (k + 3) one.  The table carries the attribute
 * "whole": whether each column of the sites held whole numbers below
 * 2^50 in size only. */
SEXP spatsa_r_standardized_table(SEXP xy, SEXP y, SEXP X, SEXP centre, SEXP scale,
                                 SEXP order, SEXP by_rows) {
  const R_xlen_t n = XLENGTH(y);
  if (TYPEOF(xy) != REALSXP || TYPEOF(y) != REALSXP || TYPEOF(X) != REALSXP ||
      XLENGTH(xy) != 2 * n || (n > 0 && XLENGTH(X) % n != 0))
    Rf_error("the sites must be double: an n x 2 coordinate matrix, n responses "
             "and an n x k covariate matrix");
  const int k = n > 0 ? (int)(XLENGTH(X) / n) : 0, width = k + 3;
  if (TYPEOF(centre) != REALSXP || TYPEOF(scale) != REALSXP ||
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
  for (int j = 0; j < width; ++j) {
    const double *from = j < 2    ? REAL(xy) + (R_xlen_t)j * n
                         : j == 2 ? REAL(y)
                                  : REAL(X) + (R_xlen_t)(j - 3) * n;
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
