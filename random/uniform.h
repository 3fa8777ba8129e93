// uniform.h -- internal: the module's one source of random integers.
//
// Every random routine draws through these functions, which call the C
// library's rand/srand/time by their own names, so that a host (or a test
// executable) defining those symbols substitutes the source.
//
// The generator's state belongs to the C library: it is shared with every
// other user of rand in the process and is not safe to use from more than
// one thread at a time.
#ifndef SPATSA_RANDOM_UNIFORM_H
#define SPATSA_RANDOM_UNIFORM_H

#include <cstdint>
#include <ctime>

namespace spatsa {

// Largest integer the source yields, and the divisor of the unit draw.
constexpr int kSourceMax = 32767;

// One integer of 0..32767: rand() reduced to its low 15 bits, so a source
// that already yields 0..32767 passes through unchanged.
int draw_integer();

// One unit draw in [0, 1]: the integer divided by the literal 32767.0 (never
// the platform's RAND_MAX), so 0 gives exactly 0.0 and 32767 exactly 1.0.
double unit_draw();

// One unit draw in the open interval (0, 1): unit draws are taken until one
// is neither 0.0 nor 1.0 (the integers 0 and 32767 are drawn again).
double open_unit_draw();

// The seed the estimation uses for a clock reading: the low 32 bits of the
// reading as an unsigned number, shifted right by one.
std::uint32_t seed_from_clock_reading(std::time_t reading);

// Restarts the integer source's sequence: srand(seed).  The module's only
// seeding goes through here.
void seed_source(std::uint32_t seed);

// Reads the calendar clock with time() and seeds the source from it.
void seed_from_clock();

}  // namespace spatsa

#endif  // SPATSA_RANDOM_UNIFORM_H
