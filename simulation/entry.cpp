// entry.cpp -- spatsa_simulate_sites and spatsa_simulate_conditional: the
// checks of their arguments, the choice between exact and sequential
// draws, and the thread count.  Storage is taken on the calling thread
// (std::vector); a refusal there is caught and reported, never thrown
// across the C boundary.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cstddef>
#include <new>

#include "prediction/kriging.h"
#include "simulation/simulation.h"
#include "spatsa_simulation.h"

namespace spatsa {
namespace simulation {
namespace {

int thread_count(int threads, int tasks) {
  int workers = threads < SPATSA_SIMULATE_MAX_THREADS ? threads
                                                      : SPATSA_SIMULATE_MAX_THREADS;
  return workers < tasks ? workers : tasks;
}

bool usable_request(const double* sites, int ncol, int nsites, int k, int nsim,
                    int threads, const double* out) {
  if (nsites < 1 || k < 1 || nsim < 1 || threads < 1) return false;
  if (sites == nullptr || out == nullptr || ncol < 3) return false;
  return prediction::all_values_finite(
      sites, static_cast<std::size_t>(nsites) * static_cast<std::size_t>(ncol - 1));
}

int sequential(const prediction::Model& model, const double* data, int n,
               int ncol, const Targets& targets, int k, bool response, int nsim,
               std::uint64_t seed, int threads, double* out) {
  Plan plan;
  const int status = make_plan(model, data, n, ncol, targets, k, seed,
                               thread_count(threads, (targets.count - 1) / 128 + 1),
                               plan);
  if (status != SPATSA_SIMULATE_OK) return status;
  draw_sequential(model, plan, response, nsim, seed, thread_count(threads, nsim), out);
  return SPATSA_SIMULATE_OK;
}

}  // namespace
}  // namespace simulation
}  // namespace spatsa

extern "C" int spatsa_simulate_sites(const double* sites, int ncol, int nsites,
                                     const double* beta, double phi,
                                     double sigma2, double tau2, int k,
                                     int response, int nsim,
                                     unsigned long long seed, int threads,
                                     double* out) noexcept {
  using namespace spatsa;
  if (!prediction::usable_model(beta, ncol, phi, sigma2, tau2) ||
      !simulation::usable_request(sites, ncol, nsites, k, nsim, threads, out))
    return SPATSA_SIMULATE_INVALID;
  const prediction::Model model{beta, phi, sigma2, tau2};
  const simulation::Targets targets{sites, nsites};
  try {
    if (k >= nsites)
      return simulation::draw_exact(model, ncol, targets, response != 0, nsim, seed,
                                    simulation::thread_count(threads, nsim), out);
    return simulation::sequential(model, nullptr, 0, ncol, targets, k,
                                  response != 0, nsim, seed, threads, out);
  } catch (...) {  // storage refused on the calling thread
    return SPATSA_SIMULATE_HEAP_REFUSED;
  }
}

extern "C" int spatsa_simulate_conditional(
    const double* data, int ncol, int n, const double* beta, double phi,
    double sigma2, double tau2, const double* sites, int nsites, int k,
    int response, int nsim, unsigned long long seed, int threads,
    double* out) noexcept {
  using namespace spatsa;
  if (!prediction::usable_table_and_model(data, ncol, n, beta, phi, sigma2, tau2) ||
      !simulation::usable_request(sites, ncol, nsites, k, nsim, threads, out))
    return SPATSA_SIMULATE_INVALID;
  // Never more neighbours than there are points to condition on.
  const long long points = static_cast<long long>(n) + nsites;
  const int width = k < points ? k : static_cast<int>(points);
  try {
    return simulation::sequential(prediction::Model{beta, phi, sigma2, tau2},
                                  data, n, ncol,
                                  simulation::Targets{sites, nsites}, width,
                                  response != 0, nsim, seed, threads, out);
  } catch (...) {  // storage refused on the calling thread
    return SPATSA_SIMULATE_HEAP_REFUSED;
  }
}
