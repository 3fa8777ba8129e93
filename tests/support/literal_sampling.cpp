// literal_sampling.cpp -- the pool algorithm (see literal_sampling.h).
#include "support/literal_sampling.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "random/uniform.h"

namespace spatsa_literal {
namespace {

// Draws count distinct values of 1..n by removing each pick from an ordered pool, so count must
// not exceed n. The wrappers share it and differ in how many they take and how they round.
void draw_from_pool(int* out, int count, int n, bool truncate) {
  std::vector<int> pool(static_cast<std::size_t>(n) + 1);
  for (int v = 1; v <= n; ++v) pool[v] = v;
  for (int i = 1; i <= count; ++i) {
    const int rem = n - i + 1;
    long long k;
    do {
      const double scaled = spatsa::unit_draw() * rem;
      k = truncate ? static_cast<long long>(scaled) + 1 : static_cast<long long>(std::floor(scaled)) + 1;
    } while (k > rem || k < 1);
    out[i] = pool[k];
    // Closing the gap keeps the pool ascending: picking k = 2 from 1 2 3 4 leaves 1 3 4. The last
    // position needs no move.
    if (k < rem) std::memmove(&pool[k], &pool[k + 1], static_cast<std::size_t>(rem - k) * sizeof(int));
  }
}

}  // namespace

int literal_subset_sample(int* sample, int m, int n) {
  if (m <= 0) return 0;
  draw_from_pool(sample, m, n, false);
  return 0;
}

int literal_permut_sample(int* perm, int n) {
  if (n <= 0) return 0;
  draw_from_pool(perm, n, n, false);
  return 0;
}

int literal_random_order(int* perm, int n) {
  if (n <= 0) return 0;
  draw_from_pool(perm, n, n, true);
  return 0;
}

}  // namespace spatsa_literal
