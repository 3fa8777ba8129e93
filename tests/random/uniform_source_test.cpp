// The integer source, the unit draw and the clock seeding, driven through
// the test executable's own rand/srand/time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "random/uniform.h"
#include "support/scripted_source.h"

namespace {

using spatsa_test::Source;
using spatsa_test::SourceGuard;

TEST(UniformSource, ScriptedIntegersReachTheUnitDraw) {
  SourceGuard guard;
  // The divisor is 32767, the top integer itself, so a unit draw can be exactly 1.0 as well as
  // exactly 0.0. Three draws must use up exactly three integers.
  Source::queue({32767, 0, 16384});
  EXPECT_EQ(spatsa::unit_draw(), 1.0);
  EXPECT_EQ(spatsa::unit_draw(), 0.0);
  EXPECT_EQ(spatsa::unit_draw(), 16384 / 32767.0);
  EXPECT_EQ(Source::stats().draws, 3);
  EXPECT_EQ(Source::stats().queue_overruns, 0);
}

TEST(UniformSource, RepeatedExtremesGiveExactEnds) {
  SourceGuard guard;
  Source::repeat(32767);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(spatsa::unit_draw(), 1.0);
  Source::repeat(0);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(spatsa::unit_draw(), 0.0);
}

TEST(UniformSource, WiderIntegersAreReducedToFifteenBits) {
  SourceGuard guard;
  // Only the low fifteen bits survive: 32768 + 5 is 0x8005 and leaves 5, while 0x7FFFFFFF and
  // 65535 have all fifteen set and leave 32767.
  Source::queue({32768 + 5, 0x7FFFFFFF, 65535});
  EXPECT_EQ(spatsa::draw_integer(), 5);
  EXPECT_EQ(spatsa::draw_integer(), 32767);
  EXPECT_EQ(spatsa::draw_integer(), 32767);
}

TEST(UniformSource, FallbackGeneratorKeepsTheContract) {
  SourceGuard guard;
  // Each starts at the opposite end of the range, so the first draw moves both.
  int lo = 32767, hi = 0;
  for (int k = 0; k < 200000; ++k) {
    int r = spatsa::draw_integer();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
    lo = r < lo ? r : lo;
    hi = r > hi ? r : hi;
  }
  // With 200000 draws over 32768 values, each value is expected about six times, so an even source
  // practically never misses all six values at either end.
  EXPECT_LE(lo, 5);
  EXPECT_GE(hi, 32762);
  // Reseeding restarts the sequence.
  std::srand(77);
  int first[4];
  for (int& v : first) v = spatsa::draw_integer();
  std::srand(77);
  for (int v : first) EXPECT_EQ(spatsa::draw_integer(), v);
}

TEST(ClockSeed, LowThirtyTwoBitsShiftedRightByOne) {
  struct Case { std::time_t reading; unsigned seed; };
  const Case cases[] = {
      {0, 0u},
      {1, 0u},
      {5, 2u},
      {(static_cast<std::time_t>(1) << 32) + 5, 2u},
      {1766383200, 883191600u},
      {1766383201, 883191600u},
      {static_cast<std::time_t>(0xFFFFFFFFu), 0x7FFFFFFFu},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spatsa::seed_from_clock_reading(c.reading), c.seed) << c.reading;
}

TEST(ClockSeed, SeedingReadsTheClockAndCallsSrandOnce) {
  SourceGuard guard;
  // A reading above 32 bits makes the expected seed 2 depend on both the truncation and the shift.
  Source::fix_clock((static_cast<std::time_t>(1) << 32) + 5);
  spatsa::seed_from_clock();
  EXPECT_EQ(Source::stats().clock_reads, 1);
  EXPECT_EQ(Source::stats().seeds, 1);
  EXPECT_EQ(Source::stats().last_seed, 2u);
  EXPECT_EQ(Source::stats().draws, 0);
}

}  // namespace
