/*
 * prediction_glue.c -- prediction at new sites (spatsa_prediction.h) for
 * R: one .Call routine that hands R's own vectors to spatsa_predict
 * without copying them.  R's errors are raised before the entry runs.
 */
#include <R.h>
#include <Rinternals.h>

#include "prediction_glue.h"
#include "simulation_glue.h"
#include "spatsa_prediction.h"

/* .Call("spatsa_predict_sites", table, beta, covariance, sites, k, threads):
 * table the n x ncol site table (double matrix), beta its p = ncol - 2
 * coefficients, covariance c(phi, sigma2, tau2), sites the nsites x
 * (ncol - 1) new sites (double matrix), k and threads single integers.
 * Returns the nsites x 3 matrix of mean, variance and signal variance
 * with the entry's result as attribute "status" (the matrix is not
 * filled unless that is SPATSA_PREDICT_OK).  Shapes and types are checked
 * here, the values by the entry. */
SEXP spatsa_r_predict_sites(SEXP table, SEXP beta, SEXP covariance,
                            SEXP sites, SEXP k, SEXP threads) {
  SEXP table_dim, sites_dim, out, status;
  int n, ncol, nsites, result;
  double *values;
  if (!isReal(table) || !isReal(beta) || !isReal(covariance) ||
      !isReal(sites) || !isInteger(k) || !isInteger(threads) ||
      XLENGTH(covariance) != 3 || XLENGTH(k) != 1 || XLENGTH(threads) != 1)
    error("spatsa_predict_sites: arguments of the wrong type or length");
  table_dim = getAttrib(table, R_DimSymbol);
  sites_dim = getAttrib(sites, R_DimSymbol);
  if (!isInteger(table_dim) || LENGTH(table_dim) != 2 ||
      !isInteger(sites_dim) || LENGTH(sites_dim) != 2)
    error("spatsa_predict_sites: 'table' and 'sites' must be matrices");
  n = INTEGER(table_dim)[0];
  ncol = INTEGER(table_dim)[1];
  nsites = INTEGER(sites_dim)[0];
  if (ncol < 3 || INTEGER(sites_dim)[1] != ncol - 1 ||
      XLENGTH(beta) != ncol - 2)
    error("spatsa_predict_sites: the shapes of 'table', 'sites' and 'beta' "
          "do not agree");
  out = PROTECT(allocMatrix(REALSXP, nsites, 3));
  values = REAL(out);
  result = spatsa_predict(REAL(table), ncol, n, REAL(beta),
                          REAL(covariance)[0], REAL(covariance)[1],
                          REAL(covariance)[2], REAL(sites), nsites,
                          INTEGER(k)[0], INTEGER(threads)[0], values,
                          values + (R_xlen_t)nsites,
                          values + 2 * (R_xlen_t)nsites);
  status = PROTECT(ScalarInteger(result));
  setAttrib(out, install("status"), status);
  UNPROTECT(2);
  return out;
}

/* .Call("spatsa_predict_model_sites", table, weights, beta, model, sites,
 * k, threads): the same with the covariance model (a double vector,
 * covariance_model_of in simulation_glue.c) and weights (double[n] or
 * NULL) on the observed nuggets, by spatsa_predict_model. */
SEXP spatsa_r_predict_model_sites(SEXP table, SEXP weights, SEXP beta, SEXP model_vector,
                                  SEXP sites, SEXP k, SEXP threads) {
  spatsa_covariance_model model;
  if (!isReal(table) || !isReal(beta) || !isReal(sites) || !isInteger(k) ||
      !isInteger(threads) || XLENGTH(k) != 1 || XLENGTH(threads) != 1 ||
      (weights != R_NilValue && !isReal(weights)) || !covariance_model_of(model_vector, &model))
    error("spatsa_predict_model_sites: arguments of the wrong type or length");
  SEXP table_dim = getAttrib(table, R_DimSymbol);
  SEXP sites_dim = getAttrib(sites, R_DimSymbol);
  if (!isInteger(table_dim) || LENGTH(table_dim) != 2 ||
      !isInteger(sites_dim) || LENGTH(sites_dim) != 2)
    error("spatsa_predict_model_sites: 'table' and 'sites' must be matrices");
  const int n = INTEGER(table_dim)[0], ncol = INTEGER(table_dim)[1];
  const int nsites = INTEGER(sites_dim)[0];
  if (ncol < 3 || INTEGER(sites_dim)[1] != ncol - 1 || XLENGTH(beta) != ncol - 2 ||
      (weights != R_NilValue && XLENGTH(weights) != n))
    error("spatsa_predict_model_sites: the shapes of 'table', 'weights', "
          "'sites' and 'beta' do not agree");
  SEXP out = PROTECT(allocMatrix(REALSXP, nsites, 3));
  double *values = REAL(out);
  const int result = spatsa_predict_model(
      REAL(table), ncol, n, weights == R_NilValue ? NULL : REAL(weights), REAL(beta),
      &model, REAL(sites), nsites, INTEGER(k)[0], INTEGER(threads)[0], values,
      values + (R_xlen_t)nsites, values + 2 * (R_xlen_t)nsites);
  SEXP status = PROTECT(ScalarInteger(result));
  setAttrib(out, install("status"), status);
  UNPROTECT(2);
  return out;
}
