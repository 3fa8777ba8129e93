/*
 * crossvalidation_glue.c -- cross-validation with fixed parameters
 * (spatsa_crossvalidation.h) for R: R's vectors handed to
 * spatsa_predict_left_out without copies.  R's errors are raised before
 * the entry runs.
 */
#include <R.h>
#include <Rinternals.h>

#include "crossvalidation_glue.h"
#include "spatsa_crossvalidation.h"

/* .Call("spatsa_left_out_sites", table, beta, covariance, fold, k, threads):
 * table the n x ncol site table (double matrix), beta its ncol - 2
 * coefficients, covariance c(phi, sigma2, tau2), fold an integer vector
 * of n fold labels or NULL (leave-one-out), k and threads single integers.
 * Returns the n x 3 matrix of mean, variance and signal variance with the
 * entry's result as attribute "status". */
SEXP spatsa_r_predict_left_out(SEXP table, SEXP beta, SEXP covariance,
                               SEXP fold, SEXP k, SEXP threads) {
  SEXP dim, out, status;
  int n, ncol, result;
  double *values;
  if (!isReal(table) || !isReal(beta) || !isReal(covariance) ||
      !isInteger(k) || !isInteger(threads) || XLENGTH(covariance) != 3 ||
      XLENGTH(k) != 1 || XLENGTH(threads) != 1 ||
      (fold != R_NilValue && !isInteger(fold)))
    error("spatsa_left_out_sites: arguments of the wrong type or length");
  dim = getAttrib(table, R_DimSymbol);
  if (!isInteger(dim) || LENGTH(dim) != 2)
    error("spatsa_left_out_sites: 'table' must be a matrix");
  n = INTEGER(dim)[0];
  ncol = INTEGER(dim)[1];
  if (ncol < 3 || XLENGTH(beta) != ncol - 2 ||
      (fold != R_NilValue && XLENGTH(fold) != n))
    error("spatsa_left_out_sites: the shapes of 'table', 'beta' and 'fold' "
          "do not agree");
  out = PROTECT(allocMatrix(REALSXP, n, 3));
  values = REAL(out);
  result = spatsa_predict_left_out(
      REAL(table), ncol, n, REAL(beta), REAL(covariance)[0],
      REAL(covariance)[1], REAL(covariance)[2],
      fold == R_NilValue ? NULL : INTEGER(fold), INTEGER(k)[0],
      INTEGER(threads)[0], values, values + (R_xlen_t)n,
      values + 2 * (R_xlen_t)n);
  status = PROTECT(ScalarInteger(result));
  setAttrib(out, install("status"), status);
  UNPROTECT(2);
  return out;
}
