// univariate_densities.cpp -- log densities of the gamma and normal
// distributions and the Student t log kernel.
//
// Each is a closed formula evaluated in the grouping written beside it; the
// constant 6.2831853 is 2 pi to eight digits, as the module has always
// used it (so dloggauss is about 5.7e-10 above the exact log density).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_densities.h"

#include <cmath>

namespace {
constexpr double kTwoPi8 = 6.2831853;
}  // namespace

// Gamma(shape a, rate b) at x:
//   (a - 1) ln(b x) + (ln b - b x) - ln Gamma(a)
// = a ln b + (a - 1) ln x - b x - ln Gamma(a).
extern "C" double dloggamma(double x, double a, double b) noexcept {
  return ((a - 1.0) * std::log(b * x) + (std::log(b) - b * x)) - loggamma(a);
}

// N(mu, v) at x, v the variance: (d (-0.5 d)) / v + (-0.5 ln(2 pi v)).
extern "C" double dloggauss(double x, double mu, double v) noexcept {
  const double d = x - mu;
  return (d * (-0.5 * d)) / v + (-0.5 * std::log(kTwoPi8 * v));
}

// -(nu + 1)/2 ln(1 + x^2/nu), without the normalising constant
// ln Gamma((nu + 1)/2) - ln Gamma(nu/2) - ln(nu pi)/2.
extern "C" double dlogstudent(double x, double nu) noexcept {
  return std::log(x * x / nu + 1.0) * ((1.0 + nu) * (-0.5));
}
