/*
 * model_glue.h -- the covariance model of spatsa_covariance.h from R's
 * vectors, shared by the .Call routines that take a model.
 */
#ifndef SPATSA_R_MODEL_GLUE_H
#define SPATSA_R_MODEL_GLUE_H

#include <Rinternals.h>

#include "spatsa_covariance.h"

/* The model of `codes` (integer: family, distance, anisotropic),
 * `parameter` (double[SPATSA_PARAMETER_COUNT], the slots in order) and
 * `fixed` (integer[SPATSA_PARAMETER_COUNT] flags, or NULL for none).
 * Raises R's error for vectors of the wrong type or length; the values
 * are checked by the entries. */
spatsa_covariance_model spatsa_r_model(SEXP codes, SEXP parameter, SEXP fixed);

#endif /* SPATSA_R_MODEL_GLUE_H */
