// logsum and binary_trans.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spatsa_stats.h"

namespace {

const double kLn2 = std::log(2.0);

TEST(LogSum, AddsExponentialsWithoutOverflow) {
  // exp(1000) overflows a double, so taking the log of the summed exponentials directly would give
  // infinity. Equal arguments must give a + ln 2.
  EXPECT_EQ(logsum(1000.0, 1000.0), 1000.0 + kLn2);
  EXPECT_TRUE(std::isfinite(logsum(1000.0, 1000.0)));
  EXPECT_NEAR(logsum(1000.0, 1000.0), 1000.6931, 1e-4);
  EXPECT_EQ(logsum(-3.5, -3.5), -3.5 + kLn2);
  EXPECT_EQ(logsum(0.0, -INFINITY), 0.0);
  EXPECT_EQ(logsum(-INFINITY, 0.0), 0.0);
  // The smaller term contributes a relative e^-1600, far below double precision, so the larger
  // argument must come back unchanged in either order.
  EXPECT_EQ(logsum(800.0, -800.0), 800.0);
  EXPECT_EQ(logsum(-800.0, 800.0), 800.0);
  // These arguments are small enough for exp to stay finite, so the direct formula can serve as
  // the reference.
  for (double a : {-5.0, -0.3, 0.0, 1.0, 4.2})
    for (double b : {-2.0, 0.5, 3.0}) {
      EXPECT_NEAR(logsum(a, b), std::log(std::exp(a) + std::exp(b)), 1e-14) << a << ", " << b;
      EXPECT_EQ(logsum(a, b), logsum(b, a)) << a << ", " << b;
    }
}

// out[0] and out[n + 1] are guards: nothing outside out[1..n] may change.
std::vector<int> digits(int value, int n, int* result) {
  // A negative n is clamped to 0 before the cast, which would otherwise turn it into a huge size.
  // The fill value 7 can't be mistaken for a binary digit.
  std::vector<int> buffer(static_cast<std::size_t>(n > 0 ? n : 0) + 2, 7);
  *result = binary_trans(value, n, buffer.data());
  EXPECT_EQ(buffer.front(), 7) << "value " << value << ", n " << n;
  EXPECT_EQ(buffer.back(), 7) << "value " << value << ", n " << n;
  return std::vector<int>(buffer.begin() + 1, buffer.end() - 1);
}

TEST(BinaryTrans, RightAlignedDigits) {
  struct Case {
    int value, n;
    std::vector<int> out;
  };
  // Zero and negative values give all zeros. 13 is 1101 in binary, so with n = 2 only the low
  // digits 0, 1 remain.
  const Case cases[] = {
      {5, 4, {0, 1, 0, 1}},
      {8, 4, {1, 0, 0, 0}},
      {15, 4, {1, 1, 1, 1}},
      {1, 1, {1}},
      {0, 3, {0, 0, 0}},
      {-3, 3, {0, 0, 0}},
      {-2147483647 - 1, 2, {0, 0}},
      {6, 8, {0, 0, 0, 0, 0, 1, 1, 0}},
      {2147483647, 31, std::vector<int>(31, 1)},
      // value >= 2^n: only the low n digits, still right-aligned.
      {16, 4, {0, 0, 0, 0}},
      {13, 2, {0, 1}},
      {2147483647, 3, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the 0 checked below must come from the call.
    int result = -1;
    EXPECT_EQ(digits(c.value, c.n, &result), c.out) << "value " << c.value << ", n " << c.n;
    EXPECT_EQ(result, 0);
  }
}

TEST(BinaryTrans, NoPositionsWritesNothing) {
  for (int n : {0, -4}) {
    int result = -1;
    EXPECT_TRUE(digits(5, n, &result).empty());
    EXPECT_EQ(result, 0);
  }
}

}  // namespace
