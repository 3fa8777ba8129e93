/*
 * polish_glue.h -- the .Call routines of polish_glue.c, registered by
 * registration.c.
 */
#ifndef SPATSA_R_POLISH_GLUE_H
#define SPATSA_R_POLISH_GLUE_H

#include <Rinternals.h>

/* When creation fails the list's polish element stays NULL, which the routines below reject with
   an R error. */
SEXP spatsa_r_polish_new(SEXP table, SEXP dims, SEXP weights, SEXP model, SEXP fixed,
                         SEXP settings, SEXP tolerance);
/* Both counts must be R integers: 4L passes, 4 raises an error. */
SEXP spatsa_r_polish_step(SEXP polish, SEXP work, SEXP threads);
SEXP spatsa_r_polish_read(SEXP polish);
SEXP spatsa_r_polish_log_likelihood(SEXP polish, SEXP model, SEXP threads);
SEXP spatsa_r_polish_residuals(SEXP polish, SEXP threads);

#endif /* SPATSA_R_POLISH_GLUE_H */
