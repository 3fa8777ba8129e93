// threads.h -- internal: running the pieces of one prediction call on
// std::thread workers.
//
// run_ranges(count, step, workers, body) calls body(worker, begin, end) for
// the ranges [0, step), [step, 2 step), ... of [0, count), handed out one
// at a time from an atomic counter to up to `workers` threads, the calling
// thread being worker 0: never more than the ranges nor the machine's
// hardware threads (stats/workers.h, by which callers size per-worker
// scratch), so worker < worker_count(workers, ranges).  A thread the system refuses is not started and
// the running ones share its ranges; nothing is thrown.  Which worker runs
// a range must not change what the body computes for it.
#ifndef SPATSA_PREDICTION_THREADS_H
#define SPATSA_PREDICTION_THREADS_H

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "stats/workers.h"

namespace spatsa {
namespace prediction {

template <typename Body>
void run_ranges(long long count, long long step, int workers, const Body& body) {
  workers = worker_count(workers, count > 0 ? (count - 1) / step + 1 : 0);
  std::atomic<long long> next{0};
  auto work = [&](int worker) {
    for (;;) {
      const long long begin = next.fetch_add(1, std::memory_order_relaxed) * step;
      if (begin >= count) return;
      const long long end = begin + step < count ? begin + step : count;
      body(worker, begin, end);
    }
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(workers > 1 ? workers - 1 : 0));
    for (int w = 1; w < workers; ++w) pool.emplace_back(work, w);
  } catch (...) {  // storage or a thread refused: run with those started
  }
  work(0);
  for (std::thread& t : pool) t.join();
}

}  // namespace prediction
}  // namespace spatsa

#endif  // SPATSA_PREDICTION_THREADS_H
