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

/* The request of the standard-error routines, read from R's arguments:
 *   dims      integer: n, ncol
 *   scheme    integer: scheme (SPATSA_SCHEME_*), m, clusters, cluster_size
 *   theta     double[d], the estimate on the working scale
 *   schedule  integer: t0, niter, average_first (0: last iterate), chains
 *   chains    double[d * chains], the chains' estimates, or NULL
 *   counts    integer: subsamples K_H, pairs K_J, seed, threads
 * An R error when they do not fit together. */
typedef struct request {
  int n, ncol, d;
  spatsa_subsample_scheme scheme;
  spatsa_run_schedule schedule;
  const double *chains;
  int subsamples, pairs, seed, threads;
} request;

static request read_request(const char *routine, SEXP data, SEXP dims, SEXP scheme,
                            SEXP theta, SEXP schedule, SEXP chains, SEXP counts) {
  if (!isReal(data) || !isInteger(dims) || LENGTH(dims) != 2 || !isInteger(scheme) ||
      LENGTH(scheme) != 4 || !isReal(theta) || !isInteger(schedule) ||
      LENGTH(schedule) != 4 || (chains != R_NilValue && !isReal(chains)) ||
      !isInteger(counts) || LENGTH(counts) != 4)
    Rf_error("%s: arguments of the wrong type", routine);
  const int *dm = INTEGER(dims), *sm = INTEGER(scheme), *sc = INTEGER(schedule),
            *ct = INTEGER(counts);
  request r;
  r.n = dm[0];
  r.ncol = dm[1];
  r.d = r.ncol + 1;
  if (r.ncol < 3 || r.n < 1 || (double)r.n * r.ncol != (double)XLENGTH(data) ||
      LENGTH(theta) != r.d ||
      (chains != R_NilValue && (double)XLENGTH(chains) != (double)r.d * sc[3]))
    Rf_error("%s: the table, theta and chains do not match", routine);
  spatsa_subsample_scheme drawn = {sm[0], sm[1], sm[2], sm[3]};
  spatsa_run_schedule run = {sc[0], sc[1], sc[2], sc[3]};
  r.scheme = drawn;
  r.schedule = run;
  r.chains = chains == R_NilValue ? NULL : REAL(chains);
  r.subsamples = ct[0];
  r.pairs = ct[1];
  r.seed = ct[2];
  r.threads = ct[3];
  return r;
}

/* A list of status and the six d x d matrices H, V, J, sandwich, run
 * variance (recursion), chain variance, filled by fill(result). */
static SEXP result_list(int d, int (*fill)(void *, spatsa_uncertainty_result *), void *what) {
  const char *names[] = {"status", "H", "V", "J", "sandwich", "run_variance",
                         "chain_variance", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SEXP blocks[6];
  for (int k = 0; k < 6; ++k) {
    blocks[k] = allocMatrix(REALSXP, d, d);
    SET_VECTOR_ELT(out, k + 1, blocks[k]);
  }
  spatsa_uncertainty_result result = {REAL(blocks[0]), REAL(blocks[1]), REAL(blocks[2]),
                                      REAL(blocks[3]), REAL(blocks[4]), REAL(blocks[5])};
  SET_VECTOR_ELT(out, 0, ScalarInteger(fill(what, &result)));
  UNPROTECT(1);
  return out;
}

typedef struct table_call {
  const double *data, *theta;
  request r;
} table_call;

static int fill_from_table(void *what, spatsa_uncertainty_result *result) {
  const table_call *c = (const table_call *)what;
  return spatsa_uncertainty_table(c->data, c->r.n, c->r.ncol, &c->r.scheme, c->theta,
                                  &c->r.schedule, c->r.chains, c->r.subsamples, c->r.pairs,
                                  c->r.seed, c->r.threads, result);
}

/* The standard-error pieces of a fit on subsamples of its (standardised,
 * column-major) site table, in one call (see read_request).  The module's
 * threads never call R. */
SEXP spatsa_r_uncertainty_table(SEXP data, SEXP dims, SEXP scheme, SEXP theta,
                                SEXP schedule, SEXP chains, SEXP counts) {
  table_call c;
  c.r = read_request("spatsa_uncertainty_table_call", data, dims, scheme, theta, schedule,
                     chains, counts);
  c.data = REAL(data);
  c.theta = REAL(theta);
  return result_list(c.r.d, fill_from_table, &c);
}

/* The same in pieces: a job in an external pointer whose finalizer
 * destroys it (so an interrupt between pieces leaves nothing behind). */
static void finalize_job(SEXP pointer) {
  spatsa_uncertainty_job *job = (spatsa_uncertainty_job *)R_ExternalPtrAddr(pointer);
  if (job == NULL) return;
  spatsa_uncertainty_job_destroy(job);
  R_ClearExternalPtr(pointer);
}

static spatsa_uncertainty_job *job_of(SEXP pointer) {
  if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrAddr(pointer) == NULL)
    Rf_error("not a live standard-error job");
  return (spatsa_uncertainty_job *)R_ExternalPtrAddr(pointer);
}

/* spatsa_uncertainty_job_new(...): a list of status, the job (NULL on
 * failure) and its number of draws; counts[3] (threads) is not used.  The
 * job reads the table in place (spatsa_uncertainty_job_create_in_place):
 * the external pointer protects it for as long as the job lives. */
SEXP spatsa_r_uncertainty_job_new(SEXP data, SEXP dims, SEXP scheme, SEXP theta,
                                  SEXP schedule, SEXP chains, SEXP counts) {
  const request r = read_request("spatsa_uncertainty_job_new", data, dims, scheme, theta,
                                 schedule, chains, counts);
  const char *names[] = {"status", "job", "draws", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  /* The pointer exists before the job, so the job always has an owner. */
  SEXP pointer = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, data));
  R_RegisterCFinalizerEx(pointer, finalize_job, TRUE);
  int status = 0;
  spatsa_uncertainty_job *job = spatsa_uncertainty_job_create_in_place(
      REAL(data), r.n, r.ncol, &r.scheme, REAL(theta), &r.schedule, r.chains, r.subsamples,
      r.pairs, r.seed, &status);
  SET_VECTOR_ELT(out, 0, ScalarInteger(status));
  if (job != NULL) {
    R_SetExternalPtrAddr(pointer, job);
    SET_VECTOR_ELT(out, 1, pointer);
    SET_VECTOR_ELT(out, 2, ScalarInteger(spatsa_uncertainty_job_draws(job)));
  }
  UNPROTECT(2);
  return out;
}

/* spatsa_uncertainty_job_step(job, draws, threads): a list of status and
 * the draws done. */
SEXP spatsa_r_uncertainty_job_step(SEXP pointer, SEXP draws, SEXP threads) {
  spatsa_uncertainty_job *job = job_of(pointer);
  if (!isInteger(draws) || LENGTH(draws) != 1 || !isInteger(threads) || LENGTH(threads) != 1)
    Rf_error("spatsa_uncertainty_job_step: arguments of the wrong type");
  int done = 0;
  const int status = spatsa_uncertainty_job_run(job, INTEGER(draws)[0], INTEGER(threads)[0],
                                                &done);
  const char *names[] = {"status", "done", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, ScalarInteger(status));
  SET_VECTOR_ELT(out, 1, ScalarInteger(done));
  UNPROTECT(1);
  return out;
}

static int fill_from_job(void *what, spatsa_uncertainty_result *result) {
  return spatsa_uncertainty_job_finish((const spatsa_uncertainty_job *)what, result);
}

/* spatsa_uncertainty_job_result(job, d): the list of the table call. */
SEXP spatsa_r_uncertainty_job_result(SEXP pointer, SEXP d) {
  spatsa_uncertainty_job *job = job_of(pointer);
  if (!isInteger(d) || LENGTH(d) != 1 || INTEGER(d)[0] < 1)
    Rf_error("spatsa_uncertainty_job_result: arguments of the wrong type");
  return result_list(INTEGER(d)[0], fill_from_job, job);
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
