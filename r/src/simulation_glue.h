/*
 * simulation_glue.h -- the .Call routine of simulation_glue.c, registered
 * by registration.c.
 */
#ifndef SPATSA_R_SIMULATION_GLUE_H
#define SPATSA_R_SIMULATION_GLUE_H

#include <Rinternals.h>

SEXP spatsa_r_simulate(SEXP table, SEXP beta, SEXP covariance, SEXP sites,
                       SEXP settings);

#endif /* SPATSA_R_SIMULATION_GLUE_H */
