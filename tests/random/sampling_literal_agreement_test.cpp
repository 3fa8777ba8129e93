// The sampling routines against the pool algorithm (support/
// literal_sampling.h), integer for integer: from the same state of the
// source, the same outputs, the same number of integers consumed and the
// same integers next.  The sources include the top integer 32767 (drawn
// again) singly and in runs, constant sources at both ends, and the seeded
// generator; the sizes cross both ways of finding the k-th value left and
// populations far above 32767.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "random/sampling.h"
#include "random/uniform.h"
#include "spatsa_random.h"
#include "support/failing_heap.h"
#include "support/literal_sampling.h"
#include "support/offset_arrays.h"
#include "support/scripted_source.h"

namespace {

using spatsa_test::IVector;
using spatsa_test::Source;
using spatsa_test::SourceGuard;

constexpr int kUntouched = -777;

enum class Routine { kSubset, kPermut, kRandomOrder };

// A way of setting the source up, applied afresh before each of the two
// runs that are compared.
struct SourceSetup {
  std::string name;
  std::vector<int> queued;  // returned first
  int repeat = -1;          // then this value for ever, or the generator
  unsigned seed = 1;
};

void apply(const SourceSetup& setup) {
  Source::reset();
  Source::seed_generator(setup.seed);
  if (!setup.queued.empty()) Source::queue(setup.queued);
  if (setup.repeat >= 0) Source::repeat(setup.repeat);
}

struct Outcome {
  int result = 0;
  std::vector<int> output;  // indices 0..count + 1 (both ends are sentinels)
  long long draws = 0;
  std::vector<int> next;    // the integers the source yields afterwards
};

Outcome run(Routine routine, bool literal, int m, int n, const SourceSetup& setup) {
  apply(setup);
  const int count = routine == Routine::kSubset ? m : n;
  IVector out(count + 1);
  for (int i = 0; i <= count + 1; ++i) out[i] = kUntouched;
  Outcome o;
  switch (routine) {
    case Routine::kSubset:
      o.result = literal ? spatsa_literal::literal_subset_sample(out, m, n) : subset_sample(out, m, n);
      break;
    case Routine::kPermut:
      o.result = literal ? spatsa_literal::literal_permut_sample(out, n) : permut_sample(out, n);
      break;
    case Routine::kRandomOrder:
      o.result = literal ? spatsa_literal::literal_random_order(out, n) : random_order(out, n);
      break;
  }
  o.draws = Source::stats().draws;
  for (int i = 0; i <= count + 1; ++i) o.output.push_back(out[i]);
  for (int i = 0; i < 3; ++i) o.next.push_back(spatsa::draw_integer());
  return o;
}

// Integers with the top value 32767 at a given rate, from a fixed engine.
std::vector<int> with_top_values(std::size_t length, double rate, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  std::uniform_int_distribution<int> value(0, 32766);
  std::vector<int> out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(coin(engine) < rate ? 32767 : value(engine));
  return out;
}

std::vector<SourceSetup> setups() {
  std::vector<SourceSetup> s;
  s.push_back({"seeded 1", {}, -1, 1});
  s.push_back({"seeded 987654", {}, -1, 987654});
  s.push_back({"always 0", {}, 0, 1});
  s.push_back({"always 32766", {}, 32766, 1});
  s.push_back({"top value often", with_top_values(4000, 0.3, 5), -1, 3});
  // Runs of the top value, then ends of the range.
  std::vector<int> runs;
  for (int r = 0; r < 50; ++r) {
    for (int t = 0; t < r % 5; ++t) runs.push_back(32767);
    runs.push_back(r % 2 ? 32766 : 0);
    runs.push_back(16383 + r);
  }
  s.push_back({"runs of the top value", runs, -1, 11});
  return s;
}

void expect_same(Routine routine, int m, int n, const SourceSetup& setup, int* failures) {
  const Outcome lit = run(routine, true, m, n, setup);
  const Outcome fast = run(routine, false, m, n, setup);
  const bool same = lit.result == fast.result && lit.output == fast.output && lit.draws == fast.draws &&
                    lit.next == fast.next;
  if (!same) {
    ++*failures;
    if (*failures <= 5) {
      std::size_t at = 0;
      while (at < lit.output.size() && lit.output[at] == fast.output[at]) ++at;
      ADD_FAILURE() << "routine " << static_cast<int>(routine) << " m=" << m << " n=" << n << " source "
                    << setup.name << ": draws " << fast.draws << " vs " << lit.draws << ", first difference at "
                    << at;
    }
  }
}

TEST(SamplingLiteralAgreement, SubsetsOverManySizesAndSources) {
  SourceGuard guard;
  struct Size {
    int m, n;
  };
  std::vector<Size> sizes;
  for (int n : {1, 2, 3, 5, 17, 100, 1000, 32766, 32767, 32768, 65537})
    for (int m : {1, 2, 3, n / 2, n - 1, n})
      if (m >= 1 && m <= n && m <= 5000) sizes.push_back({m, n});
  // Across the stack, heap and tree forms (256 / 257, 2048 / 2049), and
  // populations up to ten million (the pool's cost grows with n, so the
  // largest gets a short sample).
  for (Size s : {Size{256, 300}, Size{257, 300}, Size{2048, 2100}, Size{2049, 2100}, Size{100, 200000},
                 Size{4, 10000000}})
    sizes.push_back(s);
  int failures = 0;
  for (const SourceSetup& setup : setups())
    for (Size s : sizes) expect_same(Routine::kSubset, s.m, s.n, setup, &failures);
  EXPECT_EQ(failures, 0);
}

TEST(SamplingLiteralAgreement, PermutationsOverManySizesAndSources) {
  SourceGuard guard;
  int failures = 0;
  for (const SourceSetup& setup : setups())
    for (int n : {1, 2, 3, 4, 7, 64, 256, 257, 1000, 2048, 2049, 5000})
      for (Routine r : {Routine::kPermut, Routine::kRandomOrder}) expect_same(r, n, n, setup, &failures);
  EXPECT_EQ(failures, 0);
}

// Every request of the three scratch forms refused: nothing drawn, the
// output untouched, -1.
TEST(SamplingLiteralAgreement, RefusedScratchDrawsNothing) {
  SourceGuard guard;
  struct Case {
    Routine routine;
    int m, n;
  };
  const Case cases[] = {{Routine::kSubset, 300, 1000}, {Routine::kSubset, 3000, 4000}, {Routine::kPermut, 500, 500},
                        {Routine::kRandomOrder, 5000, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.routine) << " " << c.m << " " << c.n);
    const int count = c.routine == Routine::kSubset ? c.m : c.n;
    IVector out(count + 1);
    for (int i = 0; i <= count + 1; ++i) out[i] = kUntouched;
    Source::reset();
    int result;
    bool refused;
    {
      spatsa_test::HeapRefusal refusal(1);
      result = c.routine == Routine::kSubset ? subset_sample(out, c.m, c.n)
               : c.routine == Routine::kPermut ? permut_sample(out, c.n)
                                               : random_order(out, c.n);
      refused = refusal.refused();
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Source::stats().draws, 0);
    for (int i = 0; i <= count + 1; ++i) ASSERT_EQ(out[i], kUntouched) << i;
  }
  // Small subsets take nothing from the heap.
  IVector out(101);
  long long requests;
  {
    spatsa_test::HeapRefusal count_only(0);
    EXPECT_EQ(subset_sample(out, 100, 10000000), 0);
    requests = count_only.requests();
  }
  EXPECT_EQ(requests, 0);
}

}  // namespace
