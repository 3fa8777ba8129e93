// fuzz_source.cpp -- the fuzz targets' own rand, srand and time.
#include "fuzz_source.h"

#include <cstdlib>

#include "random/normal.h"

namespace {

std::uint64_t generator = 0x853c49e6748fea9bULL;
std::uint64_t draw_count = 0;
std::time_t clock_reading = 0;

}  // namespace

namespace spatsa_fuzz {

void seed_source(std::uint64_t seed) {
  generator = seed;
  draw_count = 0;
}

void set_clock(std::time_t seconds) { clock_reading = seconds; }

std::uint64_t draws() { return draw_count; }

void start_random_input(std::uint64_t seed) {
  seed_source(seed);
  spatsa::spare_normal_ready = 0;
  spatsa::rgasdev_spare_ready = 0;
}

}  // namespace spatsa_fuzz

extern "C" int rand(void) {
  ++draw_count;
  // Knuth's MMIX multiplier; the top 31 bits are the well-mixed ones.
  generator = generator * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<int>(generator >> 33);
}

extern "C" void srand(unsigned seed) { generator = seed; }

extern "C" std::time_t time(std::time_t* out) {
  if (out != nullptr) *out = clock_reading;
  return clock_reading;
}
