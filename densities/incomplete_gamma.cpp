// incomplete_gamma.cpp -- the regularised incomplete gamma function and the
// standard normal distribution function built on it.
//
// P(a, x) = gamma(a, x) / Gamma(a) comes from the power series
//   P(a, x) = e^-x x^a / Gamma(a) * sum_k x^k / (a (a+1) ... (a+k))
// when x < a + 1, and otherwise from the continued fraction for
//   Q(a, x) = 1 - P(a, x) = e^-x x^a / Gamma(a) *
//             1/(x + (1-a)/(1 + 1/(x + (2-a)/(1 + 2/(x + ...)))))
// evaluated by the forward recurrences for the numerators and denominators
// of its convergents, rescaled by the latest denominator at every step.
// Both stop at a relative tolerance of 3e-7 and give up after 100 steps,
// leaving their result slot as they found it.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_densities.h"

#include <cmath>
#include <limits>

namespace {
constexpr double kTolerance = 3e-7;
constexpr int kMaxIterations = 100;
}  // namespace

extern "C" void gser(double* gamser, double a, double x, double* gln) noexcept {
  const double log_gamma_a = gammln(a);
  *gln = log_gamma_a;
  if (x <= 0.0) {  // a NaN x does not leave here
    *gamser = 0.0;
    return;
  }
  double denominator = a;
  double term = 1.0 / a;
  double sum = term;
  for (int n = 1; n <= kMaxIterations; ++n) {
    denominator = denominator + 1.0;
    term = term * (x / denominator);
    sum = sum + term;
    // The first term below the tolerance relative to the sum is kept.
    if (std::fabs(sum) * kTolerance > std::fabs(term)) {
      *gamser = sum * std::exp((std::log(x) * a - x) - log_gamma_a);
      return;
    }
  }
  // No convergence: *gamser is left unwritten.
}

extern "C" void gcf(double* gammcf, double a, double x, double* gln) noexcept {
  const double log_gamma_a = gammln(a);
  *gln = log_gamma_a;
  // den0/den1 and num0/num1: denominators and numerators of the last two
  // convergents; scale is the reciprocal of the latest nonzero den1.
  double previous = 0.0;
  double den0 = 1.0, den1 = x;
  double num0 = 0.0, num1 = 1.0;
  double scale = 1.0;
  for (int n = 1; n <= kMaxIterations; ++n) {
    const double step = static_cast<double>(n);
    const double shifted = step - a;
    den0 = (den1 + den0 * shifted) * scale;
    num0 = (num1 + num0 * shifted) * scale;
    const double weight = step * scale;
    den1 = x * den0 + weight * den1;
    num1 = x * num0 + weight * num1;
    if (den1 != 0.0) {  // a NaN counts as nonzero
      scale = 1.0 / den1;
      const double convergent = num1 * scale;
      if (std::fabs((convergent - previous) / convergent) < kTolerance) {
        *gammcf = convergent * std::exp((std::log(x) * a - x) - log_gamma_a);
        return;
      }
      previous = convergent;
    }
  }
  // No convergence: *gammcf is left unwritten.
}

// The slots start as NaN, so an expansion that did not converge within its
// 100 steps makes the result NaN rather than an uninitialised value.
extern "C" double gammp(double a, double x) noexcept {
  double result = std::numeric_limits<double>::quiet_NaN();
  double log_gamma_a = std::numeric_limits<double>::quiet_NaN();
  if (a + 1.0 > x) {
    gser(&result, a, x, &log_gamma_a);
    return result;
  }
  // x >= a + 1, or a NaN in the test.
  gcf(&result, a, x, &log_gamma_a);
  return 1.0 - result;
}

// Phi(x) = 1/2 + sign(x)/2 P(1/2, x^2/2).  x = 0 (and a NaN) take the lower
// branch, where the series gives P = 0, so Gaussp(0) is exactly 0.5.
extern "C" double Gaussp(double x) noexcept {
  const double q = (x * 0.5) * x;
  if (x > 0.0) return gammp(0.5, q) * 0.5 + 0.5;
  return 0.5 - gammp(0.5, q) * 0.5;
}
