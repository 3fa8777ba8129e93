// The correlation functions: known values (R's besselK for the Matérn's
// Bessel form), the closed forms against the Bessel form beside them,
// nu = 0.5 as the exponential, the Gaussian as the limit of large nu, the
// edges u -> 0 (where K_nu overflows) and large u (where it underflows),
// and every slope u rho'(u) against a central difference in log u.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "covariance/correlation.h"

namespace {

using spatsa::covariance::correlation;
using spatsa::covariance::correlation_with_slope;
using spatsa::covariance::Family;
using spatsa::covariance::matern_constant;

double matern(double nu, double u) {
  return correlation(Family::kMatern, nu, matern_constant(nu), u);
}

TEST(Correlation, MaternBesselFormAgainstKnownValues) {
  // u, nu, 2^(1-nu)/Gamma(nu) u^nu besselK(u, nu) from R.
  const double cases[][3] = {
      {1, 1, 0.60190723019723458},           {2, 0.25, 0.063646271806136592},
      {0.3, 3.7, 0.99172126024646035},       {5, 7.5, 0.40892435048706577},
      {0.01, 0.8, 0.99909906149578731},      {40, 12, 1.0070125545867246e-09},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(matern(c[1], c[0]), c[2], 1e-13 * c[2]) << "u " << c[0] << " nu " << c[1];
}

TEST(Correlation, ClosedFormsMatchTheBesselFormAndTheHalfIsTheExponential) {
  for (double u : {1e-6, 0.01, 0.3, 1.0, 2.5, 10.0, 50.0}) {
    EXPECT_EQ(matern(0.5, u), correlation(Family::kExponential, 0, 0, u));
    for (double nu : {0.5, 1.5, 2.5}) {
      // nu a hair away takes the Bessel form; the two agree to the change
      // in nu (d rho / d nu is O(1)).
      const double bessel = matern(nu + 1e-9, u);
      EXPECT_NEAR(matern(nu, u), bessel, 1e-8 * (1 + bessel)) << "nu " << nu << " u " << u;
    }
  }
}

TEST(Correlation, LargeSmoothnessApproachesTheGaussian) {
  // rho_nu(2 sqrt(nu) d / phi) -> exp(-(d / phi)^2) as nu grows.
  auto worst = [](double nu) {
    double err = 0;
    for (double d = 0.05; d < 3; d += 0.05)
      err = std::fmax(err, std::fabs(matern(nu, 2 * std::sqrt(nu) * d) - std::exp(-d * d)));
    return err;
  };
  const double at5 = worst(5), at25 = worst(25);
  EXPECT_LT(at25, 0.01);
  EXPECT_LT(at25, at5 / 3);  // the error falls like 1 / nu
}

TEST(Correlation, EdgesOfTheBesselForm) {
  for (double nu : {0.05, 0.3, 1.0, 3.7, 12.0, 25.0}) {
    EXPECT_EQ(matern(nu, 0.0), 1.0);
    // Below nu = 1, 1 - rho falls only like u^(2 nu): at nu = 0.05 and
    // u = 1e-12 it is still 0.06.
    double previous = 1.0;
    for (double u : {1e-300, 1e-100, 1e-20, 1e-12, 1e-6}) {
      const double r = matern(nu, u);
      // (decreasing, to the library Bessel function's few roundings near 0)
      EXPECT_TRUE(r <= previous + 2e-15 && r > 0.0) << "nu " << nu << " u " << u << " rho " << r;
      if (nu >= 1.0) {
        EXPECT_GT(r, 1.0 - 1e-10) << "nu " << nu << " u " << u;
      }
      double slope = 1;
      correlation_with_slope(Family::kMatern, nu, matern_constant(nu), u, &slope);
      EXPECT_TRUE(slope <= 0.0 && slope > -1.0) << "nu " << nu << " u " << u;
      previous = r;
    }
    // Far beyond the range: tiny, never NaN, and the tail's form meets the
    // Bessel form where it takes over.
    for (double u : {800.0, 1e5, 1e300}) {
      double slope = 1;
      const double r =
          correlation_with_slope(Family::kMatern, nu, matern_constant(nu), u, &slope);
      EXPECT_TRUE(r >= 0.0 && r < 1e-250) << "nu " << nu << " u " << u;
      EXPECT_TRUE(slope <= 0.0 && slope > -1e-250) << "nu " << nu << " u " << u;
    }
    EXPECT_NEAR(matern(nu, 700.0 + 1e-9) / matern(nu, 700.0 - 1e-9), 1.0, 1e-8) << nu;
  }
  // Where the small-u form takes over at nu = 25 (K_nu near 1e290), the
  // values on both sides are continuous and decreasing.
  double previous = 1.0;
  for (double u = 1e-12; u < 1e-9; u *= 1.5) {
    const double r = matern(25.0, u);
    EXPECT_LE(r, previous);
    EXPECT_NEAR(r, 1.0 - u * u / 96.0, 1e-15);
    previous = r;
  }
}

// An infinite u (a distance that overflowed, or a range of the smallest
// double) gave NaN through inf * 0 in the slopes and the closed forms.
TEST(Correlation, InfiniteDistanceIsZeroCorrelation) {
  for (Family family : {Family::kExponential, Family::kGaussian, Family::kSpherical,
                        Family::kMatern})
    for (double nu : {0.5, 1.5, 2.5, 0.7, 20.0})
      for (double u : {1e5, 1e300, double(INFINITY)}) {
        double slope = 1;
        EXPECT_EQ(correlation(family, nu, matern_constant(nu), u), 0.0);
        EXPECT_EQ(correlation_with_slope(family, nu, matern_constant(nu), u, &slope), 0.0);
        EXPECT_EQ(slope, 0.0);
      }
}

TEST(Correlation, SphericalValuesAndItsKink) {
  const auto rho = [](double u) { return correlation(Family::kSpherical, 0, 0, u); };
  EXPECT_EQ(rho(0), 1.0);
  EXPECT_EQ(rho(0.5), 0.3125);
  EXPECT_NEAR(rho(1 - 1e-9), 0.0, 1e-15);
  EXPECT_EQ(rho(1.0), 0.0);
  EXPECT_EQ(rho(3.0), 0.0);
  double slope = 1;
  correlation_with_slope(Family::kSpherical, 0, 0, 1.0 - 1e-12, &slope);
  EXPECT_NEAR(slope, 0.0, 1e-11);  // the slope meets 0 at the range
}

TEST(Correlation, SlopesAgainstCentralDifferencesInLogU) {
  struct Case {
    Family family;
    double nu;
  };
  const std::vector<Case> cases = {
      {Family::kExponential, 0}, {Family::kGaussian, 0},  {Family::kSpherical, 0},
      {Family::kMatern, 0.5},    {Family::kMatern, 1.5},  {Family::kMatern, 2.5},
      {Family::kMatern, 0.2},    {Family::kMatern, 1.0},  {Family::kMatern, 3.3},
      {Family::kMatern, 19.0},
  };
  const double step = 1e-5;
  for (const Case& c : cases) {
    const double k = matern_constant(c.nu > 0 ? c.nu : 0.5);
    for (double u : {0.01, 0.2, 0.7, 0.95, 1.3, 4.0, 12.0}) {
      double slope;
      const double rho = correlation_with_slope(c.family, c.nu, k, u, &slope);
      EXPECT_EQ(rho, correlation(c.family, c.nu, k, u));
      const double fd = (correlation(c.family, c.nu, k, u * std::exp(step)) -
                         correlation(c.family, c.nu, k, u * std::exp(-step))) /
                        (2 * step);
      EXPECT_NEAR(slope, fd, 1e-7 * (1 + std::fabs(fd)))
          << "family " << static_cast<int>(c.family) << " nu " << c.nu << " u " << u;
    }
  }
}

}  // namespace
