// fuzz_prediction.cpp -- spatsa_predict with small tables (up to 40
// observed sites, occasionally 120), arbitrary values in the tables and
// the parameters, and counts inside and outside the limits.
//
// Every buffer holds exactly what the call may read or write, so any
// access beyond is a sanitizer report.  Beyond that the run fails when
//   - an input is written;
//   - the result is not the documented one: SPATSA_PREDICT_INVALID
//     exactly when an argument is outside the limits (then no output is
//     written), never SPATSA_PREDICT_HEAP_REFUSED at these sizes;
//   - a new site's outputs are not either all NaN or a signal variance in
//     [0, sigma2] with variance = signal variance + tau2; a new site with
//     a non-finite input is not all NaN; on plausible inputs (moderate
//     values, parameters well inside the limits, no coincident observed
//     sites) any NaN at all appears;
//   - another thread count gives other bits;
//   - spatsa_predict_model with the same exponential model, without
//     weights or with weights of 1, gives another status or other bits.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "spatsa_prediction.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"
#include "support/fuzz_kriging.h"

using spatsa_fuzz::CovarianceParameters;
using spatsa_fuzz::finite_all;
using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::KrigingOutputs;
using spatsa_fuzz::or_null;
using spatsa_fuzz::same_bits;

namespace {

constexpr double kGuard = -31415.75;

int count(FuzzInput& in, int lo, int hi) {
  return in.byte() % 8 == 0 ? in.any_int() : in.integer(lo, hi);
}

// A value of the table: moderate with a hostile one now and then, or
// hostile throughout.
double entry(FuzzInput& in, bool hostile) {
  return hostile || in.byte() % 16 == 0 ? in.value() : in.moderate();
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t shape = in.byte();
  const bool many_sites = shape % 8 == 0;
  const int n = (shape / 8) % 16 == 0 ? in.any_int()
                : many_sites         ? in.integer(1, 120)
                                     : in.integer(-1, 40);
  const int ncol = in.byte() % 16 == 0 ? in.any_int() : in.integer(1, 5);
  const int nsites = in.byte() % 16 == 0 ? in.any_int() : in.integer(-1, 20);
  const int k = count(in, -1, 42);
  const int threads = count(in, -1, 4);

  // Parameters: well inside the limits, or anything at all.
  const CovarianceParameters parameters = spatsa_fuzz::read_parameters(in);
  const double phi = parameters.phi, sigma2 = parameters.sigma2, tau2 = parameters.tau2;

  // The buffers hold what the call may read; a call that would read
  // beyond a table that cannot be held here is not made.
  const bool shapes_fit = n >= 1 && n <= 120 && ncol >= 3 && ncol <= 5 &&
                          nsites >= 0 && nsites <= 20;
  const bool refused_early = ncol < 3 || n < 1 || nsites < 0 || k < 1 || threads < 1;
  if (!shapes_fit && !refused_early) return 0;
  const int p = shapes_fit ? ncol - 2 : 0;
  const bool hostile = in.flag();
  std::vector<double> beta(p);
  for (double& b : beta) b = entry(in, hostile);
  std::vector<double> table(shapes_fit ? static_cast<std::size_t>(n) * ncol : 0);
  for (double& v : table) v = entry(in, hostile);
  std::vector<double> sites(shapes_fit ? static_cast<std::size_t>(nsites) * (ncol - 1) : 0);
  for (double& v : sites) v = entry(in, hostile);
  const std::vector<double> beta_before = beta, table_before = table, sites_before = sites;

  KrigingOutputs out(shapes_fit ? nsites : 0, kGuard);
  const int status = spatsa_predict(or_null(table), ncol, n, or_null(beta), phi,
                                    sigma2, tau2, or_null(sites), nsites, k, threads,
                                    or_null(out.mean), or_null(out.variance),
                                    or_null(out.signal));
  FUZZ_CHECK(same_bits(beta, beta_before) && same_bits(table, table_before) &&
                 same_bits(sites, sites_before),
             "inputs unchanged");

  // The model entry with the exponential: the same call.
  const spatsa_covariance_model model = parameters.model(SPATSA_COVARIANCE_EXPONENTIAL);
  std::vector<double> ones(in.flag() && shapes_fit ? n : 0, 1.0);
  KrigingOutputs by_model(shapes_fit ? nsites : 0, kGuard);
  FUZZ_CHECK(spatsa_predict_model(or_null(table), ncol, n, or_null(ones),
                                  or_null(beta), &model, or_null(sites), nsites, k,
                                  threads, or_null(by_model.mean),
                                  or_null(by_model.variance),
                                  or_null(by_model.signal)) == status,
             "the model entry gives the same status");
  FUZZ_CHECK(out.same(by_model), "the model entry with the exponential gives the same bits");

  const bool valid =
      !refused_early && parameters.valid() && finite_all(beta) && finite_all(table);
  if (!valid) {
    FUZZ_CHECK(status == SPATSA_PREDICT_INVALID, "arguments outside the limits are refused");
    FUZZ_CHECK(out.untouched(kGuard), "a refused call writes nothing");
    return 0;
  }
  FUZZ_CHECK(status == SPATSA_PREDICT_OK, "a call within the limits succeeds");

  // Plausible: moderate values everywhere, no two observed sites at one
  // place (the covariance of the sites used is then positive definite).
  bool plausible = parameters.plausible && !hostile;
  for (int i = 0; i < n && plausible; ++i)
    for (int l = 0; l < i && plausible; ++l)
      plausible = table[i] != table[l] || table[i + n] != table[l + n];
  for (double v : table) plausible = plausible && std::fabs(v) <= 256.0;
  for (double v : beta) plausible = plausible && std::fabs(v) <= 256.0;
  // Distinct sites closer than a tiny fraction of the range leave C
  // singular to working precision as well.
  plausible = plausible && spatsa_fuzz::sites_apart(table.data(), table.data() + n, n, parameters);

  for (int j = 0; j < nsites; ++j) {
    bool site_finite = true;
    for (int c = 0; c < ncol - 1; ++c)
      site_finite = site_finite && std::isfinite(sites[static_cast<std::size_t>(c) * nsites + j]);
    const bool all_nan = out.all_nan(j);
    if (!site_finite) {
      FUZZ_CHECK(all_nan, "a new site with a non-finite input is NaN");
      continue;
    }
    // Moderate coordinates and covariates: a covariate near the largest
    // double makes the trend x0'beta overflow, and an infinite mean is then
    // the right answer.
    bool site_moderate = true;
    for (int c = 0; c < ncol - 1; ++c)
      site_moderate = site_moderate &&
                      std::fabs(sites[static_cast<std::size_t>(c) * nsites + j]) <= 256.0;
    if (plausible && site_moderate)
      FUZZ_CHECK(!all_nan && std::isfinite(out.mean[j]), "plausible sites are predicted");
    if (!all_nan) spatsa_fuzz::check_kriged_site(out, j, parameters);
  }

  // Another thread count, the same bits.
  KrigingOutputs again(nsites, kGuard);
  const int other = threads == 1 ? 3 : 1;
  FUZZ_CHECK(spatsa_predict(or_null(table), ncol, n, or_null(beta), phi, sigma2,
                            tau2, or_null(sites), nsites, k, other,
                            or_null(again.mean), or_null(again.variance),
                            or_null(again.signal)) == SPATSA_PREDICT_OK,
             "the same call again succeeds");
  FUZZ_CHECK(out.same(again), "results do not depend on the thread count");
  return 0;
}
