/*
 * simulation_glue.c -- unconditional and conditional simulation
 * (spatsa_simulation.h) for R: one .Call routine over R's own vectors.
 * R's errors are raised before the entry runs.
 */
#include <R.h>
#include <Rinternals.h>

#include "simulation_glue.h"
#include "spatsa_simulation.h"

int covariance_model_of(SEXP model, spatsa_covariance_model *described) {
  int j;
  const double *v;
  if (!isReal(model) || XLENGTH(model) != 3 + SPATSA_PARAMETER_COUNT) return 0;
  v = REAL(model);
  described->family = (int)v[0];
  described->distance = (int)v[1];
  described->anisotropic = (int)v[2];
  for (j = 0; j < SPATSA_PARAMETER_COUNT; ++j) {
    described->parameter[j] = v[3 + j];
    described->fixed[j] = 0;
  }
  return 1;
}

/* .Call("spatsa_simulate_call", table, weights, beta, model, sites,
 * settings): weights NULL or the weights of the observed table's nuggets
 * (conditional draws only);
 * table the n x ncol observed table (double matrix) for conditional draws
 * or NULL for unconditional ones; beta the ncol - 2 coefficients (ncol =
 * columns of sites + 1); model the covariance model (covariance_model_of);
 * sites the
 * nsites x (ncol - 1) sites (double matrix); settings the integers
 * c(k, response, nsim, seed, threads), the seed's 32 bits read as an
 * unsigned number.  Returns the nsites x nsim matrix of draws with the
 * entry's result as attribute "status". */
SEXP spatsa_r_simulate(SEXP table, SEXP weights, SEXP beta, SEXP model, SEXP sites,
                       SEXP settings) {
  SEXP sites_dim, out, status;
  int nsites, ncol, result;
  const int *s;
  spatsa_covariance_model described;
  if ((table != R_NilValue && !isReal(table)) || !isReal(beta) ||
      !covariance_model_of(model, &described) || !isReal(sites) ||
      !isInteger(settings) || XLENGTH(settings) != 5 ||
      (weights != R_NilValue && (!isReal(weights) || table == R_NilValue)))
    error("spatsa_simulate_call: arguments of the wrong type or length");
  sites_dim = getAttrib(sites, R_DimSymbol);
  if (!isInteger(sites_dim) || LENGTH(sites_dim) != 2)
    error("spatsa_simulate_call: 'sites' must be a matrix");
  nsites = INTEGER(sites_dim)[0];
  ncol = INTEGER(sites_dim)[1] + 1;
  if (XLENGTH(beta) != ncol - 2)
    error("spatsa_simulate_call: 'beta' must have a coefficient for the "
          "intercept and each covariate column of 'sites'");
  s = INTEGER(settings);
  if (s[2] < 1 || s[2] == NA_INTEGER)
    error("spatsa_simulate_call: nsim must be at least 1");
  const unsigned long long seed = (unsigned long long)(unsigned int)s[3];
  out = PROTECT(allocMatrix(REALSXP, nsites, s[2]));
  if (table == R_NilValue) {
    result = spatsa_simulate_sites(REAL(sites), ncol, nsites, REAL(beta), &described,
                                   s[0], s[1], s[2], seed, s[4], REAL(out));
  } else {
    SEXP dim = getAttrib(table, R_DimSymbol);
    if (!isInteger(dim) || LENGTH(dim) != 2 || INTEGER(dim)[1] != ncol ||
        (weights != R_NilValue && XLENGTH(weights) != INTEGER(dim)[0]))
      error("spatsa_simulate_call: 'table' must be a matrix with one column "
            "more than 'sites'");
    result = spatsa_simulate_conditional(
        REAL(table), ncol, INTEGER(dim)[0],
        weights == R_NilValue ? NULL : REAL(weights), REAL(beta), &described, REAL(sites),
        nsites, s[0], s[1], s[2], seed, s[4], REAL(out));
  }
  status = PROTECT(ScalarInteger(result));
  setAttrib(out, install("status"), status);
  UNPROTECT(2);
  return out;
}
