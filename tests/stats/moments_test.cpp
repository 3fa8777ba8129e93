// sample_variance and correlation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spatsa_stats.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DVector;

TEST(SampleVariance, DivisorIsNMinusOne) {
  DVector v{1, 2, 3, 4};
  // The mean is 2.5 and the squared deviations 2.25, 0.25, 0.25 and 2.25 add up to 5, divided by
  // 3. With n = 2 below, the mean is 1.5 and the sum 0.5 is divided by 1.
  EXPECT_DOUBLE_EQ(sample_variance(v, 4), 5.0 / 3.0);
  DVector w{2.5, 2.5, 2.5};
  EXPECT_EQ(sample_variance(w, 3), 0.0);
  // Only the first n elements count.
  EXPECT_DOUBLE_EQ(sample_variance(v, 2), 0.5);
}

TEST(SampleVariance, NaNForFewerThanTwoValues) {
  DVector v{3.0};
  EXPECT_TRUE(std::isnan(sample_variance(v, 1)));
  EXPECT_TRUE(std::isnan(sample_variance(v, 0)));
}

// Centred two-pass formulas as the outside check.
double two_pass_correlation(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double mx = 0, my = 0;
  // Each term is divided by n as it is added, so mx and my are already the means when the second
  // loop needs them.
  for (std::size_t i = 0; i < x.size(); ++i) mx += x[i] / n, my += y[i] / n;
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  // The n - 1 divisors of the covariance and the variances would cancel, so the raw sums are
  // enough.
  return sxy / std::sqrt(sxx * syy);
}

TEST(Correlation, PearsonCoefficient) {
  DVector a{1, 2};
  EXPECT_NEAR(correlation(a, a, 2), 1.0, 1e-15);
  DVector up{1, 2, 3}, down{3, 2, 1};
  EXPECT_NEAR(correlation(up, down, 3), -1.0, 1e-15);

  const std::vector<double> x{0.3, -1.2, 2.5, 0.9, 1.1, -0.4, 3.3};
  const std::vector<double> y{1.0, -0.5, 1.7, 0.2, 2.9, -1.1, 2.0};
  DVector ox(7), oy(7);
  for (int i = 1; i <= 7; ++i) ox[i] = x[i - 1], oy[i] = y[i - 1];
  const double r = correlation(ox, oy, 7);
  // Compared with a tolerance because the two calculations may round differently, whereas swapping
  // the arguments below must give exactly the same value.
  EXPECT_NEAR(r, two_pass_correlation(x, y), 1e-14);
  EXPECT_EQ(correlation(oy, ox, 7), r);  // symmetric
}

TEST(Correlation, ZeroWhenAVarianceIsNotPositive) {
  // A constant series has zero variance, which would make the quotient 0/0. The expected result is
  // exactly 0.0, not NaN, whichever argument is constant.
  DVector constant{1, 1, 1}, any{4, -2, 9};
  EXPECT_EQ(correlation(constant, any, 3), 0.0);
  EXPECT_EQ(correlation(any, constant, 3), 0.0);
}

TEST(Correlation, NaNForFewerThanTwoValues) {
  DVector x{1.0}, y{2.0};
  EXPECT_TRUE(std::isnan(correlation(x, y, 1)));
  EXPECT_TRUE(std::isnan(correlation(x, y, 0)));
}

}  // namespace
