// fuzz_polish.cpp -- the polish entries of spatsa_polish.h on small tables
// with arbitrary data, models, weights and settings.
//
// Every call returns one of the documented statuses and never crashes or
// trips a sanitizer.  A polish that ends DONE has a finite log-likelihood
// and finite coefficients, the same to the bit on 1 thread in large pieces
// and on 3 threads in small ones; its residuals are finite.
//
// The Matérn's Bessel form costs tens of times another family's
// correlation (more under the sanitizers), and each smoothness a step or a
// halving tries builds the pieces of its own table that the sites'
// distances reach; so its tables are capped at 8 sites and one scoring
// step: the grown corpus replays in a tenth of the time with the same
// coverage, and every path (exact and Vecchia, steps and halvings,
// refusals) is still reached.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spatsa_polish.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;

namespace {

constexpr int kMaternMaxSites = 8, kMaternMaxSteps = 1;

void fail_at(int line) {
  std::fprintf(stderr, "fuzz_polish: check at line %d failed\n", line);
  std::abort();
}
#define check(ok) ((ok) ? (void)0 : fail_at(__LINE__))

bool documented(int status) {
  return status == SPATSA_POLISH_MORE || status == SPATSA_POLISH_DONE ||
         status == SPATSA_POLISH_INVALID || status == SPATSA_POLISH_NOT_POSITIVE ||
         status == SPATSA_POLISH_HEAP_REFUSED || status == SPATSA_POLISH_NOT_READY;
}

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

struct Run {
  int status = SPATSA_POLISH_INVALID;
  spatsa_polish_result result{};
  std::vector<double> beta, working;
};

Run polish(const std::vector<double>& table, int ncol, int n, const double* weights,
           const spatsa_covariance_model& model, const spatsa_polish_settings& settings, int work,
           int threads) {
  Run r;
  int status = -99;
  char reason[SPATSA_POLISH_REASON_SIZE];
  spatsa_polish* h = spatsa_polish_create(table.data(), ncol, n, weights, &model, &settings, &status,
                                          reason, sizeof reason);
  check(documented(status));
  check((h == nullptr) == (status != SPATSA_POLISH_MORE));
  check(std::memchr(reason, '\0', sizeof reason) != nullptr);
  if (h == nullptr) {
    r.status = status;
    return r;
  }
  for (int piece = 0; piece < 100000; ++piece) {
    r.status = spatsa_polish_run(h, work, threads);
    check(documented(r.status) && r.status != SPATSA_POLISH_NOT_READY);
    if (r.status != SPATSA_POLISH_MORE) break;
  }
  check(r.status != SPATSA_POLISH_MORE);
  r.beta.assign(static_cast<std::size_t>(ncol - 2), -7.0);
  r.working.assign(SPATSA_PARAMETER_COUNT, -7.0);
  check(spatsa_polish_describe(h, &r.result, r.beta.data(), nullptr, r.working.data(), nullptr,
                               nullptr) == r.status);
  if (r.status == SPATSA_POLISH_DONE) {
    check(std::isfinite(r.result.log_likelihood));
    for (double b : r.beta) check(std::isfinite(b));
    check(r.result.steps <= settings.max_steps);
    std::vector<double> e(static_cast<std::size_t>(n), -7.0);
    const int s = spatsa_polish_residuals(h, nullptr, threads, e.data());
    check(documented(s));
    if (s == SPATSA_POLISH_DONE)
      for (double v : e) check(std::isfinite(v));
    double ll = 0.0;
    const int l = spatsa_polish_log_likelihood(h, &model, threads, &ll, nullptr);
    check(documented(l));
  }
  spatsa_polish_destroy(h);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int ncol = in.integer(3, 5);
  int n = in.integer(1, 24);
  spatsa_covariance_model model{};
  model.family = in.integer(0, 4);  // 4: unknown
  const bool matern = model.family == SPATSA_COVARIANCE_MATERN;
  if (matern && n > kMaternMaxSites) n = kMaternMaxSites;
  model.distance = in.flag() ? SPATSA_DISTANCE_SPHERE : SPATSA_DISTANCE_PLANAR;
  model.anisotropic = in.flag() ? 1 : 0;
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) model.parameter[j] = in.value();
  const int fixed = in.byte();
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) model.fixed[j] = (fixed >> j) & 1;
  spatsa_polish_settings settings{};
  settings.neighbours = in.count(1, 45);
  settings.max_steps = in.count(0, 2);
  if (matern && settings.max_steps > kMaternMaxSteps) settings.max_steps = kMaternMaxSteps;
  settings.tolerance = in.value();
  settings.exact_max_sites = in.count(0, 50);
  settings.order = in.count(0, 2);
  settings.seed = in.bits64();
  const int work = in.integer(1, 64);
  std::vector<double> table(static_cast<std::size_t>(n) * ncol);
  for (double& v : table) v = in.value();
  std::vector<double> weights;
  if (in.flag()) {
    weights.resize(static_cast<std::size_t>(n));
    for (double& v : weights) v = in.value();
  }
  const double* w = weights.empty() ? nullptr : weights.data();
  const Run one = polish(table, ncol, n, w, model, settings, 1 << 20, 1);
  const Run many = polish(table, ncol, n, w, model, settings, work, 3);
  check(one.status == many.status);
  if (one.status == SPATSA_POLISH_DONE) {
    check(same(one.result.log_likelihood, many.result.log_likelihood));
    check(one.result.steps == many.result.steps);
    for (std::size_t j = 0; j < one.beta.size(); ++j) check(same(one.beta[j], many.beta[j]));
    for (std::size_t j = 0; j < one.working.size(); ++j) check(same(one.working[j], many.working[j]));
  }
  return 0;
}
