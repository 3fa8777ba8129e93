/*
 * simulation_glue.h -- the .Call routine of simulation_glue.c, registered
 * by registration.c.
 */
#ifndef SPATSA_R_SIMULATION_GLUE_H
#define SPATSA_R_SIMULATION_GLUE_H

#include <Rinternals.h>

#include "spatsa_covariance.h"

/* Fills *described from R's description of a covariance model, a double vector
 * c(family, distance, anisotropic, the SPATSA_PARAMETER_COUNT parameters
 * in slot order); nothing is fixed.  Returns 0 when the vector does not
 * have that shape (the values are checked by the entries). */
int covariance_model_of(SEXP model, spatsa_covariance_model *described);

SEXP spatsa_r_simulate(SEXP table, SEXP weights, SEXP beta, SEXP model, SEXP sites,
                       SEXP settings);

#endif /* SPATSA_R_SIMULATION_GLUE_H */
