// literal_linalg.h -- the straightforward LU, substitution, inverse and
// log-determinant, kept as the oracle of the fast routines.
//
// These are the sequential algorithms as first written: Crout's method with
// implicit pivoting column by column, substitution one right-hand side at a
// time, the inverse as n substitutions of unit vectors followed by the
// row-major symmetrisation.  The module's routines must reproduce their
// results bit for bit; the tests compare against these and the benchmarks
// time them.  They are not part of the module.  Scratch comes from
// std::vector (no heap-refusal paths).
#ifndef SPATSA_TESTS_SUPPORT_LITERAL_LINALG_H
#define SPATSA_TESTS_SUPPORT_LITERAL_LINALG_H

namespace spatsa_literal {

// Crout LU with implicit (scaled) partial pivoting, in place.
void literal_ludcmp(double** a, int n, int* pivot_rows, double* parity);

// Forward substitution with the exchanges replayed (skipping the rows before
// the first nonzero value), then back substitution dividing by each pivot.
void literal_lubksb(double** a, int n, const int* pivot_rows, double* b);

// log |det| from literal_ludcmp's pivots, in ascending order.
double literal_matrix_logdet(double** a, int n);

// The symmetrised inverse from literal_ludcmp's factors and exchange record:
// each unit vector solved with literal_lubksb into its column of inv, then
// the row-major walk averaging inv with its transpose.
void literal_inverse_from_factors(double** lu, int n, const int* pivot_rows, double** inv);

// Symmetrised inverse built column by column with literal_lubksb; returns
// log |det a|.  a is left holding its factors.
double literal_matrix_inverse(double** a, double** inv, int n);

// As literal_matrix_inverse, with the pivots in diag in place of log |det|.
int literal_matrix_inverse_diag(double** a, double** inv, double* diag, int n);

}  // namespace spatsa_literal

#endif  // SPATSA_TESTS_SUPPORT_LITERAL_LINALG_H
