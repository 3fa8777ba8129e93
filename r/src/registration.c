/*
 * registration.c -- registers the module's estimation entries with R, so
 * that .C("KVTc", ..., PACKAGE = "spatsa") and .C("KVTc_run", ...) find
 * them and R checks the type of each argument before the call, and the
 * one .Call routine of the package, which answers a pending user
 * interrupt between two pieces of a run.
 */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "spatsa_estimation.h"
#include "spatsa_uncertainty.h"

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

/* The standard-error pieces of a fit on subsamples of its (standardised,
 * column-major) site table: a list of status and the six d x d matrices
 * H, V, J, sandwich, run variance (recursion), chain variance.
 *   dims      integer: n, ncol
 *   scheme    integer: scheme (SPATSA_SCHEME_*), m, clusters, cluster_size
 *   theta     double[d], the estimate on the working scale
 *   schedule  integer: t0, niter, average_first (0: last iterate), chains
 *   chains    double[d * chains], the chains' estimates, or NULL
 *   counts    integer: subsamples K_H, pairs K_J, seed, threads
 * The module's threads never call R. */
static SEXP spatsa_uncertainty_table_call(SEXP data, SEXP dims, SEXP scheme, SEXP theta,
                                          SEXP schedule, SEXP chains, SEXP counts) {
  if (!isReal(data) || !isInteger(dims) || LENGTH(dims) != 2 || !isInteger(scheme) ||
      LENGTH(scheme) != 4 || !isReal(theta) || !isInteger(schedule) ||
      LENGTH(schedule) != 4 || (chains != R_NilValue && !isReal(chains)) ||
      !isInteger(counts) || LENGTH(counts) != 4)
    error("spatsa_uncertainty_table_call: arguments of the wrong type");
  const int *dm = INTEGER(dims), *sm = INTEGER(scheme), *sc = INTEGER(schedule),
            *ct = INTEGER(counts);
  const int n = dm[0], ncol = dm[1], d = ncol + 1;
  if (ncol < 3 || n < 1 || (double)n * ncol != (double)XLENGTH(data) ||
      LENGTH(theta) != d ||
      (chains != R_NilValue && (double)XLENGTH(chains) != (double)d * sc[3]))
    error("spatsa_uncertainty_table_call: the table, theta and chains do not match");
  const char *names[] = {"status", "H", "V", "J", "sandwich", "run_variance",
                         "chain_variance", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP blocks[6];
  for (int k = 0; k < 6; ++k) {
    blocks[k] = allocMatrix(REALSXP, d, d);
    SET_VECTOR_ELT(out, k + 1, blocks[k]);
  }
  spatsa_subsample_scheme subsamples = {sm[0], sm[1], sm[2], sm[3]};
  spatsa_run_schedule run = {sc[0], sc[1], sc[2], sc[3]};
  spatsa_uncertainty_result result = {REAL(blocks[0]), REAL(blocks[1]), REAL(blocks[2]),
                                      REAL(blocks[3]), REAL(blocks[4]), REAL(blocks[5])};
  const int status = spatsa_uncertainty_table(
      REAL(data), n, ncol, &subsamples, REAL(theta), &run,
      chains == R_NilValue ? NULL : REAL(chains), ct[0], ct[1], ct[2], ct[3], &result);
  SET_VECTOR_ELT(out, 0, ScalarInteger(status));
  UNPROTECT(1);
  return out;
}

/* The log-likelihood of the whole site table at theta: a list of status
 * and value.  options: integer neighbours (< 0 exact), seed, threads. */
static SEXP spatsa_log_likelihood_table_call(SEXP data, SEXP dims, SEXP theta,
                                             SEXP options) {
  if (!isReal(data) || !isInteger(dims) || LENGTH(dims) != 2 || !isReal(theta) ||
      !isInteger(options) || LENGTH(options) != 3)
    error("spatsa_log_likelihood_table_call: arguments of the wrong type");
  const int n = INTEGER(dims)[0], ncol = INTEGER(dims)[1];
  if (ncol < 3 || n < 1 || (double)n * ncol != (double)XLENGTH(data) ||
      LENGTH(theta) != ncol + 1)
    error("spatsa_log_likelihood_table_call: the table and theta do not match");
  double value = NA_REAL;
  const int *op = INTEGER(options);
  const int status = spatsa_log_likelihood_table(REAL(data), n, ncol, REAL(theta), op[0],
                                                 op[1], op[2], &value);
  const char *names[] = {"status", "value", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, ScalarInteger(status));
  SET_VECTOR_ELT(out, 1, ScalarReal(value));
  UNPROTECT(1);
  return out;
}

static const R_CMethodDef c_routines[] = {
    {"KVTc", (DL_FUNC)&KVTc, 11, kvtc_types},
    {"KVTc_run", (DL_FUNC)&KVTc_run, 17, kvtc_run_types},
    {NULL, NULL, 0, NULL}};

static const R_CallMethodDef call_routines[] = {
    {"spatsa_check_interrupt", (DL_FUNC)&spatsa_check_interrupt, 0},
    {"spatsa_uncertainty_table_call", (DL_FUNC)&spatsa_uncertainty_table_call, 7},
    {"spatsa_log_likelihood_table_call", (DL_FUNC)&spatsa_log_likelihood_table_call, 4},
    {NULL, NULL, 0}};

void R_init_spatsa(DllInfo *dll) {
  R_registerRoutines(dll, c_routines, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
