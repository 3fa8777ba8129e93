/*
 * prediction_glue.h -- the .Call routine of prediction_glue.c, registered
 * by registration.c.
 */
#ifndef SPATSA_R_PREDICTION_GLUE_H
#define SPATSA_R_PREDICTION_GLUE_H

#include <Rinternals.h>

SEXP spatsa_r_predict_sites(SEXP table, SEXP beta, SEXP covariance,
                            SEXP sites, SEXP k, SEXP threads);
SEXP spatsa_r_predict_model_sites(SEXP table, SEXP weights, SEXP beta, SEXP model,
                                  SEXP sites, SEXP k, SEXP threads);

#endif /* SPATSA_R_PREDICTION_GLUE_H */
