// run.cpp -- one piece of a fit: every chain advances on its own stream,
// the chains handed out to std::threads one at a time.  A chain's results
// depend only on its stream and its own state, never on the thread that
// runs it, so any number of threads gives the same fit.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/fit.h"
#include "stats/workers.h"

namespace spatsa {

void run_chains(spatsa_engine& fit, int chunk, int threads, double* trace,
                int trace_rows) {
  const int count = fit.chains;
  const std::size_t block =
      static_cast<std::size_t>(trace_rows) * static_cast<std::size_t>(fit_width(fit));
  std::atomic<int> next{0};
  auto work = [&]() noexcept {
    for (;;) {
      const int k = next.fetch_add(1);
      if (k >= count) return;
      double* const rows = trace != nullptr ? trace + static_cast<std::size_t>(k) * block : nullptr;
      advance_chain(fit, k, chunk, rows, trace_rows);
    }
  };

  // Helpers beside the calling thread, no more than the chains and the
  // machine's hardware threads; a thread the system refuses is simply not
  // there (the others take its chains).
  const int helpers = worker_count(threads, count) - 1;
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(helpers > 0 ? helpers : 0));
    for (int t = 0; t < helpers; ++t) pool.emplace_back(work);
  } catch (...) {
  }
  work();
  for (std::thread& helper : pool) helper.join();
}

}  // namespace spatsa

extern "C" int spatsa_engine_run(spatsa_engine* fit, int chunk, int threads,
                                 double* trace, int trace_rows) noexcept {
  using namespace spatsa;
  if (fit == nullptr) return SPATSA_ENGINE_INVALID;
  // One run of a fit at a time: a run while another thread's is in
  // progress is refused, touching nothing (not even the reason).
  if (fit->running.exchange(true, std::memory_order_acquire)) return SPATSA_ENGINE_BUSY;
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false, std::memory_order_release); }
  } release{fit->running};
  FitStatus& status = fit->status;
  if (status.code != SPATSA_ENGINE_MORE) return status.code;

  int accepted = fit->niter;
  for (int k = 0; k < fit->chains; ++k) accepted = std::min(accepted, chain_accepted(*fit, k));
  const int remaining = fit->niter - accepted;
  const char* refusal = nullptr;
  if (chunk < 1)
    refusal = "chunk must be >= 1";
  else if (threads < 1)
    refusal = "threads must be >= 1";
  else if (trace_rows < 0)
    refusal = "trace_rows must be >= 0";
  else if (trace_rows > 0 && trace == nullptr)
    refusal = "trace_rows > 0 but no trace buffer given";
  else if (trace_rows > 0 && trace_rows < std::min(chunk, remaining))
    refusal = "trace_rows is below the iterations this piece accepts";
  if (refusal != nullptr) {
    std::snprintf(status.reason, sizeof status.reason, "%s", refusal);
    return SPATSA_ENGINE_INVALID;
  }
  status.reason[0] = '\0';

  try {
    run_chains(*fit, chunk, threads, trace, trace_rows);
  } catch (...) {  // nothing in a piece throws; kept so that nothing crosses
    fail(status, SPATSA_ENGINE_HEAP_REFUSED, "a piece failed unexpectedly");
    return status.code;
  }

  bool done = true;
  for (int k = 0; k < fit->chains; ++k) {
    if (chain_failed(*fit, k)) {
      fail(status, SPATSA_ENGINE_RESTART_CAP,
           "chain %d reached the cap of %d restarts at iteration %d after %d "
           "accepted iterations: its steps kept being rejected (rescale the "
           "data, or choose a smaller t0 or m)",
           k, kMaxRejectedAttempts, chain_restart_log(*fit, k)[kMaxRejectedAttempts - 1],
           chain_accepted(*fit, k));
      return status.code;
    }
    if (chain_accepted(*fit, k) < fit->niter) done = false;
  }
  status.code = done ? SPATSA_ENGINE_DONE : SPATSA_ENGINE_MORE;
  return status.code;
}
