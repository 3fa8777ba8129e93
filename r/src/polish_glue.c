/*
 * polish_glue.c -- the likelihood polish (spatsa_polish.h) for R: .Call
 * routines over a polish held in an external pointer whose finalizer
 * destroys it.  Every R API call happens here, on R's thread, between the
 * pieces; the module's threads never see R.  R's errors jump out of these
 * routines only where nothing of the module's is held outside the
 * external pointer.
 */
#include <R.h>
#include <Rinternals.h>

#include "polish_glue.h"
#include "simulation_glue.h"
#include "spatsa_polish.h"

static void finalize_polish(SEXP pointer) {
  spatsa_polish *polish = (spatsa_polish *)R_ExternalPtrAddr(pointer);
  if (polish == NULL) return;
  spatsa_polish_destroy(polish);
  R_ClearExternalPtr(pointer);
}

static spatsa_polish *polish_of(SEXP pointer) {
  if (TYPEOF(pointer) != EXTPTRSXP) Rf_error("not a spatsa polish");
  spatsa_polish *polish = (spatsa_polish *)R_ExternalPtrAddr(pointer);
  if (polish == NULL)
    Rf_error("this polish has been released (it does not survive saving "
             "and reloading the session)");
  return polish;
}

static int single_int(SEXP value, const char *name) {
  if (TYPEOF(value) != INTSXP || XLENGTH(value) != 1 || INTEGER(value)[0] == NA_INTEGER)
    Rf_error("'%s' must be a single integer", name);
  return INTEGER(value)[0];
}

/* spatsa_polish_new(table, dims, weights, model, fixed, settings,
 * tolerance): table the n x ncol column-major site table, dims c(n, ncol),
 * weights double[n] or NULL, the start model as a double vector
 * (covariance_model_of in simulation_glue.c) with its fixed flags
 * (integer[SPATSA_PARAMETER_COUNT]),
 * settings integer c(neighbours, max_steps, exact_max_sites, seed,
 * neighbour_sets), tolerance
 * a double.  Returns list(polish = the external pointer or NULL, status,
 * reason). */
SEXP spatsa_r_polish_new(SEXP table, SEXP dims, SEXP weights, SEXP model, SEXP fixed,
                         SEXP settings, SEXP tolerance) {
  spatsa_covariance_model start;
  if (!isReal(table) || !isInteger(dims) || XLENGTH(dims) != 2 || !isInteger(settings) ||
      XLENGTH(settings) != 5 || !isReal(tolerance) || XLENGTH(tolerance) != 1 ||
      (weights != R_NilValue && !isReal(weights)) || !covariance_model_of(model, &start) ||
      !isInteger(fixed) || XLENGTH(fixed) != SPATSA_PARAMETER_COUNT)
    Rf_error("spatsa_polish_new: arguments of the wrong type or length");
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) start.fixed[j] = INTEGER(fixed)[j];
  const int n = INTEGER(dims)[0], ncol = INTEGER(dims)[1];
  if (n < 1 || ncol < 3 || (double)n * ncol != (double)XLENGTH(table) ||
      (weights != R_NilValue && XLENGTH(weights) != n))
    Rf_error("spatsa_polish_new: the table, its dimensions and the weights do not agree");
  const int *s = INTEGER(settings);
  spatsa_polish_settings polish_settings;
  polish_settings.neighbours = s[0];
  polish_settings.max_steps = s[1];
  polish_settings.exact_max_sites = s[2];
  polish_settings.seed = (unsigned long long)(unsigned int)s[3];
  polish_settings.neighbour_sets = s[4];
  polish_settings.order = SPATSA_ORDER_MAXMIN;
  polish_settings.tolerance = REAL(tolerance)[0];

  const char *names[] = {"polish", "status", "reason", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  /* The pointer exists before the polish, so that nothing is left without
   * an owner once the polish is made. */
  SEXP pointer = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(pointer, finalize_polish, TRUE);
  int status = SPATSA_POLISH_INVALID;
  char reason[SPATSA_POLISH_REASON_SIZE] = "";
  spatsa_polish *polish = spatsa_polish_create(
      REAL(table), ncol, n, weights == R_NilValue ? NULL : REAL(weights), &start,
      &polish_settings, &status, reason, (int)sizeof reason);
  if (polish != NULL) {
    R_SetExternalPtrAddr(pointer, polish);
    SET_VECTOR_ELT(out, 0, pointer);
  }
  SET_VECTOR_ELT(out, 1, ScalarInteger(status));
  SET_VECTOR_ELT(out, 2, mkString(reason));
  UNPROTECT(2);
  return out;
}

/* spatsa_polish_step(polish, work, threads): one piece; list(status,
 * reason, steps, progress = work done / work total). */
SEXP spatsa_r_polish_step(SEXP pointer, SEXP work, SEXP threads) {
  spatsa_polish *polish = polish_of(pointer);
  const int status = spatsa_polish_run(polish, single_int(work, "work"),
                                       single_int(threads, "threads"));
  spatsa_polish_result result;
  spatsa_polish_describe(polish, &result, NULL, NULL, NULL, NULL, NULL);
  const char *names[] = {"status", "reason", "steps", "progress", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, ScalarInteger(status));
  SET_VECTOR_ELT(out, 1, mkString(spatsa_polish_reason(polish)));
  SET_VECTOR_ELT(out, 2, ScalarInteger(result.steps));
  SET_VECTOR_ELT(out, 3, ScalarReal(result.work_total > 0
                                        ? result.work_done / result.work_total : 0.0));
  UNPROTECT(1);
  return out;
}

/* spatsa_polish_read(polish): what the polish found: list(status,
 * parameter (the six slots of the estimate), beta, beta_covariance (p x p),
 * working (q), information and information_inverse (q x q), log_likelihood,
 * exact, neighbours, steps, halvings, converged, neighbour_bytes). */
SEXP spatsa_r_polish_read(SEXP pointer) {
  spatsa_polish *polish = polish_of(pointer);
  spatsa_polish_result result;
  spatsa_polish_describe(polish, &result, NULL, NULL, NULL, NULL, NULL);
  const int p = result.p, q = result.q;
  const char *names[] = {"status", "parameter", "beta", "beta_vcov", "working",
                         "information", "information_inverse", "loglik", "exact",
                         "neighbours", "steps", "halvings", "converged",
                         "neighbour_bytes", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP parameter = allocVector(REALSXP, SPATSA_PARAMETER_COUNT);
  SET_VECTOR_ELT(out, 1, parameter);
  SEXP beta = allocVector(REALSXP, p);
  SET_VECTOR_ELT(out, 2, beta);
  SEXP beta_vcov = allocMatrix(REALSXP, p, p);
  SET_VECTOR_ELT(out, 3, beta_vcov);
  SEXP working = allocVector(REALSXP, q);
  SET_VECTOR_ELT(out, 4, working);
  SEXP information = allocMatrix(REALSXP, q, q);
  SET_VECTOR_ELT(out, 5, information);
  SEXP inverse = allocMatrix(REALSXP, q, q);
  SET_VECTOR_ELT(out, 6, inverse);
  /* Symmetric: row-major and column-major alike. */
  spatsa_polish_describe(polish, &result, REAL(beta), REAL(beta_vcov), REAL(working),
                         REAL(information), REAL(inverse));
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j)
    REAL(parameter)[j] = result.model.parameter[j];
  SET_VECTOR_ELT(out, 0, ScalarInteger(result.status));
  SET_VECTOR_ELT(out, 7, ScalarReal(result.log_likelihood));
  SET_VECTOR_ELT(out, 8, ScalarLogical(result.exact != 0));
  SET_VECTOR_ELT(out, 9, ScalarInteger(result.neighbours));
  SET_VECTOR_ELT(out, 10, ScalarInteger(result.steps));
  SET_VECTOR_ELT(out, 11, ScalarInteger(result.halvings));
  SET_VECTOR_ELT(out, 12, ScalarLogical(result.converged != 0));
  SET_VECTOR_ELT(out, 13, ScalarReal(result.neighbour_bytes));
  UNPROTECT(1);
  return out;
}

/* spatsa_polish_log_likelihood(polish, model, threads): the profile
 * log-likelihood at another model (a double vector, as for
 * spatsa_polish_new) with the polish's order and neighbours: list(status,
 * value, beta). */
SEXP spatsa_r_polish_log_likelihood(SEXP pointer, SEXP model_vector, SEXP threads) {
  spatsa_polish *polish = polish_of(pointer);
  spatsa_covariance_model model;
  if (!covariance_model_of(model_vector, &model))
    Rf_error("spatsa_polish_log_likelihood: the model must be a double vector of %d values",
             3 + SPATSA_PARAMETER_COUNT);
  spatsa_polish_result result;
  spatsa_polish_describe(polish, &result, NULL, NULL, NULL, NULL, NULL);
  const char *names[] = {"status", "value", "beta", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP beta = allocVector(REALSXP, result.p);
  SET_VECTOR_ELT(out, 2, beta);
  double value = NA_REAL;
  const int status = spatsa_polish_log_likelihood(
      polish, &model, single_int(threads, "threads"), &value, REAL(beta));
  SET_VECTOR_ELT(out, 0, ScalarInteger(status));
  SET_VECTOR_ELT(out, 1, ScalarReal(value));
  UNPROTECT(1);
  return out;
}

/* spatsa_polish_residuals(polish, threads): the Vecchia-normalised
 * residuals at the polish's estimate (its start when it ran no step), in
 * the table's order: list(status, values). */
SEXP spatsa_r_polish_residuals(SEXP pointer, SEXP threads) {
  spatsa_polish *polish = polish_of(pointer);
  spatsa_polish_result result;
  spatsa_polish_describe(polish, &result, NULL, NULL, NULL, NULL, NULL);
  const char *names[] = {"status", "values", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP values = allocVector(REALSXP, result.n);
  SET_VECTOR_ELT(out, 1, values);
  const int status = spatsa_polish_residuals(polish, NULL, single_int(threads, "threads"),
                                             REAL(values));
  SET_VECTOR_ELT(out, 0, ScalarInteger(status));
  UNPROTECT(1);
  return out;
}
