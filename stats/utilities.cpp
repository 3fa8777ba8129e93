// utilities.cpp -- ln(e^a + e^b) and the binary digits of an integer.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_stats.h"

#include <cmath>

// The larger argument is factored out, so exp never overflows:
// logsum(1000, 1000) = 1000 + ln 2.  a <= b (or a NaN) takes the second form.
extern "C" double logsum(double a, double b) noexcept {
  if (a > b) return std::log(std::exp(b - a) + 1.0) + a;
  return std::log(std::exp(a - b) + 1.0) + b;
}

// Digits right-aligned in out[1..n], least significant at out[n].  Zero and
// negative values leave all zeros.  A value of 2^n or more has more digits
// than positions: only its low n digits are written, and nothing outside
// out[1..n] is touched.
extern "C" int binary_trans(int value, int n, int* out) noexcept {
  for (long long i = 1; i <= n; ++i) out[i] = 0;
  int position = n;
  while (value > 0 && position >= 1) {
    out[position] = value % 2;
    value = value >> 1;
    --position;
  }
  return 0;
}
