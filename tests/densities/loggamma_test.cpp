// ln Gamma and ln(n!) against R's lgamma (tests/fixtures/density_reference.csv)
// and against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "reference_table.h"
#include "spatsa_densities.h"

namespace {

using spatsa_test::reference_rows;

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The six-term Lanczos approximation with g = 5 is good to about 2e-10 in
// ln Gamma over x > 0 (the largest error on the grid, 2.1e-10, is near
// x = 15); beyond that only rounding of the result's own size.
TEST(LogGamma, MatchesReferenceWithinLanczosAccuracy) {
  const auto rows = reference_rows("lgamma");
  ASSERT_GE(rows.size(), 15u);
  for (const auto& row : rows) {
    const double x = row.s.at(0);
    EXPECT_NEAR(loggamma(x), row.value, 2.5e-10 + 1e-14 * std::fabs(row.value))
        << "x = " << x << " (line " << row.line << ")";
  }
}

TEST(LogGamma, GammlnGivesTheSameBitsAsLoggamma) {
  const double inf = std::numeric_limits<double>::infinity();
  const double args[] = {1e-300, 5e-5, 0.1,   0.5,  1.0,   1.5,    2.0, 3.7,
                         10.0,   171.6, 1e6,  1e300, 0.0,  -0.0,  -0.5, -3.0,
                         inf,    -inf, std::numeric_limits<double>::quiet_NaN()};
  for (double x : args) EXPECT_EQ(bits(gammln(x)), bits(loggamma(x))) << "x = " << x;
}

TEST(LogFactorial, SumsLogarithmsAndIsZeroForNonPositive) {
  EXPECT_EQ(logpum(0), 0.0);
  EXPECT_EQ(logpum(-7), 0.0);
  EXPECT_EQ(logpum(1), 0.0);
  EXPECT_DOUBLE_EQ(logpum(5), std::log(120.0));
  // ln(n!) = ln Gamma(n + 1): the C library's lgamma as an outside check.
  for (int n : {2, 3, 10, 57, 170, 1000})
    EXPECT_NEAR(logpum(n), std::lgamma(n + 1.0), 1e-13 * std::lgamma(n + 1.0)) << n;
}

}  // namespace
