/*
 * spatsa_random.h -- random variates and sampling.
 *
 * SOURCE.  Every routine draws its integers from the C library's rand(),
 * reduced to 15 bits (0..32767).  A unit draw is that integer divided by the
 * literal 32767.0, so both 0.0 and 1.0 occur; each routine below says which
 * ends it draws again.  No routine here seeds the generator: a host calling
 * these routines directly continues whatever sequence rand() is in (srand()
 * restarts it).  Only the estimation entry seeds, from the clock.
 *
 * SPARE NORMAL DEVIATES.  The polar method makes normal deviates in pairs
 * and keeps the second of each pair for the next draw.  The module holds two
 * such spares: one shared by gasdev, RNORM, Rwishart and uniform_direction,
 * and one used only by Rgasdev.  Successive standard normal draws therefore
 * alternate between one that takes integers and one that takes none, across
 * calls and across those routines.  Seeding does not discard a pending spare.
 *
 * THREADS.  The random routines share one generator (the C library's, also
 * shared with every other user of rand() in the process) and the spare
 * deviates, which are plain module-level variables.  There is no locking:
 * the random routines must not run on more than one thread at a time.
 *
 * STORAGE.  Vectors and matrices are unit-offset (see spatsa_arrays.h) and
 * supplied by the caller.  subset_sample (for m > 256), permut_sample,
 * random_order, RNORM and Rwishart take scratch from the heap and release it
 * before returning; when the heap refuses it they draw nothing and return -1
 * (see each routine for what the output then holds).
 */
#ifndef SPATSA_RANDOM_H
#define SPATSA_RANDOM_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/*
 * Sampling without replacement from 1..n, with the selections of a
 * shrinking ordered pool: at each step, with rem values left, a unit draw u
 * picks position floor(u * rem) + 1 of the values not yet drawn
 * (ascending).  The integer 32767 (u = 1) selects no position and is drawn
 * again, so the positions are equally likely to within one integer in 32767
 * (and with rem above 32767 at most 32767 of them can be reached by one
 * draw).  The pool itself is not built: the value at that position is found
 * from the sorted values drawn so far, so the cost does not grow with n.
 *
 *   sample[1..m]  out  m distinct values of 1..n in the order drawn (not
 *                      sorted); nothing outside 1..m is touched
 *   m             in   how many values to draw
 *   n             in   population size
 *
 * Scratch: none for m <= 256; m ints for larger m (n ints when m > 2048 and
 * m * m > 4 n).  Returns 0, or -1 when it draws nothing and leaves sample
 * untouched: for m > n (which includes n <= 0 with m >= 1), or when the
 * heap refuses the scratch.  m <= 0 draws nothing and returns 0.
 */
SPATSA_API int subset_sample(int *sample, int m, int n) SPATSA_NOEXCEPT;

/*
 * A random permutation of 1..n into perm[1..n], in the order drawn.
 * permut_sample(perm, n), random_order(perm, n) and subset_sample(perm, n, n)
 * give the same permutation and consume the same integers.
 *
 *   perm[1..n]  out
 *   n           in   n <= 0 draws and writes nothing and returns 0
 *
 * Scratch as subset_sample with m = n.  Returns 0, or -1 (nothing drawn, perm
 * untouched) when the heap refuses it.
 */
SPATSA_API int permut_sample(int *perm, int n) SPATSA_NOEXCEPT;
SPATSA_API int random_order(int *perm, int n) SPATSA_NOEXCEPT;

/*
 * Gamma variate with shape a and rate b (mean a / b, variance a / b^2).
 * Shape below 1: Ahrens-Dieter GS with e written 2.718282; shape 1 or more
 * (a = 1 included): rejection from an exponential envelope.  Each attempt
 * draws u in (0, 1) (0.0 and 1.0 drawn again), then v in [0, 1]; acceptance
 * is strict.  The rate-1 variate is divided by b.
 *
 *   a  in  shape; a <= 0 (also -infinity) returns -1.0 without drawing
 *   b  in  rate; tested after a: b <= 0 returns -1.0 without drawing, even
 *          for a NaN shape; a NaN rate draws and returns NaN
 *
 * A NaN or +infinite shape (with b not <= 0) returns NaN without drawing;
 * so does a finite shape above about 2.3e12, for which no 15-bit proposal
 * can ever be accepted (shapes above about 1e11 already take of the order
 * of 1e9 attempts).  Expected attempts: under 1.4 for a < 1, 1 at a = 1,
 * about 3.4 at a = 10 and 10.8 at a = 100, growing like sqrt(a).
 */
SPATSA_API double Rgamma(double a, double b) SPATSA_NOEXCEPT;

/*
 * Beta variate with parameters 1 and a (density a (1 - y)^(a - 1) on
 * (0, 1)): 1 - u^(1/a) for one u in (0, 1) (0.0 and 1.0 drawn again).
 * a is not checked: a = 0 gives 1.0, a < 0 a value below 0.
 */
SPATSA_API double Rbeta(double a) SPATSA_NOEXCEPT;

/*
 * Dirichlet vector with parameters alpha[1..K]: p[i] = g_i / (g_1 + ... +
 * g_K), g_i = Rgamma(alpha[i], 1.0) drawn in index order.
 *
 *   p[1..K]      out
 *   alpha[1..K]  in   not checked: a component with alpha[i] <= 0 takes
 *                     Rgamma's -1.0 into p[i] and the sum
 *   K            in   K <= 0 draws and writes nothing
 *
 * Returns 0.
 */
SPATSA_API int RDirichlet(double *p, double *alpha, int K) SPATSA_NOEXCEPT;

/*
 * Multivariate normal vector x = mu + L z with Sigma = L L^T (choldc) and
 * z[1..n] standard normals, drawn in order through the shared spare before
 * anything is written.
 *
 *   x[1..n]             out  may be mu itself
 *   mu[1..n]            in
 *   Sigma[1..n][1..n]   in,out  diagonal and upper triangle read; the strict
 *                       lower triangle is overwritten by the factor's
 *                       entries, so passing Sigma again gives the same factor
 *   n                   in   n <= 0 draws and writes nothing
 *
 * Sigma not positive definite (choldc returns 1, which it also does when
 * it cannot get its own n doubles of scratch): the n deviates are still
 * drawn, so the stream advances as for a good Sigma, and every x[i] is NaN;
 * the result is 0.  Returns -1 when the heap refuses the n x n factor or the
 * n deviates: then nothing is drawn, Sigma is untouched and every x[i] is
 * NaN.  (When x is mu, the NaN replaces the mean.)
 */
SPATSA_API int RNORM(double *x, double *mu, double **Sigma,
                     int n) SPATSA_NOEXCEPT;

/*
 * Wishart matrix with nu degrees of freedom and scale S (mean nu S), by the
 * Bartlett decomposition W = L (B^T B) L^T, S = L L^T (choldc).  Consumes
 * n * n standard normals through the shared spare (column by column; only
 * those above the diagonal are used), then n chi-square variates
 * Rgamma((nu - i + 1) / 2, 0.5), i = 1..n.  An odd n thus leaves the shared
 * spare's state the opposite of what it found.
 *
 *   W[1..n][1..n]  out     every element written; symmetric up to rounding;
 *                          must not be S
 *   nu             in      the caller passes nu > n - 1
 *   S[1..n][1..n]  in,out  diagonal and upper triangle read; the strict lower
 *                          triangle is overwritten by the factor's entries
 *   n              in      n <= 0 returns 0 and draws and writes nothing
 *
 * S not positive definite (as choldc reports it), or nu <= n - 1, NaN,
 * infinite or so large that Rgamma gives NaN: every variate is still drawn
 * and every element of W is NaN; the result is 0.  Returns 0, or -1 when the heap
 * refuses the scratch (two n x n matrices and n doubles): then nothing is
 * drawn, S is untouched and every element of W is NaN.
 */
SPATSA_API int Rwishart(double **W, double nu, double **S,
                        int n) SPATSA_NOEXCEPT;

/*
 * A point uniform on the unit sphere: n standard normals (shared spare)
 * divided by their Euclidean length.
 *
 *   x[1..n]  out  length 1 up to rounding; +1 or -1 when n = 1
 *   n        in   n <= 0 draws and writes nothing
 *
 * Returns 0.
 */
SPATSA_API int uniform_direction(double *x, int n) SPATSA_NOEXCEPT;

/*
 * Standard normal deviate by the polar method.  Hands out the pending shared
 * spare if there is one (drawing nothing); otherwise draws integer pairs
 * (r1, r2) until s = x^2 + y^2 < 1, with x = 2 r1 / 32767.0 - 1 and y the
 * same of r2, keeps x f as the spare and returns y f, f = sqrt(-2 ln s / s).
 */
SPATSA_API double gasdev(void) SPATSA_NOEXCEPT;

/*
 * Normal deviate mean + sqrt(variance) z.  The second argument is a
 * VARIANCE.  Keeps a spare of its own, separate from gasdev's, stored
 * unscaled and scaled by the arguments of the call that hands it out.
 * variance = 0 returns mean exactly; variance < 0 returns NaN (and still
 * makes or hands out its spare).
 */
SPATSA_API double Rgasdev(double mean, double variance) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_RANDOM_H */
