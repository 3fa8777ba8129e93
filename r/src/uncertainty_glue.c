/*
 * uncertainty_glue.c -- the standard errors and the log-likelihood of a
 * fit (spatsa_uncertainty.h) for R: .Call routines over the fit's
 * standardised site table.  Every R API call happens here, on R's thread;
 * the module's own threads never see R.
 */
#include <R.h>
#include <Rinternals.h>

#include "spatsa_uncertainty.h"
#include "uncertainty_glue.h"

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
SEXP spatsa_r_uncertainty_table(SEXP data, SEXP dims, SEXP scheme, SEXP theta,
                                          SEXP schedule, SEXP chains, SEXP counts) {
  if (!isReal(data) || !isInteger(dims) || LENGTH(dims) != 2 || !isInteger(scheme) ||
      LENGTH(scheme) != 4 || !isReal(theta) || !isInteger(schedule) ||
      LENGTH(schedule) != 4 || (chains != R_NilValue && !isReal(chains)) ||
      !isInteger(counts) || LENGTH(counts) != 4)
    Rf_error("spatsa_uncertainty_table_call: arguments of the wrong type");
  const int *dm = INTEGER(dims), *sm = INTEGER(scheme), *sc = INTEGER(schedule),
            *ct = INTEGER(counts);
  const int n = dm[0], ncol = dm[1], d = ncol + 1;
  if (ncol < 3 || n < 1 || (double)n * ncol != (double)XLENGTH(data) ||
      LENGTH(theta) != d ||
      (chains != R_NilValue && (double)XLENGTH(chains) != (double)d * sc[3]))
    Rf_error("spatsa_uncertainty_table_call: the table, theta and chains do not match");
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
SEXP spatsa_r_log_likelihood_table(SEXP data, SEXP dims, SEXP theta,
                                             SEXP options) {
  if (!isReal(data) || !isInteger(dims) || LENGTH(dims) != 2 || !isReal(theta) ||
      !isInteger(options) || LENGTH(options) != 3)
    Rf_error("spatsa_log_likelihood_table_call: arguments of the wrong type");
  const int n = INTEGER(dims)[0], ncol = INTEGER(dims)[1];
  if (ncol < 3 || n < 1 || (double)n * ncol != (double)XLENGTH(data) ||
      LENGTH(theta) != ncol + 1)
    Rf_error("spatsa_log_likelihood_table_call: the table and theta do not match");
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
