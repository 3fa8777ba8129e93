// How many threads an entry starts: worker_count caps a request at the
// pieces of work and the machine's hardware threads, at least one; both
// thread runners (run_ranges of prediction, cross-validation and
// simulation; run_tasks of the likelihoods, standard errors and polish)
// keep to it, whatever they are asked, and still cover every piece once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "prediction/threads.h"
#include "stats/workers.h"
#include "uncertainty/parallel_tasks.h"

namespace {

int hardware() {
  const unsigned h = std::thread::hardware_concurrency();
  return h > 0 ? static_cast<int>(h) : 1 << 30;
}

TEST(WorkerCount, CappedAtTheWorkAndTheMachineAtLeastOne) {
  const int h = hardware();
  const struct {
    int requested;
    long long tasks;
    int expected;
  } cases[] = {
      {1, 100, 1},
      {0, 100, 1},
      {-3, 100, 1},
      {4, 2, std::min(2, h)},
      {4, 0, 1},
      {4, -1, 1},
      {2, 1LL << 40, std::min(2, h)},
      {1 << 20, 1LL << 40, std::min(1 << 20, h)},
      {1 << 20, 3, std::min(3, h)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(spatsa::worker_count(c.requested, c.tasks), c.expected)
        << c.requested << " asked, " << c.tasks << " tasks";
  if (std::thread::hardware_concurrency() > 0) {
    EXPECT_EQ(spatsa::worker_count(h + 5, 1LL << 40), h);
    EXPECT_LE(spatsa::worker_count(256, 1000), h);
  }
}

// Which workers ran pieces, and how often each piece ran.
struct Seen {
  std::mutex lock;
  std::vector<int> workers;
  std::vector<std::atomic<int>> runs;
  explicit Seen(int pieces) : runs(static_cast<std::size_t>(pieces)) {}
  void ran(int worker, long long piece) {
    runs[static_cast<std::size_t>(piece)].fetch_add(1);
    std::lock_guard<std::mutex> hold(lock);
    workers.push_back(worker);
  }
};

TEST(WorkerCount, BothRunnersKeepToItWhateverTheyAreAsked) {
  for (const int asked : {1, 3, 64, 4096}) {
    for (const int pieces : {1, 5, 40}) {
      const int allowed = spatsa::worker_count(asked, pieces);
      Seen ranges(pieces);
      // Ranges of 2 sites over 2 * pieces - 1 sites: `pieces` ranges.
      spatsa::prediction::run_ranges(2LL * pieces - 1, 2, asked,
                                     [&](int worker, long long begin, long long end) {
                                       EXPECT_EQ(end - begin, begin / 2 == pieces - 1 ? 1 : 2);
                                       ranges.ran(worker, begin / 2);
                                     });
      Seen tasks(pieces);
      EXPECT_TRUE(spatsa::run_tasks(pieces, asked, [&](int number, int worker) {
        tasks.ran(worker, number);
        return true;
      }));
      for (Seen* seen : {&ranges, &tasks}) {
        for (const int w : seen->workers) {
          EXPECT_GE(w, 0);
          EXPECT_LT(w, allowed) << asked << " asked, " << pieces << " pieces";
        }
        for (int q = 0; q < pieces; ++q) EXPECT_EQ(seen->runs[q].load(), 1) << q;
      }
    }
  }
}

}  // namespace
