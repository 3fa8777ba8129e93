// scripted_source.cpp -- definitions of rand, srand and time that replace
// the C library's in every test executable (see scripted_source.h).
#include "support/scripted_source.h"

#include <deque>

namespace spatsa_test {
namespace {

// Replaces the C library's rand, srand and time with versions a test can steer. The Source methods
// write one shared state that the three C functions read and count into. A draw takes the front of
// the queue if there is one, then the repeated value if set, then the generator. Settings persist
// between tests until reset, and nothing here is locked.
struct State {
  std::deque<int> queue;
  bool repeating = false;
  int repeat_value = 0;
  std::uint64_t generator = 0;
  bool fixed_clock = false;
  std::time_t clock = 0;
  SourceStats stats;
};

State& state() {
  // Built on first use, so a draw made during another file's static initialisation still finds it
  // ready.
  static State s;
  return s;
}

std::uint64_t generator_state_for(unsigned seed) {
  return 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(seed);
}

// splitmix64, reduced to the 15 bits the module's contract promises.
int next_generated() {
  std::uint64_t z = (state().generator += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // Keeps the top 15 of 64 bits, giving 0 to 32767.
  return static_cast<int>(z >> 49);
}

bool initialised = false;
void ensure_initialised() {
  if (!initialised) {
    initialised = true;
    // Applies the default seed 1 once. Seeding calls run this first, otherwise the next draw would
    // overwrite their seed.
    state().generator = generator_state_for(1);
  }
}

}  // namespace

void Source::reset() {
  State& s = state();
  s.queue.clear();
  s.repeating = false;
  s.repeat_value = 0;
  s.generator = generator_state_for(1);
  s.fixed_clock = false;
  s.clock = 0;
  s.stats = SourceStats{};
  initialised = true;
}

void Source::queue(std::initializer_list<int> values) {
  for (int v : values) state().queue.push_back(v);
}

void Source::queue(const std::vector<int>& values) {
  for (int v : values) state().queue.push_back(v);
}

void Source::repeat(int value) {
  state().repeating = true;
  state().repeat_value = value;
}

void Source::use_generator() { state().repeating = false; }

void Source::seed_generator(unsigned seed) {
  ensure_initialised();
  state().generator = generator_state_for(seed);
}

void Source::fix_clock(std::time_t seconds) {
  state().fixed_clock = true;
  state().clock = seconds;
}

void Source::use_real_clock() { state().fixed_clock = false; }

std::size_t Source::queued() { return state().queue.size(); }

const SourceStats& Source::stats() { return state().stats; }

void Source::clear_stats() { state().stats = SourceStats{}; }

}  // namespace spatsa_test

using spatsa_test::state;

extern "C" int rand(void) {
  spatsa_test::ensure_initialised();
  auto& s = state();
  ++s.stats.draws;
  if (!s.queue.empty()) {
    int v = s.queue.front();
    s.queue.pop_front();
    return v;
  }
  // Counts every draw that finds the queue empty, even if nothing was ever queued.
  ++s.stats.queue_overruns;
  if (s.repeating) return s.repeat_value;
  return spatsa_test::next_generated();
}

extern "C" void srand(unsigned seed) {
  spatsa_test::ensure_initialised();
  auto& s = state();
  ++s.stats.seeds;
  s.stats.last_seed = seed;
  // Only the generator restarts; queued integers and a repeated value still take precedence.
  s.generator = spatsa_test::generator_state_for(seed);
}

extern "C" std::time_t time(std::time_t* out) {
  auto& s = state();
  ++s.stats.clock_reads;
  std::time_t now;
  if (s.fixed_clock) {
    now = s.clock;
  } else {
    struct timespec ts;
    // Reads the system clock directly, because calling time here would re-enter this function.
    clock_gettime(CLOCK_REALTIME, &ts);
    now = ts.tv_sec;
  }
  if (out != nullptr) *out = now;
  return now;
}
