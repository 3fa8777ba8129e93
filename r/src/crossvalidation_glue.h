/*
 * crossvalidation_glue.h -- the .Call routine of crossvalidation_glue.c,
 * registered by registration.c.
 */
#ifndef SPATSA_R_CROSSVALIDATION_GLUE_H
#define SPATSA_R_CROSSVALIDATION_GLUE_H

#include <Rinternals.h>

SEXP spatsa_r_predict_left_out(SEXP table, SEXP weights, SEXP beta,
                               SEXP model, SEXP fold, SEXP k, SEXP threads);

#endif /* SPATSA_R_CROSSVALIDATION_GLUE_H */
