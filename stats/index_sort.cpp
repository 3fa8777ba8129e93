// index_sort.cpp -- the permutation that sorts a vector, by heapsort on the
// index vector (the keys are never moved or written).
//
// A max-heap on key[order[.]] is built by sifting down from floor(n/2) to 1;
// each extraction then moves the largest remaining key to the end of the
// heap.  All comparisons are strict less-than, which fixes the (unstable)
// order among equal keys: (1, 1) gives (2, 1) and (5, 5, 5) gives (2, 3, 1).
// A NaN key makes every comparison with it false; the sort still ends.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_stats.h"

extern "C" void indexx(int n, double* key, int* order) noexcept {
  if (n <= 0) return;
  for (long long j = 1; j <= n; ++j) order[j] = static_cast<int>(j);
  if (n == 1) return;  // the heap steps need two elements

  // Positions in 64 bits so that j = 2j cannot overflow near INT_MAX.
  long long build = n / 2 + 1;  // building cursor
  long long last = n;           // last position of the heap
  for (;;) {
    int t;
    double v;
    if (build > 1) {
      --build;
      t = order[build];
      v = key[t];
    } else {
      t = order[last];
      v = key[t];
      order[last] = order[1];
      if (--last == 1) {
        order[1] = t;
        return;
      }
    }
    long long i = build;
    long long j = build + build;
    while (j <= last) {
      if (j < last && key[order[j]] < key[order[j + 1]]) ++j;
      if (v < key[order[j]]) {
        order[i] = order[j];
        i = j;
        j = j + j;
      } else {
        break;
      }
    }
    order[i] = t;
  }
}
