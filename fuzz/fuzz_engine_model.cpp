// fuzz_engine_model.cpp -- spatsa_engine_create_model on small tables with
// arbitrary covariance models (families, anisotropy, fixed slots, values
// inside and outside the limits), weights (none, all 1, arbitrary) and
// settings within their limits.
//
// The run fails when
//   - a refused creation has no status or an unterminated reason;
//   - a fit's width is not p + the free slots the model uses;
//   - the fit run in one piece on one thread and in pieces of three on two
//     threads differ in status, estimate or diagnostics, or (with weights
//     of 1 in the first run and none in the second) weights of 1 give
//     other bits than no weights;
//   - a fit that ends DONE has an estimate that is not finite.
//
// An input's cost is that of its subsamples' covariances times the
// attempts, and a chain whose steps keep being rejected makes up to the
// cap of a thousand restarts; the Matérn's Bessel form costs tens of times
// another family's correlation, so its subsamples are capped at 4 sites
// (the restart cap, the clusters and every other path are still reached).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "spatsa_engine.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::same_bits;

namespace {

constexpr int kMaternMaxSubsample = 4;

struct Outcome {
  int status = 0;
  std::vector<double> estimate, averages, se;
};

Outcome run(spatsa_engine* fit, int width, int chains, int piece, int threads) {
  Outcome o;
  o.status = SPATSA_ENGINE_MORE;
  while (o.status == SPATSA_ENGINE_MORE) o.status = spatsa_engine_run(fit, piece, threads, nullptr, 0);
  o.estimate.assign(width, 0.0);
  o.averages.assign(static_cast<std::size_t>(width) * chains, 0.0);
  o.se.assign(width, 0.0);
  spatsa_engine_estimate(fit, o.estimate.data());
  spatsa_engine_diagnostics(fit, o.averages.data(), o.se.data(), nullptr);
  return o;
}

int free_slots(const spatsa_covariance_model& m) {
  int q = 0;
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) {
    const bool used = j < 3 || (j == 3 && m.family == SPATSA_COVARIANCE_MATERN) ||
                      (j >= 4 && m.anisotropic == 1);
    if (used && !m.fixed[j]) ++q;
  }
  return q;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int ncol = in.integer(3, 4), n = in.integer(2, 20);
  spatsa_engine_settings s{};
  s.scheme = in.integer(0, 1);
  s.m = in.integer(1, std::min(n, 8));
  s.clusters = 1;
  s.cluster_size = s.m;
  s.t0 = in.integer(1, 5);
  s.niter = in.integer(1, 10);
  s.chains = in.integer(1, 3);
  s.seed = in.bits64();

  spatsa_covariance_model m{};
  m.family = in.byte() % 16 == 0 ? in.any_int() : in.integer(0, 3);
  m.distance = in.byte() % 16 == 0 ? in.any_int() : in.integer(0, 1);
  m.anisotropic = in.byte() % 16 == 0 ? in.any_int() : in.integer(0, 1);
  if (m.family == SPATSA_COVARIANCE_MATERN && s.m > kMaternMaxSubsample) {
    s.m = kMaternMaxSubsample;
    s.cluster_size = s.m;
  }
  const bool plausible = in.flag();
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) {
    m.parameter[j] = plausible ? 0.25 + std::fabs(in.moderate()) : in.value();
    m.fixed[j] = in.flag();
  }
  if (plausible) {
    m.parameter[SPATSA_PARAMETER_SMOOTHNESS] = std::fmin(m.parameter[3], 20.0);
    m.parameter[SPATSA_PARAMETER_ANGLE] = std::fmod(m.parameter[4], 180.0);
    m.parameter[SPATSA_PARAMETER_RATIO] += 1.0;
  }
  std::vector<double> table(static_cast<std::size_t>(ncol) * n);
  for (double& v : table) v = in.byte() % 32 == 0 ? in.value() : in.moderate() / 4.0;
  const int weighting = in.integer(0, 2);  // none, all 1, from the input
  std::vector<double> weights(static_cast<std::size_t>(n), 1.0);
  if (weighting == 2)
    for (double& w : weights) w = in.byte() % 16 == 0 ? in.value() : 0.125 + std::fabs(in.moderate());

  int status = 99;
  char reason[SPATSA_ENGINE_REASON_SIZE];
  std::memset(reason, 'x', sizeof reason);
  const double* w = weighting == 0 ? nullptr : weights.data();
  spatsa_engine* fit = spatsa_engine_create_model(table.data(), ncol, n, w, &m, &s, &status,
                                                  reason, sizeof reason);
  FUZZ_CHECK(std::memchr(reason, '\0', sizeof reason) != nullptr, "the reason is terminated");
  if (fit == nullptr) {
    FUZZ_CHECK(status == SPATSA_ENGINE_INVALID || status == SPATSA_ENGINE_HEAP_REFUSED,
               "a refused creation says why");
    FUZZ_CHECK(reason[0] != '\0', "a refused creation has a reason");
    return 0;
  }
  const int width = spatsa_engine_width(fit);
  FUZZ_CHECK(width == ncol - 2 + free_slots(m), "the width is p + the free slots");
  const Outcome whole = run(fit, width, s.chains, 1000, 1);
  spatsa_engine_destroy(fit);
  // Weights of 1 are no weights: the second run, which also checks pieces
  // and threads, goes without them (one run fewer: a chain that reaches the
  // restart cap makes a thousand attempts in each run).
  fit = spatsa_engine_create_model(table.data(), ncol, n, weighting == 1 ? nullptr : w, &m, &s,
                                   &status, nullptr, 0);
  FUZZ_CHECK(fit != nullptr, "the same creation succeeds again, without weights of 1 too");
  const Outcome pieces = run(fit, width, s.chains, 3, 2);
  spatsa_engine_destroy(fit);
  FUZZ_CHECK(whole.status == pieces.status && same_bits(whole.estimate, pieces.estimate) &&
                 same_bits(whole.averages, pieces.averages) && same_bits(whole.se, pieces.se),
             "pieces, threads and weights of 1 do not change the fit");
  if (whole.status == SPATSA_ENGINE_DONE)
    for (double v : whole.estimate) FUZZ_CHECK(std::isfinite(v), "a finished fit's estimate is finite");
  return 0;
}
