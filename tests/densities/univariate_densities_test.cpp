// Gamma and normal log densities and the Student t kernel against R's
// dgamma, dnorm and dt (tests/fixtures/density_reference.csv).
#include <gtest/gtest.h>

#include <cmath>

#include "reference_table.h"
#include "spatsa_densities.h"

namespace {

using spatsa_test::reference_rows;

const double kPi = std::acos(-1.0);

// dloggamma subtracts loggamma(a): its error is the Lanczos error, about
// 2e-10, plus rounding of the terms.
TEST(GammaLogDensity, MatchesReferenceWithinLogGammaAccuracy) {
  const auto rows = reference_rows("dgamma");
  ASSERT_GE(rows.size(), 6u);
  for (const auto& row : rows) {
    const double x = row.s.at(0), a = row.s.at(1), b = row.s.at(2);
    EXPECT_NEAR(dloggamma(x, a, b), row.value, 2.5e-10 + 1e-14 * std::fabs(row.value))
        << "x = " << x << ", shape " << a << ", rate " << b;
  }
}

// 2 pi enters as 6.2831853, which puts the log density a fixed
// -0.5 ln(6.2831853 / 2 pi) = 5.7e-10 above the exact one for every
// argument; the third argument is a variance (R gets its square root).
TEST(NormalLogDensity, MatchesReferenceUpToTheEightDigitTwoPi) {
  const double offset = -0.5 * std::log(6.2831853 / (2.0 * kPi));
  ASSERT_NEAR(offset, 5.7e-10, 0.1e-10);
  const auto rows = reference_rows("dnorm");
  ASSERT_GE(rows.size(), 5u);
  for (const auto& row : rows) {
    const double x = row.s.at(0), mu = row.s.at(1), v = row.s.at(2);
    EXPECT_NEAR(dloggauss(x, mu, v) - row.value, offset, 1e-13 * (1.0 + std::fabs(row.value)))
        << "x = " << x << ", mean " << mu << ", variance " << v;
  }
}

// R's t log density minus its normalising constant is the kernel exactly.
TEST(StudentKernel, MatchesReferenceKernel) {
  const auto rows = reference_rows("t_kernel");
  ASSERT_GE(rows.size(), 5u);
  for (const auto& row : rows) {
    const double x = row.s.at(0), nu = row.s.at(1);
    EXPECT_NEAR(dlogstudent(x, nu), row.value, 1e-14 * (1.0 + std::fabs(row.value)))
        << "x = " << x << ", nu " << nu;
  }
}

TEST(UnivariateLogDensities, EdgesTakeTheirCourseInFloatingPoint) {
  // ln 0 at x = 0 for a shape above 1, no validation of a negative rate.
  EXPECT_EQ(dloggamma(0.0, 2.0, 1.0), -INFINITY);
  EXPECT_TRUE(std::isnan(dloggamma(1.0, 2.0, -1.0)));
  EXPECT_TRUE(std::isnan(dloggauss(0.0, 0.0, -1.0)));
}

}  // namespace
