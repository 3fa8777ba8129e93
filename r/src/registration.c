/*
 * registration.c -- registers the module's estimation entries with R, so
 * that .C("KVTc", ..., PACKAGE = "spatsa") and .C("KVTc_run", ...) find
 * them and R checks the type of each argument before the call; the .Call
 * routine that answers a pending user interrupt between two pieces of a
 * run; and the .Call routine of prediction, which hands R's own vectors
 * to spatsa_predict without copying them.
 */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "spatsa_estimation.h"
#include "spatsa_prediction.h"

/* data, ncol, n, m, t0, niter, burnin, beta, phi, sigma2, tau2 */
static R_NativePrimitiveArgType kvtc_types[11] = {
    REALSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP,
    INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP};

/* data, ncol, n, m, t0, niter, seed, chunk, theta, accepted, restarts,
 * estimate, trace, trace_rows, restart_at, restart_at_len, status */
static R_NativePrimitiveArgType kvtc_run_types[17] = {
    REALSXP, INTSXP, INTSXP,  INTSXP,  INTSXP, INTSXP,  INTSXP, INTSXP, REALSXP,
    INTSXP,  INTSXP, REALSXP, REALSXP, INTSXP, INTSXP, INTSXP, INTSXP};

/* Ctrl-C / Esc, and the limits of setTimeLimit(), take effect here: R
 * jumps out of this call, which holds nothing that would need releasing.
 * Called from R between two pieces of a run, never inside one. */
static SEXP spatsa_check_interrupt(void) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

/* .Call("spatsa_predict_sites", table, beta, covariance, sites, k, threads):
 * table the n x ncol site table (double matrix), beta its p = ncol - 2
 * coefficients, covariance c(phi, sigma2, tau2), sites the nsites x
 * (ncol - 1) new sites (double matrix), k and threads single integers.
 * Returns the nsites x 3 matrix of mean, variance and signal variance
 * with the entry's result as attribute "status" (the matrix is not
 * filled unless that is SPATSA_PREDICT_OK).  Shapes and types are checked
 * here, the values by the entry. */
static SEXP spatsa_predict_sites(SEXP table, SEXP beta, SEXP covariance,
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

static const R_CMethodDef c_routines[] = {
    {"KVTc", (DL_FUNC)&KVTc, 11, kvtc_types},
    {"KVTc_run", (DL_FUNC)&KVTc_run, 17, kvtc_run_types},
    {NULL, NULL, 0, NULL}};

static const R_CallMethodDef call_routines[] = {
    {"spatsa_check_interrupt", (DL_FUNC)&spatsa_check_interrupt, 0},
    {"spatsa_predict_sites", (DL_FUNC)&spatsa_predict_sites, 6},
    {NULL, NULL, 0}};

void R_init_spatsa(DllInfo *dll) {
  R_registerRoutines(dll, c_routines, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
