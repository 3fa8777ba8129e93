// sampling.h -- internal: drawing without replacement, the one method
// behind subset_sample, permut_sample and random_order.
//
// Each step takes one unit draw u, picks position k of the rem values not
// yet drawn (k from u * rem; the integer 32767 gives k = rem + 1 and is
// drawn again) and outputs the k-th smallest value not yet drawn -- what
// selection from a shrinking ordered pool 1..n outputs, found here without
// the pool: from the sorted list of the values drawn so far when the
// sample is small, else from a binary indexed tree of the values left.
// Either way the outputs, the integers consumed and the generator's state
// afterwards are the pool's, integer for integer.
#ifndef SPATSA_RANDOM_SAMPLING_H
#define SPATSA_RANDOM_SAMPLING_H

namespace spatsa {

// How the position k (1..rem) is formed from a unit draw u and the number
// rem of values still available.  Both give the same k, because u * rem is
// never negative; each exported routine keeps its own form.
enum class PoolPosition {
  floor_plus_one,     // k = floor(u * rem) + 1
  truncate_plus_one,  // k = (integer part of u * rem) + 1
};

// Samples of at most this many values are drawn against the sorted list of
// the values drawn so far (count ints of scratch, on the stack up to
// kStackSample); larger ones whose square exceeds 4 n against a binary
// indexed tree over 1..n (n ints).
constexpr int kSortedListSample = 2048;
constexpr int kStackSample = 256;

// Draws `count` distinct values of 1..n into out[1..count], in the order
// drawn.  Returns false, having drawn and written nothing, when the heap
// refuses the scratch.  The caller guarantees 1 <= count <= n.
bool draw_without_replacement(int* out, int count, int n, PoolPosition rule);

// The scratch draw_into needs for `count` values of 1..n: ints indexed
// 0..sampling_scratch_last(count, n).
int sampling_scratch_last(int count, int n);

// As draw_without_replacement, in caller scratch (so it takes nothing from
// the heap and cannot fail).
void draw_into(int* out, int count, int n, PoolPosition rule, int* scratch);

}  // namespace spatsa

#endif  // SPATSA_RANDOM_SAMPLING_H
