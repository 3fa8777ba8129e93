// diGamma against R's digamma (tests/fixtures/density_reference.csv).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reference_table.h"
#include "spatsa_densities.h"

namespace {

using spatsa_test::reference_rows;

// The series stops at the first term x/(k(k + x)) not above 3e-7, so about
// sqrt(x / 3e-7) terms are summed and the positive tail left out is about
// x / k = sqrt(3e-7 x): the result is short of psi(x) by that much, no
// more and no less (the fraction of it depends on where the last term
// falls, hence the band).
TEST(Digamma, FallsShortOfReferenceBySqrtOfToleranceTimesX) {
  const auto rows = reference_rows("digamma");
  ASSERT_GE(rows.size(), 8u);
  for (const auto& row : rows) {
    const double x = row.s.at(0);
    const double expected_shortfall = std::sqrt(3e-7 * x);
    const double shortfall = row.value - diGamma(x);
    EXPECT_GT(shortfall, 0.95 * expected_shortfall) << "x = " << x;
    EXPECT_LT(shortfall, 1.02 * expected_shortfall) << "x = " << x;
  }
}

TEST(Digamma, OutsideItsDomain) {
  // For x in (-1, 0) the first term 1 - 1/(x + 1) is negative and ends the
  // sum: psi is replaced by -1/x - gamma + t1.
  EXPECT_NEAR(diGamma(-0.5), (2.0 - 0.5772156649) + (1.0 - 2.0), 1e-15);
  EXPECT_TRUE(std::isnan(diGamma(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
