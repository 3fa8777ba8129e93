// loggamma.cpp -- ln Gamma(x) and ln(n!).
//
// ln Gamma is the Lanczos approximation with g = 5 and six coefficients,
//   Gamma(y + 1) ~ (y + 5.5)^(y + 0.5) e^-(y + 5.5) sqrt(2 pi)
//                  (1 + c1/(y + 1) + ... + c6/(y + 6)),
// evaluated as printed below for every argument: there is no reflection and
// no special case for small x, so loggamma(1) and loggamma(2) come out near
// -3.41e-11 and -7.82e-11 rather than 0.  The absolute error is about 1e-10
// for moderate x > 0.
//
// loggamma and gammln are one function under two names; gammln forwards to
// loggamma so both return the same bits.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_densities.h"

#include <cmath>

namespace {

// Coefficients c1..c6 in the order they are added, the shift 5.5 and
// sqrt(2 pi) to twelve digits, spelled as the approximation is published.
constexpr double kLanczos[6] = {76.18009173,  -86.50532033,   24.01409822,
                                -1.231739516, 0.00120858003, -5.36382e-06};
constexpr double kLanczosShift = 5.5;
constexpr double kSqrtTwoPi = 2.50662827465;

}  // namespace

extern "C" double loggamma(double x) noexcept {
  const double y = x - 1.0;
  double t = y + kLanczosShift;
  t = t - (y + 0.5) * std::log(t);
  // Each denominator y + j is formed by adding 1.0 to the previous one.
  double s = 1.0;
  double z = y;
  for (double c : kLanczos) {
    z = z + 1.0;
    s = s + c / z;
  }
  return std::log(kSqrtTwoPi * s) - t;
}

extern "C" double gammln(double x) noexcept { return loggamma(x); }

// ln(n!) as ln 1 + ln 2 + ... + ln n, ascending, from 0.0.
extern "C" double logpum(int n) noexcept {
  double sum = 0.0;
  // A 64-bit counter: n = INT_MAX must not wrap the loop.
  for (long long i = 1; i <= n; ++i) sum = sum + std::log(static_cast<double>(i));
  return sum;
}
