// parallel_tasks.h -- internal: independent tasks on a few std::threads.
//
// Workers take task numbers 0..count-1 in turn from one counter; what a
// task computes must depend on its number only (results stored by task
// number and combined in order afterwards), so the outcome is the same for
// any number of workers.  A thread that cannot be started is not needed:
// the calling thread is worker 0 and takes whatever is left.
#ifndef SPATSA_UNCERTAINTY_PARALLEL_TASKS_H
#define SPATSA_UNCERTAINTY_PARALLEL_TASKS_H

#include <atomic>
#include <thread>
#include <vector>

#include "stats/workers.h"  // worker_count: how many of them

namespace spatsa {

// Runs task(number, worker) for every number in 0..count-1 on up to
// `workers` workers (worker in 0..workers-1); task must not throw.  A task
// returning false stops the others from taking new numbers.  Returns
// whether every task ran and returned true.
template <class Task>
bool run_tasks(int count, int workers, Task task) {
  workers = worker_count(workers, count);
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto work = [&](int worker) {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const int number = next.fetch_add(1, std::memory_order_relaxed);
      if (number >= count) return;
      if (!task(number, worker)) failed.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<std::size_t>(workers - 1));
    for (int w = 1; w < workers; ++w) threads.emplace_back(work, w);
  } catch (...) {
    // Fewer threads than asked: the ones started and this one share the
    // tasks.
  }
  work(0);
  for (std::thread& thread : threads) thread.join();
  return !failed.load() && next.load() >= count;
}

}  // namespace spatsa

#endif  // SPATSA_UNCERTAINTY_PARALLEL_TASKS_H
