/*
 * table_glue.h -- the .Call routine of table_glue.c, registered by
 * registration.c.
 */
#ifndef SPATSA_R_TABLE_GLUE_H
#define SPATSA_R_TABLE_GLUE_H

#include <Rinternals.h>

SEXP spatsa_r_standardized_table(SEXP xy, SEXP y, SEXP X, SEXP centre, SEXP scale,
                                 SEXP order, SEXP by_rows);

#endif /* SPATSA_R_TABLE_GLUE_H */
