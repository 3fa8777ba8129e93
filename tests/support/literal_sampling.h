// literal_sampling.h -- selection from a shrinking ordered pool, kept as
// the oracle of the module's sampling routines.
//
// The pool 1..n (n ints) holds the values not yet drawn, ascending; each
// step takes one unit draw through the module's integer source, picks
// position k of rem (32767 drawn again) and closes the gap.  The module's
// subset_sample, permut_sample and random_order must give the same outputs
// and consume the same integers.  Not part of the module.
#ifndef SPATSA_TESTS_SUPPORT_LITERAL_SAMPLING_H
#define SPATSA_TESTS_SUPPORT_LITERAL_SAMPLING_H

namespace spatsa_literal {

// m distinct values of 1..n into sample[1..m]; k = floor(u * rem) + 1.
// Returns 0 (m <= 0 draws nothing); the caller keeps m <= n.
int literal_subset_sample(int* sample, int m, int n);
// A permutation of 1..n; k = floor(u * rem) + 1.
int literal_permut_sample(int* perm, int n);
// A permutation of 1..n; k = (integer part of u * rem) + 1.
int literal_random_order(int* perm, int n);

}  // namespace spatsa_literal

#endif  // SPATSA_TESTS_SUPPORT_LITERAL_SAMPLING_H
