/*
 * model_glue.c -- the covariance model from R's vectors (model_glue.h).
 */
#include <R.h>
#include <Rinternals.h>

#include "model_glue.h"

/* Checks three R vectors, then copies their elements into a struct returned by value, so the
   result does not depend on R's memory afterwards. */
spatsa_covariance_model spatsa_r_model(SEXP codes, SEXP parameter, SEXP fixed) {
  /* error() does not return, so the copies below never index a vector of the wrong type or length. */
  if (!isInteger(codes) || XLENGTH(codes) != 3 || !isReal(parameter) ||
      XLENGTH(parameter) != SPATSA_PARAMETER_COUNT ||
      (fixed != R_NilValue &&
       (!isInteger(fixed) || XLENGTH(fixed) != SPATSA_PARAMETER_COUNT)))
    error("the covariance model: three integer codes, %d parameters and "
          "%d fixed flags", SPATSA_PARAMETER_COUNT, SPATSA_PARAMETER_COUNT);
  spatsa_covariance_model model;
  model.family = INTEGER(codes)[0];
  model.distance = INTEGER(codes)[1];
  model.anisotropic = INTEGER(codes)[2];
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) {
    model.parameter[j] = REAL(parameter)[j];
    /* A NULL fixed sets the flag of each parameter to 0. */
    model.fixed[j] = fixed == R_NilValue ? 0 : INTEGER(fixed)[j];
  }
  return model;
}
