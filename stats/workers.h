// workers.h -- internal: how many threads an entry starts.
//
// One rule for every entry that runs its work on std::threads (the
// engine's chains, prediction, cross-validation, simulation, the
// likelihoods and standard errors, the polish): never more workers than
// the pieces of work, nor than the machine's hardware threads (more would
// only take scratch memory and switch), at least one.  What a piece
// computes never depends on the worker that runs it, so results do not
// depend on this count either.
#ifndef SPATSA_STATS_WORKERS_H
#define SPATSA_STATS_WORKERS_H

#include <thread>

namespace spatsa {

// The workers worth starting for `tasks` pieces when `requested` are asked
// (a request below 1 counts as 1).  Every threaded entry sizes its
// per-worker scratch by this count, so the storage follows the work, not
// the request.
inline int worker_count(int requested, long long tasks) {
  long long workers = requested < 1 ? 1 : requested;
  if (tasks < workers) workers = tasks < 1 ? 1 : tasks;
  const unsigned hardware = std::thread::hardware_concurrency();
  if (hardware > 0 && workers > static_cast<long long>(hardware))
    workers = static_cast<long long>(hardware);
  return static_cast<int>(workers);
}

}  // namespace spatsa

#endif  // SPATSA_STATS_WORKERS_H
