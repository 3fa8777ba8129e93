/*
 * crossvalidation_glue.c -- cross-validation with fixed parameters
 * (spatsa_crossvalidation.h) for R: R's vectors handed to
 * spatsa_predict_left_out without copies.  R's errors are raised before
 * the entry runs.
 */
#include <R.h>
#include <Rinternals.h>

#include "crossvalidation_glue.h"
#include "simulation_glue.h"
#include "spatsa_crossvalidation.h"

/* .Call("spatsa_left_out_sites", table, weights, beta, model, fold, k,
 * threads): table the n x ncol site table (double matrix), weights NULL or
 * the n weights of its nuggets (double), beta its ncol - 2
 * coefficients, model the covariance model as a double vector (see
 * covariance_model_of in simulation_glue.c), fold an integer vector of n
 * fold labels or NULL (leave-one-out), k and threads single integers.
 * Returns the n x 3 matrix of mean, variance and signal variance with the
 * entry's result as attribute "status". */
SEXP spatsa_r_predict_left_out(SEXP table, SEXP weights, SEXP beta,
                               SEXP model, SEXP fold, SEXP k, SEXP threads) {
  SEXP dim, out, status;
  int n, ncol, result;
  double *values;
  spatsa_covariance_model described;
  if (!isReal(table) || !isReal(beta) || !covariance_model_of(model, &described) ||
      !isInteger(k) || !isInteger(threads) ||
      XLENGTH(k) != 1 || XLENGTH(threads) != 1 ||
      (fold != R_NilValue && !isInteger(fold)) ||
      (weights != R_NilValue && !isReal(weights)))
    error("spatsa_left_out_sites: arguments of the wrong type or length");
  dim = getAttrib(table, R_DimSymbol);
  if (!isInteger(dim) || LENGTH(dim) != 2)
    error("spatsa_left_out_sites: 'table' must be a matrix");
  n = INTEGER(dim)[0];
  ncol = INTEGER(dim)[1];
  if (ncol < 3 || XLENGTH(beta) != ncol - 2 ||
      (fold != R_NilValue && XLENGTH(fold) != n) ||
      (weights != R_NilValue && XLENGTH(weights) != n))
    error("spatsa_left_out_sites: the shapes of 'table', 'beta' and 'fold' "
          "do not agree");
  out = PROTECT(allocMatrix(REALSXP, n, 3));
  values = REAL(out);
  result = spatsa_predict_left_out(
      REAL(table), ncol, n, weights == R_NilValue ? NULL : REAL(weights),
      REAL(beta), &described,
      fold == R_NilValue ? NULL : INTEGER(fold), INTEGER(k)[0],
      INTEGER(threads)[0], values, values + (R_xlen_t)n,
      values + 2 * (R_xlen_t)n);
  status = PROTECT(ScalarInteger(result));
  setAttrib(out, install("status"), status);
  UNPROTECT(2);
  return out;
}
