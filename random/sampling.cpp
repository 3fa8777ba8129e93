// sampling.cpp -- sampling without replacement and random permutations by
// selection from a shrinking ordered pool.
//
// The pool holds the values not yet drawn, in ascending order, in its first
// rem places.  Each step takes one unit draw u, picks position
// k = floor(u * rem) + 1 and moves pool[k] to the output.  u = 1 (the integer
// 32767) gives k = rem + 1 and is drawn again, so only 0..32766 select, and
// position k of rem is chosen by the integers r with
// floor(r / 32767.0 * rem) = k - 1.
#include "sampling.h"

#include <cmath>
#include <cstring>

#include "arrays/offset_storage.h"
#include "spatsa_random.h"
#include "uniform.h"

namespace spatsa {
namespace {

// u * rem is formed in double precision, u first.  The position is kept in
// a long long so that u = 1 with the largest rem cannot overflow.
long long pool_position(double u, int rem, PoolPosition rule) {
  const double scaled = u * rem;
  if (rule == PoolPosition::floor_plus_one)
    return static_cast<long long>(std::floor(scaled)) + 1;
  return static_cast<long long>(scaled) + 1;  // truncation toward zero
}

}  // namespace

bool draw_from_pool(int* out, int count, int n, PoolPosition rule) {
  int* pool = new_offset_vector<int>(1, n);
  if (pool == nullptr) return false;
  for (int v = 1; v <= n; ++v) pool[v] = v;

  for (int i = 1; i <= count; ++i) {
    const int rem = n - i + 1;
    long long k;
    do {
      k = pool_position(unit_draw(), rem, rule);
    } while (k > rem || k < 1);
    out[i] = pool[k];
    // Close the gap: pool[k + 1..rem] moves one place down, order kept.
    if (k < rem)
      std::memmove(&pool[k], &pool[k + 1],
                   static_cast<std::size_t>(rem - k) * sizeof(int));
  }

  delete_offset_vector(pool, 1);
  return true;
}

}  // namespace spatsa

using spatsa::PoolPosition;

extern "C" {

int subset_sample(int* sample, int m, int n) noexcept {
  if (m <= 0) return 0;
  // More values than the population holds (this covers n <= 0 with m >= 1):
  // no position could ever be accepted once the pool is empty.
  if (m > n) return -1;
  return spatsa::draw_from_pool(sample, m, n, PoolPosition::floor_plus_one)
             ? 0
             : -1;
}

int permut_sample(int* perm, int n) noexcept {
  if (n <= 0) return 0;
  return spatsa::draw_from_pool(perm, n, n, PoolPosition::floor_plus_one) ? 0
                                                                          : -1;
}

int random_order(int* perm, int n) noexcept {
  if (n <= 0) return 0;
  return spatsa::draw_from_pool(perm, n, n, PoolPosition::truncate_plus_one)
             ? 0
             : -1;
}

}  // extern "C"
