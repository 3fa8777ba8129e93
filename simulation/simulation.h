// simulation.h -- internal: the pieces of the simulation entries
// (simulation/entry.cpp): the sequential plan (visit order, neighbour
// sets, weights), shared by every draw of a call, and the two ways of
// drawing (sequentially from a plan, or exactly from a dense factor).
#ifndef SPATSA_SIMULATION_SIMULATION_H
#define SPATSA_SIMULATION_SIMULATION_H

#include <cstdint>
#include <vector>

#include "prediction/kriging.h"

namespace spatsa {
namespace simulation {

// What every draw of a call shares.  Points are numbered 0..n-1 for the
// observed sites (table order) and n + t for the target visited t-th.
struct Plan {
  int observed = 0;  // n
  int targets = 0;
  int k = 0;
  std::vector<int> order;           // order[t]: the target visited t-th
  std::vector<std::uint32_t> neighbour;  // targets * k: point numbers
  std::vector<int> size;            // neighbours of each visit, <= k
  std::vector<int> copy_of;         // a visit at the place of an earlier
                                    // one takes its signal; else -1
  std::vector<double> weight;       // targets * k: C^-1 c0 of each visit
  std::vector<double> deviation;    // conditional standard deviation
  std::vector<double> trend;        // x' beta of each target (its index)
  std::vector<double> residual;     // y - x' beta of each observed site
};

// The targets: count sites in spatsa_predict's new-site layout.
struct Targets {
  const double* table = nullptr;
  int count = 0;
};

// Builds the plan: the visit order (the polish's grid maxmin order, the
// seed breaking ties among coincident places), the neighbour
// sets on the calling thread, the weights on up to `workers` threads.
// observed may be null (n = 0); weights null or n values.  A planar model.  Returns SPATSA_SIMULATE_OK, _SINGULAR or
// _HEAP_REFUSED.  May throw std::bad_alloc (on the calling thread only).
int make_plan(const prediction::Model& model, const double* observed, int n,
              int ncol, const double* weights, const Targets& targets, int k,
              std::uint64_t seed, int workers, Plan& plan);

// Draws r = 0..nsim-1 from the plan, on up to `workers` threads, into
// out[i + r * targets].
void draw_sequential(const prediction::Model& model, const Plan& plan,
                     bool response, int nsim, std::uint64_t seed, int workers,
                     double* out);

// Exact unconditional draws through the Cholesky factor of the targets'
// signal covariance.  Returns SPATSA_SIMULATE_OK or _SINGULAR.  May throw
// std::bad_alloc (on the calling thread only).
int draw_exact(const prediction::Model& model, int ncol, const Targets& targets,
               bool response, int nsim, std::uint64_t seed, int workers,
               double* out);

// The trend of every target, by its index.
std::vector<double> target_trends(const prediction::Model& model, int ncol,
                                  const Targets& targets);

}  // namespace simulation
}  // namespace spatsa

#endif  // SPATSA_SIMULATION_SIMULATION_H
