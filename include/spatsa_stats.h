/*
 * spatsa_stats.h -- vector summaries, small utilities and the index sort.
 *
 * Vectors are unit-offset offset vectors (elements 1..n, see
 * spatsa_arrays.h).  No state and nothing allocated: every routine is
 * re-entrant.  Nothing is validated and nothing is reported; sums are
 * accumulated in double in ascending index order from 0.0.  Only
 * binary_trans and indexx write, into their int output vectors.
 */
#ifndef SPATSA_STATS_H
#define SPATSA_STATS_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/*
 * Largest (maxvector) / smallest (minvector) element of v[1..n], by strict
 * comparisons from v[1]: a NaN after the first element never replaces the
 * current extreme, a NaN in v[1] stays the result.
 *   v[1..n]   in   the data
 *   n         in   count; n <= 0 returns NaN without reading v
 */
SPATSA_API double maxvector(double *v, int n) SPATSA_NOEXCEPT;
SPATSA_API double minvector(double *v, int n) SPATSA_NOEXCEPT;

/*
 * Position (1-based) of the first largest element of v[1..n]; ties go to
 * the lowest position.  dmaxclass: a NaN never wins, a NaN in v[1] keeps
 * position 1.  imaxclass compares as signed ints.
 *   v[1..n]   in   the data
 *   n         in   count; n <= 1 returns 1 without reading v
 */
SPATSA_API int dmaxclass(double *v, int n) SPATSA_NOEXCEPT;
SPATSA_API int imaxclass(int *v, int n) SPATSA_NOEXCEPT;

/*
 * Sample variance of v[1..n] with divisor n - 1, by the one-pass formula
 * (sum v^2 - mean (n mean)) / (n - 1): no centring pass, so data with a
 * large mean relative to their spread lose accuracy.
 *   v[1..n]   in   the data
 *   n         in   count; n = 0 and n = 1 give NaN (0/0)
 */
SPATSA_API double sample_variance(double *v, int n) SPATSA_NOEXCEPT;

/*
 * Pearson correlation of x[1..n] and y[1..n]: the co-moment and both
 * one-pass variances with divisor n - 1.  Returns 0.0 when either variance
 * comes out <= 0 (for instance a constant sample); a NaN variance flows
 * through to the result.  n = 0 and n = 1 give NaN.
 */
SPATSA_API double correlation(double *x, double *y, int n) SPATSA_NOEXCEPT;

/*
 * ln(e^a + e^b), with the larger argument factored out so exp never
 * overflows: logsum(1000, 1000) = 1000 + ln 2, logsum(0, -inf) = 0.
 */
SPATSA_API double logsum(double a, double b) SPATSA_NOEXCEPT;

/*
 * Binary digits of value, right-aligned in out[1..n]: out[n] is the least
 * significant digit, positions left of the most significant one are 0.
 *   value     in    zero and negative values give all zeros
 *   n         in    number of digit positions; n <= 0 writes nothing
 *   out[1..n] out   the digits 0/1.  When value >= 2^n only its low n
 *                   digits are written; nothing outside out[1..n] is touched
 * Returns 0.
 */
SPATSA_API int binary_trans(int value, int n, int *out) SPATSA_NOEXCEPT;

/*
 * The permutation that sorts key[1..n] ascending, by heapsort on the index:
 * on return key[order[1]] <= key[order[2]] <= ... <= key[order[n]].  The
 * sort is not stable; equal keys come out in the order the heap steps give
 * ((1, 1) gives order (2, 1), (5, 5, 5) gives (2, 3, 1)).  A NaN key
 * compares false with everything; the sort still ends, with the NaN
 * wherever the steps leave it.
 *   n            in    count; n = 1 writes order[1] = 1, n <= 0 writes
 *                      nothing
 *   key[1..n]    in    the keys, never written
 *   order[1..n]  out   a permutation of 1..n
 */
SPATSA_API void indexx(int n, double *key, int *order) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_STATS_H */
