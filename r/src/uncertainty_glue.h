/*
 * uncertainty_glue.h -- the .Call routines of uncertainty_glue.c,
 * registered by registration.c.
 */
#ifndef SPATSA_R_UNCERTAINTY_GLUE_H
#define SPATSA_R_UNCERTAINTY_GLUE_H

#include <Rinternals.h>

/* Computes a fit's standard-error matrices either in one call or through a job that is created,
   stepped and then read out, and separately the table's log-likelihood. */
SEXP spatsa_r_uncertainty_table(SEXP data, SEXP dims, SEXP scheme, SEXP theta,
                                SEXP schedule, SEXP chains, SEXP counts);
SEXP spatsa_r_uncertainty_job_new(SEXP data, SEXP dims, SEXP scheme, SEXP theta,
                                  SEXP schedule, SEXP chains, SEXP counts);
SEXP spatsa_r_uncertainty_job_step(SEXP job, SEXP draws, SEXP threads);
/* d sizes the six matrices to be filled, so it must be ncol + 1 of the job's table. */
SEXP spatsa_r_uncertainty_job_result(SEXP job, SEXP d);
SEXP spatsa_r_log_likelihood_table(SEXP data, SEXP dims, SEXP theta, SEXP options);

#endif /* SPATSA_R_UNCERTAINTY_GLUE_H */
