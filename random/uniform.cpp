// uniform.cpp -- the integer source, the unit draw and the clock seeding.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "uniform.h"

#include <cstdlib>

namespace spatsa {

int draw_integer() { return std::rand() & 0x7FFF; }

double unit_draw() {
  // 32767.0 as a literal: both ends of [0, 1] occur by design.
  return static_cast<double>(draw_integer()) / 32767.0;
}

double open_unit_draw() {
  double u;
  do {
    u = unit_draw();
  } while (u <= 0.0 || u >= 1.0);
  return u;
}

std::uint32_t seed_from_clock_reading(std::time_t reading) {
  // Only the low 32 bits count: 2^32 + 5 seconds seeds like 5 seconds.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(reading)) >> 1;
}

void seed_source(std::uint32_t seed) { std::srand(seed); }

void seed_from_clock() { seed_source(seed_from_clock_reading(std::time(nullptr))); }

}  // namespace spatsa
