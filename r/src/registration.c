/*
 * registration.c -- registers the module's estimation entry with R, so
 * that .C("KVTc", ..., PACKAGE = "spatsa") finds it and R checks the type
 * of each of its eleven arguments before the call.
 */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "spatsa_estimation.h"

/* data, ncol, n, m, t0, niter, burnin, beta, phi, sigma2, tau2 */
static R_NativePrimitiveArgType kvtc_types[11] = {
    REALSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP,
    INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP};

static const R_CMethodDef c_routines[] = {
    {"KVTc", (DL_FUNC)&KVTc, 11, kvtc_types},
    {NULL, NULL, 0, NULL}};

void R_init_spatsa(DllInfo *dll) {
  R_registerRoutines(dll, c_routines, NULL, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
