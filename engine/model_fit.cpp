// model_fit.cpp -- the parts of a fit under a covariance model: its
// creation (the model's and the weights' checks, the chains), and what the
// entries read of a chain whichever kind the fit runs.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/fit.h"
#include "engine/model_chain.h"

namespace spatsa {

// Gives the engine's entries one way to reach a chain, whether the fit runs ModelChain objects or
// its other chain type; a non-null fit.model selects the former. build_model_chains fills
// fit.model step by step, and release_model undoes whatever part of that was reached. The width is
// the coefficient count plus the model's free working entries, or plus 3 without a model.
int fit_width(const spatsa_engine& fit) {
  return fit.sites.p + (fit.model ? fit.model->covariance.working_size() : 3);
}

// k is 0-based and is not checked here, nor in the accessors below.
int chain_accepted(const spatsa_engine& fit, int k) {
  return fit.model ? fit.model->chain[k].accepted() : fit.chain[k].accepted();
}

int chain_restarts(const spatsa_engine& fit, int k) {
  return fit.model ? fit.model->chain[k].restarts() : fit.chain[k].restarts();
}

bool chain_failed(const spatsa_engine& fit, int k) {
  return fit.model ? fit.model->chain[k].failed() : fit.chain[k].failed();
}

// For a model chain only the first chain_restarts(fit, k) entries have been written.
const int* chain_restart_log(const spatsa_engine& fit, int k) {
  return fit.model ? fit.model->chain[k].restart_log() : fit.chain[k].restart_log();
}

void chain_theta(const spatsa_engine& fit, int k, double* theta) {
  if (fit.model)
    fit.model->chain[k].theta(theta);
  else
    fit.chain[k].theta(theta);
}

std::size_t chain_bytes(const spatsa_engine& fit, int k) {
  return fit.model ? fit.model->chain[k].bytes() : fit.chain[k].bytes();
}

// t0 and niter come from the fit, so each piece continues the same schedule however the run is cut
// into chunks.
bool advance_chain(spatsa_engine& fit, int k, int chunk, double* trace, int trace_rows) {
  if (fit.model) return fit.model->chain[k].advance(fit.t0, fit.niter, chunk, trace, trace_rows);
  return fit.chain[k].advance(fit.t0, fit.niter, chunk, trace, trace_rows);
}

void combine_fit_chains(const spatsa_engine& fit, double* combined, double* chain_average,
                        double* mc_se, double* rhat) {
  const int width = fit_width(fit);
  if (fit.model)
    combine_chains(fit.model->chain, fit.chains, width, combined, chain_average, mc_se, rhat);
  else
    combine_chains(fit.chain, fit.chains, width, combined, chain_average, mc_se, rhat);
}

// Every false return has set status first. What was built by then stays in fit.model, to be given
// back by release_model.
bool build_model_chains(spatsa_engine& fit, const spatsa_covariance_model& described,
                        const double* weights, std::uint64_t seed, FitStatus& status) {
  try {
    // Stored in the fit before any check, so that the later failure returns need no cleanup of
    // their own.
    fit.model = new EngineModel{covariance::Model::from_public(described), {}, nullptr, 0};
  } catch (...) {
    fail(status, SPATSA_ENGINE_HEAP_REFUSED, "storage refused for the model");
    return false;
  }
  EngineModel& model = *fit.model;
  if (!model.covariance.ok()) {
    fail(status, SPATSA_ENGINE_INVALID, "covariance model refused: %s",
         model.covariance.why().c_str());
    return false;
  }
  const SiteStore& sites = fit.sites;
  bool bad_weight = false;
  // Coordinates are read in place: x from column 0 and z from column 1, with a stride of ncol. The
  // index returned is 0-based and negative when no site is at fault; the messages add 1.
  const int bad = covariance::first_unusable_site(model.covariance, sites.rows, sites.rows + 1,
                                                  static_cast<std::size_t>(sites.ncol), sites.n,
                                                  weights, &bad_weight);
  if (bad >= 0) {
    if (bad_weight)
      fail(status, SPATSA_ENGINE_INVALID, "site %d: its weight must be finite and > 0", bad + 1);
    else
      fail(status, SPATSA_ENGINE_INVALID, "site %d: a latitude outside [-90, 90] on the sphere",
           bad + 1);
    return false;
  }
  try {
    // Copied, so the caller's array need not outlive this call. The chains keep a pointer into
    // this vector and a reference to model.covariance, so neither may move once the first chain
    // exists.
    if (weights) model.weights.assign(weights, weights + sites.n);
  } catch (...) {
    fail(status, SPATSA_ENGINE_HEAP_REFUSED, "storage refused for the weights");
    return false;
  }
  // Raw storage, because ModelChain has no default constructor; each chain is then constructed in
  // place.
  model.chain = static_cast<ModelChain*>(
      std::malloc(sizeof(ModelChain) * static_cast<std::size_t>(fit.chains)));
  if (model.chain == nullptr) {
    fail(status, SPATSA_ENGINE_HEAP_REFUSED, "storage refused for %d chains", fit.chains);
    return false;
  }
  const double* w = model.weights.empty() ? nullptr : model.weights.data();
  for (int k = 0; k < fit.chains; ++k) {
    try {
      // All chains share the seed and differ in the stream number k.
      new (&model.chain[k]) ModelChain(sites, fit.index.get(), fit.scheme, model.covariance, w,
                                       seed, static_cast<std::uint64_t>(k));
    } catch (...) {
      fail(status, SPATSA_ENGINE_HEAP_REFUSED,
           "storage refused for the workspace of chain %d (m = %d)", k, fit.scheme.m);
      return false;
    }
    // Counted before the ok() test, so that a chain which was constructed but lacks its drawer's
    // storage is still destroyed by release_model.
    ++model.built;
    // The drawer allocates with malloc, which returns null instead of throwing, so the catch above
    // cannot see that failure.
    if (!model.chain[k].ok()) {
      fail(status, SPATSA_ENGINE_HEAP_REFUSED,
           "storage refused for the workspace of chain %d (m = %d)", k, fit.scheme.m);
      return false;
    }
    model.chain[k].start();
  }
  return true;
}

const covariance::Model* engine_covariance(const spatsa_engine* fit) {
  return fit->model ? &fit->model->covariance : nullptr;
}

// Null both for a fit without a model and for a model given no weights.
const double* engine_weights(const spatsa_engine* fit) {
  return fit->model && !fit->model->weights.empty() ? fit->model->weights.data() : nullptr;
}

// Destroys only the chains counted in built, last first. The array came from malloc and so goes to
// free, which accepts null when the build stopped before allocating it. Clearing fit.model makes a
// second call harmless.
void release_model(spatsa_engine& fit) {
  EngineModel* model = fit.model;
  if (model == nullptr) return;
  for (int k = model->built - 1; k >= 0; --k) model->chain[k].~ModelChain();
  std::free(model->chain);
  delete model;
  fit.model = nullptr;
}

}  // namespace spatsa
