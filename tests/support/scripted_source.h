// scripted_source.h -- the test executables' own rand/srand/time.
//
// Every test executable defines the C library's rand, srand and time (in
// scripted_source.cpp), so the module's draws and clock readings come from
// here.  A test can
//   - queue exact integers (returned first, in order),
//   - make every further draw return one fixed value,
//   - fall back to a seeded 15-bit generator (the default, seed 1),
//   - fix the clock reading,
// and read how many integers were drawn and how often srand was called.
#ifndef SPATSA_TESTS_SCRIPTED_SOURCE_H
#define SPATSA_TESTS_SCRIPTED_SOURCE_H

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <vector>

namespace spatsa_test {

struct SourceStats {
  long long draws = 0;           // rand() calls since the last reset
  long long queue_overruns = 0;  // draws made after the queue ran dry
  long long seeds = 0;           // srand() calls since the last reset
  unsigned last_seed = 0;        // argument of the last srand()
  long long clock_reads = 0;     // time() calls since the last reset
};

class Source {
 public:
  // Back to the default: empty queue, no fixed value, generator seeded 1,
  // real clock, counters cleared.
  static void reset();
  // Appends integers to the queue; rand() returns them before anything else.
  static void queue(std::initializer_list<int> values);
  static void queue(const std::vector<int>& values);
  // Once the queue is empty, every draw returns `value`.
  static void repeat(int value);
  // Once the queue is empty, draws come from the seeded generator again.
  static void use_generator();
  // Seeds the fallback generator (as srand does).
  static void seed_generator(unsigned seed);
  // time() returns `seconds` until use_real_clock().
  static void fix_clock(std::time_t seconds);
  static void use_real_clock();
  static std::size_t queued();
  static const SourceStats& stats();
  static void clear_stats();
};

// Resets the source on construction and on destruction.
struct SourceGuard {
  SourceGuard() { Source::reset(); }
  ~SourceGuard() { Source::reset(); }
  SourceGuard(const SourceGuard&) = delete;
  SourceGuard& operator=(const SourceGuard&) = delete;
};

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_SCRIPTED_SOURCE_H
