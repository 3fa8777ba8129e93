/*
 * engine_glue.h -- the .Call routines of engine_glue.c, registered by
 * registration.c.
 */
#ifndef SPATSA_R_ENGINE_GLUE_H
#define SPATSA_R_ENGINE_GLUE_H

#include <Rinternals.h>

/* Makes a fit behind an external pointer, advances it a piece at a time and reads its state; step
   and read need the pointer that new returned, site_order needs no fit. */
SEXP spatsa_r_engine_new(SEXP table, SEXP ncol, SEXP n, SEXP scheme, SEXP m,
                         SEXP clusters, SEXP cluster_size, SEXP t0, SEXP niter,
                         SEXP chains, SEXP seed);
SEXP spatsa_r_engine_step(SEXP fit, SEXP chunk, SEXP threads, SEXP trace);
SEXP spatsa_r_engine_read(SEXP fit);
SEXP spatsa_r_site_order(SEXP x, SEXP z, SEXP threads);

#endif /* SPATSA_R_ENGINE_GLUE_H */
