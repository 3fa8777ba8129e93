// sampling.cpp -- sampling without replacement and random permutations:
// the selections of a shrinking ordered pool, without the pool.
//
// The pool algorithm keeps the values not yet drawn, in ascending order, in
// its first rem places; each step takes one unit draw u, picks position
// k = floor(u * rem) + 1 (u = 1, the integer 32767, gives rem + 1 and is
// drawn again) and outputs pool[k], the k-th smallest value not yet drawn.
// That value is found here directly:
//  - small samples (what the estimation draws at every attempt): with the
//    values drawn so far sorted, d_0 < d_1 < ..., the k-th smallest value
//    not drawn is k + j for the first j with d_j - j > k (d_j - j never
//    decreases, so j is found by bisection); the value is then inserted at
//    j.  O(count log count) comparisons plus the insertions, no O(n) work;
//  - large samples: a binary indexed tree (Fenwick) of the values left,
//    descended from its top power of two to the k-th one in O(log n).
// The unit draws are taken exactly as the pool takes them, so the outputs,
// the integers consumed and the generator's state afterwards are the same.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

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

// Position k of rem, drawing again until it is one (as the pool does).
int draw_position(int rem, PoolPosition rule) {
  long long k;
  do {
    k = pool_position(unit_draw(), rem, rule);
  } while (k > rem || k < 1);
  return static_cast<int>(k);
}

// drawn[0..count-1] receives the values drawn, kept sorted.
void draw_against_sorted_list(int* out, int count, int n, PoolPosition rule, int* drawn) {
  int taken = 0;
  for (int i = 1; i <= count; ++i) {
    const int k = draw_position(n - i + 1, rule);
    // First j with drawn[j] - j > k, by bisection over 0..taken.
    int lo = 0, hi = taken;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (drawn[mid] - mid > k)
        hi = mid;
      else
        lo = mid + 1;
    }
    const int value = k + lo;
    std::memmove(drawn + lo + 1, drawn + lo, static_cast<std::size_t>(taken - lo) * sizeof(int));
    drawn[lo] = value;
    ++taken;
    out[i] = value;
  }
}

// tree[1..n]: the binary indexed tree of the values not yet drawn (a 1 for
// each), built here.
void draw_against_tree(int* out, int count, int n, PoolPosition rule, int* tree) {
  // Every value present; counted in 64 bits, n may be INT_MAX.
  for (long long v = 1; v <= n; ++v) tree[v] = static_cast<int>(v & -v);
  long long top = 1;
  while (top * 2 <= n) top *= 2;
  for (int i = 1; i <= count; ++i) {
    int remaining = draw_position(n - i + 1, rule);
    // Descend to the smallest v whose prefix holds `remaining` values.
    long long at = 0;
    for (long long step = top; step > 0; step /= 2) {
      if (at + step <= n && tree[at + step] < remaining) {
        at += step;
        remaining -= tree[at];
      }
    }
    const int value = static_cast<int>(at + 1);
    for (long long v = value; v <= n; v += v & -v) --tree[v];
    out[i] = value;
  }
}

}  // namespace

namespace {

// The sorted list serves small samples, and larger ones whose square is at
// most 4 n (where a tree over all n values would cost more).
bool against_sorted_list(int count, int n) {
  return count <= kSortedListSample || static_cast<long long>(count) * count <= 4LL * n;
}

}  // namespace

int sampling_scratch_last(int count, int n) { return against_sorted_list(count, n) ? count - 1 : n; }

void draw_into(int* out, int count, int n, PoolPosition rule, int* scratch) {
  if (against_sorted_list(count, n))
    draw_against_sorted_list(out, count, n, rule, scratch);
  else
    draw_against_tree(out, count, n, rule, scratch);  // tree[1..n]
}

bool draw_without_replacement(int* out, int count, int n, PoolPosition rule) {
  if (against_sorted_list(count, n) && count <= kStackSample) {
    int drawn[kStackSample];
    draw_against_sorted_list(out, count, n, rule, drawn);
    return true;
  }
  int* scratch = new_offset_vector<int>(0, sampling_scratch_last(count, n));
  if (scratch == nullptr) return false;
  draw_into(out, count, n, rule, scratch);
  delete_offset_vector(scratch, 0);
  return true;
}

}  // namespace spatsa

using spatsa::PoolPosition;

extern "C" {

int subset_sample(int* sample, int m, int n) noexcept {
  if (m <= 0) return 0;
  // More values than the population holds (this covers n <= 0 with m >= 1):
  // no position could ever be accepted once every value is drawn.
  if (m > n) return -1;
  return spatsa::draw_without_replacement(sample, m, n, PoolPosition::floor_plus_one) ? 0 : -1;
}

int permut_sample(int* perm, int n) noexcept {
  if (n <= 0) return 0;
  return spatsa::draw_without_replacement(perm, n, n, PoolPosition::floor_plus_one) ? 0 : -1;
}

int random_order(int* perm, int n) noexcept {
  if (n <= 0) return 0;
  return spatsa::draw_without_replacement(perm, n, n, PoolPosition::truncate_plus_one) ? 0 : -1;
}

}  // extern "C"
