/*
 * engine_glue.c -- the fitting engine (spatsa_engine.h) for R: .Call
 * routines over a fit held in an external pointer whose finalizer destroys
 * it.  Every R API call happens here, on R's thread, before or after a
 * piece; the engine's own threads never see R.  R's errors (a failed
 * allocation, a refused fit) jump out of these routines only at points
 * where nothing of the module's is held outside the external pointer.
 */
#include <limits.h>

#include <R.h>
#include <Rinternals.h>

#include "engine_glue.h"
#include "spatsa_engine.h"

static void finalize_fit(SEXP pointer) {
  spatsa_engine *fit = (spatsa_engine *)R_ExternalPtrAddr(pointer);
  if (fit == NULL) return;
  spatsa_engine_destroy(fit);
  R_ClearExternalPtr(pointer);
}

static spatsa_engine *fit_of(SEXP pointer) {
  if (TYPEOF(pointer) != EXTPTRSXP)
    Rf_error("not a spatsa engine fit");
  spatsa_engine *fit = (spatsa_engine *)R_ExternalPtrAddr(pointer);
  if (fit == NULL)
    Rf_error("this spatsa engine fit has been released (it does not survive "
             "saving and reloading the session)");
  return fit;
}

static int int_arg(SEXP value, const char *name) {
  if (TYPEOF(value) != INTSXP || XLENGTH(value) != 1 ||
      INTEGER(value)[0] == NA_INTEGER)
    Rf_error("'%s' must be a single integer", name);
  return INTEGER(value)[0];
}

/* spatsa_engine_new(table, ncol, n, scheme, m, clusters, cluster_size, t0,
 * niter, chains, seed): the fit, or an R error with the engine's reason.
 * The seed is an integer whose 32 bits are read as an unsigned number.
 * The fit reads the table in place (spatsa_engine_create_in_place): the
 * external pointer protects it for as long as the fit lives. */
SEXP spatsa_r_engine_new(SEXP table, SEXP ncol, SEXP n, SEXP scheme,
                              SEXP m, SEXP clusters, SEXP cluster_size,
                              SEXP t0, SEXP niter, SEXP chains, SEXP seed) {
  const int columns = int_arg(ncol, "ncol"), rows = int_arg(n, "n");
  if (TYPEOF(table) != REALSXP ||
      XLENGTH(table) != (R_xlen_t)columns * (R_xlen_t)rows)
    Rf_error("the site table must be a double vector of n * ncol values");
  spatsa_engine_settings settings;
  settings.scheme = int_arg(scheme, "scheme");
  settings.m = int_arg(m, "m");
  settings.clusters = int_arg(clusters, "clusters");
  settings.cluster_size = int_arg(cluster_size, "cluster_size");
  settings.t0 = int_arg(t0, "t0");
  settings.niter = int_arg(niter, "niter");
  settings.chains = int_arg(chains, "chains");
  settings.seed = (unsigned long long)(unsigned int)int_arg(seed, "seed");

  /* The pointer exists before the fit, so that nothing can be left
   * without an owner once the fit is made. */
  SEXP pointer = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, table));
  R_RegisterCFinalizerEx(pointer, finalize_fit, TRUE);
  int status = 0;
  char reason[SPATSA_ENGINE_REASON_SIZE];
  spatsa_engine *fit = spatsa_engine_create_in_place(REAL(table), columns, rows,
                                                     &settings, &status, reason,
                                                     (int)sizeof reason);
  if (fit == NULL) Rf_error("the engine refused the fit: %s", reason);
  R_SetExternalPtrAddr(pointer, fit);
  UNPROTECT(1);
  return pointer;
}

/* spatsa_engine_step(fit, chunk, threads, trace): one piece; a list of the
 * status, the reason (for a failure) and, when trace is TRUE, the piece's
 * iterates: rows x (p + 3) x chains, column-major per chain. */
SEXP spatsa_r_engine_step(SEXP pointer, SEXP chunk, SEXP threads,
                               SEXP trace) {
  spatsa_engine *fit = fit_of(pointer);
  const int size = int_arg(chunk, "chunk"), workers = int_arg(threads, "threads");
  spatsa_engine_info info;
  spatsa_engine_describe(fit, &info);
  const int remaining = info.niter - info.accepted;
  const int rows = Rf_asLogical(trace) == TRUE
                       ? (size < remaining ? size : remaining) : 0;
  SEXP buffer = PROTECT(Rf_allocVector(
      REALSXP, (R_xlen_t)rows * (info.p + 3) * info.chains));
  const int status = spatsa_engine_run(fit, size, workers,
                                       rows > 0 ? REAL(buffer) : NULL, rows);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SET_STRING_ELT(names, 0, Rf_mkChar("status"));
  SET_VECTOR_ELT(out, 1, Rf_mkString(spatsa_engine_reason(fit)));
  SET_STRING_ELT(names, 1, Rf_mkChar("reason"));
  /* A refused or failed piece accepted nothing worth reading. */
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(status < 0 ? 0 : rows));
  SET_STRING_ELT(names, 2, Rf_mkChar("rows"));
  SET_VECTOR_ELT(out, 3, buffer);
  SET_STRING_ELT(names, 3, Rf_mkChar("trace"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(3);
  return out;
}

static void set_item(SEXP list, SEXP names, int at, const char *name,
                     SEXP value) {
  SET_VECTOR_ELT(list, at, value);
  SET_STRING_ELT(names, at, Rf_mkChar(name));
}

/* spatsa_engine_read(fit): everything the fit says about itself, working
 * scale throughout (coefficients, log phi, log sigma2, log tau2). */
SEXP spatsa_r_engine_read(SEXP pointer) {
  spatsa_engine *fit = fit_of(pointer);
  spatsa_engine_info info;
  spatsa_engine_describe(fit, &info);
  const int width = info.p + 3, chains = info.chains;

  SEXP theta = PROTECT(Rf_allocMatrix(REALSXP, width, chains));
  SEXP accepted = PROTECT(Rf_allocVector(INTSXP, chains));
  SEXP restarts = PROTECT(Rf_allocVector(INTSXP, chains));
  SEXP restart_at = PROTECT(Rf_allocVector(VECSXP, chains));
  for (int k = 0; k < chains; ++k) {
    int count = 0;
    spatsa_engine_chain(fit, k, REAL(theta) + (R_xlen_t)k * width,
                        INTEGER(accepted) + k, &count, NULL, 0);
    INTEGER(restarts)[k] = count;
    SEXP at = Rf_allocVector(INTSXP, count);
    SET_VECTOR_ELT(restart_at, k, at);
    spatsa_engine_chain(fit, k, NULL, NULL, NULL, INTEGER(at), count);
  }
  SEXP estimate = PROTECT(Rf_allocVector(REALSXP, width));
  SEXP averages = PROTECT(Rf_allocMatrix(REALSXP, width, chains));
  SEXP se = PROTECT(Rf_allocVector(REALSXP, width));
  SEXP rhat = PROTECT(Rf_allocVector(REALSXP, width));
  spatsa_engine_estimate(fit, REAL(estimate));
  spatsa_engine_diagnostics(fit, REAL(averages), REAL(se), REAL(rhat));

  SEXP out = PROTECT(Rf_allocVector(VECSXP, 12));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 12));
  set_item(out, names, 0, "status", Rf_ScalarInteger(info.status));
  set_item(out, names, 1, "reason", Rf_mkString(spatsa_engine_reason(fit)));
  set_item(out, names, 2, "accepted", accepted);
  set_item(out, names, 3, "theta", theta);
  set_item(out, names, 4, "restarts", restarts);
  set_item(out, names, 5, "restart_at", restart_at);
  set_item(out, names, 6, "estimate", estimate);
  set_item(out, names, 7, "chain_average", averages);
  set_item(out, names, 8, "mc_se", se);
  set_item(out, names, 9, "rhat", rhat);
  SEXP bytes = Rf_allocVector(REALSXP, 3);
  SET_VECTOR_ELT(out, 10, bytes);
  SET_STRING_ELT(names, 10, Rf_mkChar("bytes"));
  REAL(bytes)[0] = info.site_bytes;
  REAL(bytes)[1] = info.neighbour_bytes;
  REAL(bytes)[2] = info.workspace_bytes;
  set_item(out, names, 11, "niter", Rf_ScalarInteger(info.niter));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(10);
  return out;
}

/* spatsa_site_order(x, z, threads): the 1-based Z-order of the sites whose
 * coordinates are the double vectors x and z (spatsa_site_order), or an R
 * error. */
SEXP spatsa_r_site_order(SEXP x, SEXP z, SEXP threads) {
  if (TYPEOF(x) != REALSXP || TYPEOF(z) != REALSXP || XLENGTH(x) != XLENGTH(z) ||
      XLENGTH(x) < 1 || XLENGTH(x) > INT_MAX)
    Rf_error("the coordinates must be two double vectors of one length");
  const int n = (int)XLENGTH(x);
  SEXP order = PROTECT(Rf_allocVector(INTSXP, n));
  const int status = spatsa_site_order(REAL(x), REAL(z), n, int_arg(threads, "threads"),
                                       INTEGER(order));
  if (status != SPATSA_ENGINE_DONE)
    Rf_error(status == SPATSA_ENGINE_HEAP_REFUSED
                 ? "the order of the sites could not get its scratch (16 to 32 bytes a site)"
                 : "the order of the sites needs finite coordinates");
  int *at = INTEGER(order);
  for (int t = 0; t < n; ++t) at[t] += 1;
  UNPROTECT(1);
  return order;
}
