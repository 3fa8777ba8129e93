/*
 * registration.c -- registers the module's estimation entries with R, so
 * that .C("KVTc", ..., PACKAGE = "spatsa") and .C("KVTc_run", ...) find
 * them and R checks the type of each argument before the call, and the
 * .Call routines of the package: the check that answers a pending user
 * interrupt between two pieces of a run, the fitting engine's routines
 * (engine_glue.c) and prediction at new sites (prediction_glue.c).
 */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "engine_glue.h"
#include "prediction_glue.h"
#include "spatsa_estimation.h"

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

static const R_CMethodDef c_routines[] = {
    {"KVTc", (DL_FUNC)&KVTc, 11, kvtc_types},
    {"KVTc_run", (DL_FUNC)&KVTc_run, 17, kvtc_run_types},
    {NULL, NULL, 0, NULL}};

static const R_CallMethodDef call_routines[] = {
    {"spatsa_check_interrupt", (DL_FUNC)&spatsa_check_interrupt, 0},
    {"spatsa_engine_new", (DL_FUNC)&spatsa_r_engine_new, 11},
    {"spatsa_engine_step", (DL_FUNC)&spatsa_r_engine_step, 4},
    {"spatsa_engine_read", (DL_FUNC)&spatsa_r_engine_read, 1},
    {"spatsa_predict_sites", (DL_FUNC)&spatsa_r_predict_sites, 6},
    {NULL, NULL, 0}};

void R_init_spatsa(DllInfo *dll) {
  R_registerRoutines(dll, c_routines, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
