// extremes.cpp -- largest and smallest element of a vector and the position
// of the first largest one.
//
// One pass with strict comparisons, so ties keep the earliest element and a
// NaN after the first element never replaces the current extreme.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_stats.h"

#include <limits>

extern "C" double maxvector(double* v, int n) noexcept {
  if (n <= 0) return std::numeric_limits<double>::quiet_NaN();  // v not read
  double m = v[1];
  for (long long i = 2; i <= n; ++i)
    if (v[i] > m) m = v[i];
  return m;
}

extern "C" double minvector(double* v, int n) noexcept {
  if (n <= 0) return std::numeric_limits<double>::quiet_NaN();  // v not read
  double m = v[1];
  for (long long i = 2; i <= n; ++i)
    if (v[i] < m) m = v[i];
  return m;
}

extern "C" int dmaxclass(double* v, int n) noexcept {
  if (n <= 1) return 1;  // v not read
  int position = 1;
  double best = v[1];
  for (long long i = 2; i <= n; ++i) {
    if (v[i] > best) {
      position = static_cast<int>(i);
      best = v[i];
    }
  }
  return position;
}

extern "C" int imaxclass(int* v, int n) noexcept {
  if (n <= 1) return 1;  // v not read
  int position = 1;
  int best = v[1];
  for (long long i = 2; i <= n; ++i) {
    if (v[i] > best) {
      position = static_cast<int>(i);
      best = v[i];
    }
  }
  return position;
}
