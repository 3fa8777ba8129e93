// fuzz_source.h -- a deterministic rand/srand/time for the fuzz targets.
//
// Every fuzz target defines the C library's rand, srand and time
// (fuzz_source.cpp), so that the module's draws and the estimation's clock
// seed follow from the input alone: a crash or a hang found once replays
// from its saved input.  rand is a 64-bit linear congruential generator
// whose top bits give 0..RAND_MAX, like the C library's; no sequence of
// particular integers is ever forced.
#ifndef SPATSA_FUZZ_SOURCE_H
#define SPATSA_FUZZ_SOURCE_H

#include <cstdint>
#include <ctime>

namespace spatsa_fuzz {

// Restarts the generator (as srand does, but with 64 bits of state).
void seed_source(std::uint64_t seed);

// time() returns `seconds` from now on.
void set_clock(std::time_t seconds);

// rand() calls since the last seed_source.
std::uint64_t draws();

// The start of every input of a target that draws: the generator seeded
// from `seed` and the module's spare normal deviates discarded, so that
// nothing carries over from the previous input.
void start_random_input(std::uint64_t seed);

}  // namespace spatsa_fuzz

#endif  // SPATSA_FUZZ_SOURCE_H
