// digamma.cpp -- psi(x) from the series
//   psi(x) = -gamma - 1/x + sum_{k >= 1} (1/k - 1/(k + x)),
// with gamma = 0.5772156649 (Euler's constant to ten digits).
//
// Terms are added while the last one added exceeds 3e-7 (absolute, on the
// term); the first term not above it is still added.  Since the terms fall
// like x/k^2, about sqrt(x / 3e-7) of them are summed and the neglected
// positive tail leaves the result short of psi(x) by about sqrt(3e-7 x)
// (5.5e-4 at x = 1).  The cost grows like sqrt(x); there is no other cap.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_densities.h"

namespace {
constexpr double kEuler = 0.5772156649;
constexpr double kTermTolerance = 3e-7;
}  // namespace

extern "C" double diGamma(double x) noexcept {
  double term = 1.0 - 1.0 / (x + 1.0);
  double result = (-1.0 / x - kEuler) + term;
  // A 64-bit counter: for x beyond about 1.4e12 the term count passes
  // 2^31, which a 32-bit counter could not hold.  A NaN term ends the sum.
  long long k = 1;
  while (term > kTermTolerance) {
    ++k;
    const double dk = static_cast<double>(k);
    term = 1.0 / dk - 1.0 / (dk + x);
    result = result + term;
  }
  return result;
}
