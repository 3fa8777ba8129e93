/*
 * table_glue.h -- the .Call routine of table_glue.c, registered by
 * registration.c.
 */
#ifndef SPATSA_R_TABLE_GLUE_H
#define SPATSA_R_TABLE_GLUE_H

#include <Rinternals.h>

/* Entry points that R reaches through .Call, which is why arguments and results are all SEXP; a
   changed parameter list has to be matched in the registration and the R callers. */
SEXP spatsa_r_standardized_table(SEXP sources, SEXP size, SEXP centre, SEXP scale,
                                 SEXP order, SEXP by_rows);
SEXP spatsa_r_column_moments(SEXP X);
SEXP spatsa_r_column_ranges(SEXP M);
SEXP spatsa_r_trim_heap(void);
SEXP spatsa_r_trend_factor(SEXP X, SEXP y, SEXP shift, SEXP divisor, SEXP y_size,
                           SEXP block_rows);

#endif /* SPATSA_R_TABLE_GLUE_H */
