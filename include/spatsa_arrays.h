/*
 * spatsa_arrays.h -- offset vectors and matrices.
 *
 * An offset vector over lo..hi is a handle v such that v[lo]..v[hi] are the
 * elements of one heap block; the handle does not carry its bounds, so the
 * caller passes lo again on release.  An offset matrix over rlo..rhi x
 * clo..chi is a table of row handles, m[i] for i in rlo..rhi, each row an
 * offset vector over clo..chi in a heap block of its own (rows are not
 * contiguous).  The module uses lower bound 1 throughout.
 *
 * Families: vector/matrix hold 4-byte floats, ivector/imatrix 32-bit ints,
 * dvector/dmatrix 8-byte doubles.  hi = lo - 1 (chi = clo - 1, rhi = rlo - 1)
 * makes an empty vector (matrix, row) whose handle may still be released.
 *
 * Heap exhaustion: an allocator whose request is refused returns NULL (never
 * an offset from a null pointer) after giving back anything it had already
 * taken.  A request whose element count does not fit a 32-bit int, or whose
 * bounds are reversed by more than one (hi < lo - 1), is refused likewise.
 * Every free_ routine accepts a NULL handle and does nothing.
 *
 * The trailing bounds of the free_ routines (hi, chi, and rhi..chi of the
 * view releases) are not read; they are kept for the symmetry of the calls.
 */
#ifndef SPATSA_ARRAYS_H
#define SPATSA_ARRAYS_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/* Vector of 4-byte floats over lo..hi; NULL when the heap refuses. */
SPATSA_API float *vector(int lo, int hi) SPATSA_NOEXCEPT;
/* Vector of 32-bit ints over lo..hi; NULL when the heap refuses. */
SPATSA_API int *ivector(int lo, int hi) SPATSA_NOEXCEPT;
/* Vector of doubles over lo..hi; NULL when the heap refuses. */
SPATSA_API double *dvector(int lo, int hi) SPATSA_NOEXCEPT;

/* Matrices over rlo..rhi x clo..chi: a row table plus one block per row,
 * rows requested in ascending order.  NULL when any request is refused. */
SPATSA_API float **matrix(int rlo, int rhi, int clo, int chi) SPATSA_NOEXCEPT;
SPATSA_API int **imatrix(int rlo, int rhi, int clo, int chi) SPATSA_NOEXCEPT;
SPATSA_API double **dmatrix(int rlo, int rhi, int clo, int chi) SPATSA_NOEXCEPT;

/*
 * Row view of rows rlo..rhi of the float matrix a, starting at column clo:
 * view[new_rlo + k][new_clo + j] is the same element as a[rlo + k][clo + j].
 * chi is not read.  The view owns only its row table; writing through it
 * writes into a.  NULL when the heap refuses the table.
 */
SPATSA_API float **submatrix(float **a, int rlo, int rhi, int clo, int chi,
                             int new_rlo, int new_clo) SPATSA_NOEXCEPT;

/*
 * Row view over (rhi - rlo + 1) x (chi - clo + 1) contiguous floats read
 * row-major from a[0]: view[rlo + i][clo + j] is a[i * ncol + j].  The view
 * owns only its row table.  NULL when the heap refuses the table.
 */
SPATSA_API float **convert_matrix(float *a, int rlo, int rhi, int clo,
                                  int chi) SPATSA_NOEXCEPT;

/* Releases; lo (rlo, clo) must be the bounds the handle was made with. */
SPATSA_API void free_vector(float *v, int lo, int hi) SPATSA_NOEXCEPT;
SPATSA_API void free_ivector(int *v, int lo, int hi) SPATSA_NOEXCEPT;
SPATSA_API void free_dvector(double *v, int lo, int hi) SPATSA_NOEXCEPT;
/* Rows are released from rhi down to rlo, then the table. */
SPATSA_API void free_matrix(float **m, int rlo, int rhi, int clo,
                            int chi) SPATSA_NOEXCEPT;
SPATSA_API void free_imatrix(int **m, int rlo, int rhi, int clo,
                             int chi) SPATSA_NOEXCEPT;
SPATSA_API void free_dmatrix(double **m, int rlo, int rhi, int clo,
                             int chi) SPATSA_NOEXCEPT;
/* View releases free the row table only; rlo is the view's first row
 * (new_rlo for a submatrix view).  The viewed storage is untouched. */
SPATSA_API void free_submatrix(float **b, int rlo, int rhi, int clo,
                               int chi) SPATSA_NOEXCEPT;
SPATSA_API void free_convert_matrix(float **b, int rlo, int rhi, int clo,
                                    int chi) SPATSA_NOEXCEPT;

/* The error hook: it reads nothing (the message may be NULL), prints
 * nothing and returns at once.  Nothing in the module calls it. */
SPATSA_API void nrerror(const char *error_text) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_ARRAYS_H */
