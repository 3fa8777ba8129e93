// sampling.h -- internal: selection from a shrinking ordered pool, the one
// method behind subset_sample, permut_sample and random_order.
//
// Kept as its own routine so that any other way of drawing the same samples
// can be checked against it integer for integer.
#ifndef SPATSA_RANDOM_SAMPLING_H
#define SPATSA_RANDOM_SAMPLING_H

namespace spatsa {

// How the position k (1..rem) is formed from a unit draw u and the number
// rem of values still in the pool.  Both give the same k, because u * rem is
// never negative; each exported routine keeps its own form.
enum class PoolPosition {
  floor_plus_one,     // k = floor(u * rem) + 1
  truncate_plus_one,  // k = (integer part of u * rem) + 1
};

// Draws `count` distinct values of 1..n into out[1..count], in the order
// drawn.  The pool 1..n is taken from the heap; returns false, having drawn
// and written nothing, when the heap refuses it.  The caller guarantees
// 1 <= count <= n.
bool draw_from_pool(int* out, int count, int n, PoolPosition rule);

}  // namespace spatsa

#endif  // SPATSA_RANDOM_SAMPLING_H
