/*
 * spatsa_stats.h -- vector summaries, small utilities and the index sort.
 *
 * Vectors are unit-offset (elements 1..n).  No state; nothing allocated.
 */
#ifndef SPATSA_STATS_H
#define SPATSA_STATS_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/* Largest / smallest element of v[1..n]; NaN for n <= 0 (v not read). */
SPATSA_API double maxvector(double *v, int n) SPATSA_NOEXCEPT;
SPATSA_API double minvector(double *v, int n) SPATSA_NOEXCEPT;

/* Position of the first largest element; 1 for n <= 1 (v not read). */
SPATSA_API int dmaxclass(double *v, int n) SPATSA_NOEXCEPT;
SPATSA_API int imaxclass(int *v, int n) SPATSA_NOEXCEPT;

/* Sample variance with divisor n - 1 (one-pass formula). */
SPATSA_API double sample_variance(double *v, int n) SPATSA_NOEXCEPT;

/* Pearson correlation of x[1..n] and y[1..n]; 0.0 when a variance <= 0. */
SPATSA_API double correlation(double *x, double *y, int n) SPATSA_NOEXCEPT;

/* ln(e^a + e^b) without overflow. */
SPATSA_API double logsum(double a, double b) SPATSA_NOEXCEPT;

/* Binary digits of value into out[1..n], right-aligned; only the low n
 * digits are written when value >= 2^n.  Returns 0. */
SPATSA_API int binary_trans(int value, int n, int *out) SPATSA_NOEXCEPT;

/* order[1..n] such that key[order[1]] <= ... <= key[order[n]] (heapsort on
 * the index).  n = 1 writes order[1] = 1; n <= 0 writes nothing. */
SPATSA_API void indexx(int n, double *key, int *order) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_STATS_H */
