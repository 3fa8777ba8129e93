/*
 * registration.c -- registers the module's estimation entries with R, so
 * that .C("KVTc", ..., PACKAGE = "spatsa") and .C("KVTc_run", ...) find
 * them and R checks the type of each argument before the call, and the
 * .Call routines of the package: one piece of a run on the site table in
 * place, the check that answers a pending user interrupt between two
 * pieces of a run, the fitting engine's routines (engine_glue.c),
 * prediction at new sites (prediction_glue.c), cross-validation with
 * fixed parameters (crossvalidation_glue.c), simulation
 * (simulation_glue.c), the standard errors and log-likelihood
 * (uncertainty_glue.c) and the likelihood polish (polish_glue.c).
 */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "crossvalidation_glue.h"
#include "engine_glue.h"
#include "polish_glue.h"
#include "prediction_glue.h"
#include "simulation_glue.h"
#include "table_glue.h"
#include "spatsa_estimation.h"
#include "uncertainty_glue.h"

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

/* One piece of a run: KVTc_run_rows on the site table in place.  .C with
 * KVTc_run would copy the table into the call and again into its result,
 * and the entry would copy it once more, three copies of the largest
 * object of the fit per piece; here the entry reads R's vector where it
 * is (it writes nothing through data) and only the state and the records
 * come back, in a new list.
 *   data    double, the sites row by row: an ncol x n matrix, column i
 *           site i
 *   counts  integer: ncol, n, m, t0, niter, seed, chunk, accepted,
 *           restarts, trace_rows
 *   theta   double, the state (ncol + 1 entries)
 * Returns list(theta, accepted, restarts, estimate, trace, restart_at,
 * status), as KVTc_run_rows leaves them; restart_at has SPATSA_RESTART_CAP
 * entries. */
static SEXP spatsa_run_piece(SEXP data, SEXP counts, SEXP theta_in) {
  if (TYPEOF(data) != REALSXP || TYPEOF(counts) != INTSXP ||
      XLENGTH(counts) != 10 || TYPEOF(theta_in) != REALSXP)
    error("spatsa_run_piece: a double table, ten integer counts and a double state");
  const int *c = INTEGER(counts);
  int ncol = c[0], n = c[1], m = c[2], t0 = c[3], niter = c[4], seed = c[5];
  int chunk = c[6], accepted = c[7], restarts = c[8], trace_rows = c[9];
  int restart_len = SPATSA_RESTART_CAP, status = NA_INTEGER;
  /* The buffers the entry is told about must be there. */
  if (n > 0 && ncol > 0 && (double)n * ncol > (double)XLENGTH(data))
    error("spatsa_run_piece: the table holds fewer than n * ncol values");
  const R_xlen_t width = XLENGTH(theta_in);
  if (ncol >= 3 && width != (R_xlen_t)ncol + 1)
    error("spatsa_run_piece: the state must have ncol + 1 entries");
  if (trace_rows < 0) trace_rows = 0;

  SEXP theta = PROTECT(duplicate(theta_in));
  SEXP estimate = PROTECT(allocVector(REALSXP, width));
  SEXP trace = PROTECT(allocVector(REALSXP, (R_xlen_t)trace_rows * width));
  SEXP restart_at = PROTECT(allocVector(INTSXP, restart_len));
  for (R_xlen_t k = 0; k < width; ++k) REAL(estimate)[k] = NA_REAL;
  KVTc_run_rows(REAL(data), &ncol, &n, &m, &t0, &niter, &seed, &chunk,
                REAL(theta), &accepted, &restarts, REAL(estimate),
                trace_rows != 0 ? REAL(trace) : NULL, &trace_rows,
                INTEGER(restart_at), &restart_len, &status);

  const char *names[] = {"theta", "accepted", "restarts", "estimate",
                         "trace", "restart_at", "status", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, theta);
  SET_VECTOR_ELT(out, 1, ScalarInteger(accepted));
  SET_VECTOR_ELT(out, 2, ScalarInteger(restarts));
  SET_VECTOR_ELT(out, 3, estimate);
  SET_VECTOR_ELT(out, 4, trace);
  SET_VECTOR_ELT(out, 5, restart_at);
  SET_VECTOR_ELT(out, 6, ScalarInteger(status));
  UNPROTECT(5);
  return out;
}

static const R_CMethodDef c_routines[] = {
    {"KVTc", (DL_FUNC)&KVTc, 11, kvtc_types},
    {"KVTc_run", (DL_FUNC)&KVTc_run, 17, kvtc_run_types},
    {NULL, NULL, 0, NULL}};

static const R_CallMethodDef call_routines[] = {
    {"spatsa_check_interrupt", (DL_FUNC)&spatsa_check_interrupt, 0},
    {"spatsa_run_piece", (DL_FUNC)&spatsa_run_piece, 3},
    {"spatsa_engine_new", (DL_FUNC)&spatsa_r_engine_new, 11},
    {"spatsa_engine_step", (DL_FUNC)&spatsa_r_engine_step, 4},
    {"spatsa_engine_read", (DL_FUNC)&spatsa_r_engine_read, 1},
    {"spatsa_site_order", (DL_FUNC)&spatsa_r_site_order, 3},
    {"spatsa_standardized_table", (DL_FUNC)&spatsa_r_standardized_table, 6},
    {"spatsa_column_moments", (DL_FUNC)&spatsa_r_column_moments, 1},
    {"spatsa_column_ranges", (DL_FUNC)&spatsa_r_column_ranges, 1},
    {"spatsa_trim_heap", (DL_FUNC)&spatsa_r_trim_heap, 0},
    {"spatsa_trend_factor", (DL_FUNC)&spatsa_r_trend_factor, 6},
    {"spatsa_predict_sites", (DL_FUNC)&spatsa_r_predict_sites, 6},
    {"spatsa_left_out_sites", (DL_FUNC)&spatsa_r_predict_left_out, 7},
    {"spatsa_simulate_call", (DL_FUNC)&spatsa_r_simulate, 6},
    {"spatsa_uncertainty_table_call", (DL_FUNC)&spatsa_r_uncertainty_table, 7},
    {"spatsa_uncertainty_job_new", (DL_FUNC)&spatsa_r_uncertainty_job_new, 7},
    {"spatsa_uncertainty_job_step", (DL_FUNC)&spatsa_r_uncertainty_job_step, 3},
    {"spatsa_uncertainty_job_result", (DL_FUNC)&spatsa_r_uncertainty_job_result, 2},
    {"spatsa_log_likelihood_table_call", (DL_FUNC)&spatsa_r_log_likelihood_table, 4},
    {"spatsa_predict_model_sites", (DL_FUNC)&spatsa_r_predict_model_sites, 7},
    {"spatsa_polish_new", (DL_FUNC)&spatsa_r_polish_new, 7},
    {"spatsa_polish_step", (DL_FUNC)&spatsa_r_polish_step, 3},
    {"spatsa_polish_read", (DL_FUNC)&spatsa_r_polish_read, 1},
    {"spatsa_polish_log_likelihood", (DL_FUNC)&spatsa_r_polish_log_likelihood, 3},
    {"spatsa_polish_residuals", (DL_FUNC)&spatsa_r_polish_residuals, 2},
    {NULL, NULL, 0}};

void R_init_spatsa(DllInfo *dll) {
  R_registerRoutines(dll, c_routines, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
