// families.cpp -- the correlation functions and their slopes in log u
// (covariance/correlation.h).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <limits>

#include "covariance/correlation.h"

namespace spatsa {
namespace covariance {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Below these the products u^nu K_nu lose their digits to underflow or
// overflow of a factor; the small-u forms take over (their error there is
// far below one rounding).
constexpr double kTinyPower = 1e-290;
constexpr double kHugeBessel = 1e290;

// Beyond this u, e^-u (and with it K_nu(u)) is near underflow: the
// product c u^power K_order(u) is formed in logs from K's large-u
// expansion sqrt(pi / 2u) e^-u (1 + (4 order^2 - 1) / 8u + ...).  The values there are below 1e-280.
constexpr double kLargeU = 700.0;

double tail_product(double constant, double power, double order, double u) {
  // Terms (mu - 1)(mu - 9)...(mu - (2k-1)^2) / (k! (8u)^k), summed while
  // they shrink (the series is asymptotic).
  const double mu = 4.0 * order * order;
  double series = 1.0, term = 1.0;
  for (int k = 1; k <= 60; ++k) {
    const double odd = 2.0 * k - 1.0;
    const double next = term * (mu - odd * odd) / (k * 8.0 * u);
    if (!(std::fabs(next) < std::fabs(term))) break;
    term = next;
    series += term;
    if (std::fabs(term) < 1e-17 * series) break;
  }
  return std::exp(std::log(constant) + power * std::log(u) +
                  0.5 * std::log(1.5707963267948966 / u) - u + std::log(series));
}

// c u^power K_order(u), u > 0; `small` is the value to take where u is so
// small that the factors under- or overflow (the product's limit there).
double power_times_bessel(double constant, double power, double order, double u,
                          double small) {
  if (u > kLargeU) return tail_product(constant, power, order, u);
  const double p = std::pow(u, power);
  const double k = bessel_k(order, u);
  if (p >= kTinyPower && k <= kHugeBessel) return constant * p * k;
  if (std::isnan(k)) return kNaN;
  return small;
}

// rho of the Matérn's Bessel form (at most 1: rounding of the product
// may leave it a few ulps above near u = 0).
double matern_bessel(double nu, double constant, double u) {
  const double small = nu > 1.0 ? 1.0 - u * u / (4.0 * (nu - 1.0)) : 1.0;
  return std::fmin(1.0, power_times_bessel(constant, nu, nu, u, small));
}

// u rho'(u) of the Matérn's Bessel form.  The small-u value is u rho' of
// 1 - u^2 / (4 (nu - 1)); below nu = 1 the slope's own small power
// (u^(2 nu)) is far below one rounding where it is taken.
double matern_bessel_slope(double nu, double constant, double u) {
  const double small = nu > 1.0 ? u * u / (2.0 * (nu - 1.0)) : 0.0;
  return -power_times_bessel(constant, nu + 1.0, std::fabs(nu - 1.0), u, small);
}

// Beyond this u every family's correlation and slope are 0 in double
// (e^-u u^25 underflows long before); taken first, so that an infinite u
// (a distance that overflowed) never meets inf * 0.
constexpr double kBeyondEveryRange = 1e4;

}  // namespace

double bessel_k(double nu, double x) {
  try {
    return std::cyl_bessel_k(nu, x);
  } catch (...) {
    return kNaN;
  }
}

SmoothnessStencil matern_smoothness_stencil(double nu, double step) {
  SmoothnessStencil s{};
  s.step = step;
  for (int j = 0; j < 3; ++j) {
    const double offset = (j + 1) * step;
    s.nu_below[j] = nu * std::exp(-offset);
    s.nu_above[j] = nu * std::exp(offset);
    s.constant_below[j] = matern_constant(s.nu_below[j]);
    s.constant_above[j] = matern_constant(s.nu_above[j]);
  }
  return s;
}

double matern_smoothness_derivative(const SmoothnessStencil& s, double u) {
  // f'(0) = (45 (f(h) - f(-h)) - 9 (f(2h) - f(-2h)) + (f(3h) - f(-3h))) / 60h
  // + O(h^6).
  double difference[3];
  for (int j = 0; j < 3; ++j)
    difference[j] = correlation(Family::kMatern, s.nu_above[j], s.constant_above[j], u) -
                    correlation(Family::kMatern, s.nu_below[j], s.constant_below[j], u);
  return (45.0 * difference[0] - 9.0 * difference[1] + difference[2]) / (60.0 * s.step);
}

double matern_constant(double nu) {
  // In logs: Gamma(nu) overflows long before 2^(1 - nu) / Gamma(nu) does.
  return std::exp((1.0 - nu) * std::log(2.0) - std::lgamma(nu));
}

double correlation(Family family, double nu, double constant, double u) {
  if (u > kBeyondEveryRange) return 0.0;
  switch (family) {
    case Family::kExponential:
      return std::exp(-u);
    case Family::kGaussian:
      return std::exp(-u * u);
    case Family::kSpherical:
      // rho(1) = rho'(1) = 0: the two pieces meet with their slopes.
      return u < 1.0 ? 1.0 - 1.5 * u + 0.5 * u * u * u : 0.0;
    case Family::kMatern:
      if (u == 0.0) return 1.0;
      if (nu == 0.5) return std::exp(-u);
      if (nu == 1.5) return (1.0 + u) * std::exp(-u);
      if (nu == 2.5) return (1.0 + u + u * u / 3.0) * std::exp(-u);
      return matern_bessel(nu, constant, u);
  }
  return kNaN;
}

double correlation_with_slope(Family family, double nu, double constant, double u,
                              double* log_slope) {
  if (u > kBeyondEveryRange) {
    *log_slope = 0.0;
    return 0.0;
  }
  switch (family) {
    case Family::kExponential: {
      const double e = std::exp(-u);
      *log_slope = -u * e;
      return e;
    }
    case Family::kGaussian: {
      const double e = std::exp(-u * u);
      *log_slope = -2.0 * u * u * e;
      return e;
    }
    case Family::kSpherical:
      if (u >= 1.0) {
        *log_slope = 0.0;
        return 0.0;
      }
      *log_slope = -1.5 * u * (1.0 - u * u);
      return 1.0 - 1.5 * u + 0.5 * u * u * u;
    case Family::kMatern: {
      if (u == 0.0) {
        *log_slope = 0.0;
        return 1.0;
      }
      if (nu == 0.5 || nu == 1.5 || nu == 2.5) {
        const double e = std::exp(-u);
        if (nu == 0.5) {
          *log_slope = -u * e;
          return e;
        }
        if (nu == 1.5) {
          *log_slope = -u * u * e;
          return (1.0 + u) * e;
        }
        *log_slope = -u * u * (1.0 + u) / 3.0 * e;
        return (1.0 + u + u * u / 3.0) * e;
      }
      *log_slope = matern_bessel_slope(nu, constant, u);
      return matern_bessel(nu, constant, u);
    }
  }
  *log_slope = kNaN;
  return kNaN;
}

}  // namespace covariance
}  // namespace spatsa
