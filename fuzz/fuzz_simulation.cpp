// fuzz_simulation.cpp -- spatsa_simulate_sites and
// spatsa_simulate_conditional with small tables (up to 30 observed and 30
// new sites), arbitrary values, sites repeated now and then, and counts
// inside and outside the limits.
//
// Every buffer holds exactly what the call may read or write.  Beyond
// sanitizer reports the run fails when
//   - an input is written;
//   - SPATSA_SIMULATE_INVALID is not returned exactly for arguments outside
//     the limits (then nothing is written), or HEAP_REFUSED is returned;
//   - a call within the limits on plausible inputs (moderate values, a
//     nugget, places apart or repeated exactly) is not OK with finite draws;
//   - sites at one place do not share their signal;
//   - another thread count gives other bits, or fewer draws are not the
//     first of more.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "spatsa_simulation.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"
#include "support/fuzz_kriging.h"

using spatsa_fuzz::CovarianceParameters;
using spatsa_fuzz::FuzzInput;

namespace {

constexpr double kGuard = -16180.25;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b, std::size_t count) {
  return count == 0 || std::memcmp(a.data(), b.data(), count * sizeof(double)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const bool conditional = in.flag();
  const int n = conditional ? in.integer(-1, 30) : 0;
  const int nsites = in.integer(-1, 30);
  const int ncol = in.integer(2, 4);
  const int k = in.count(-1, 64);
  const int nsim = in.count(-1, 4);
  const int threads = in.count(-1, 4);
  const bool response = in.flag();
  const unsigned long long seed = in.bits64();
  // A plausible nugget is at least 1/64: the observed sites carry one.
  const CovarianceParameters parameters = spatsa_fuzz::read_parameters(in, 1.0 / 64);
  const bool hostile = in.flag();
  const bool shapes_fit = ncol >= 3 && nsites >= 1 && (!conditional || n >= 1);
  if (!shapes_fit) {
    std::vector<double> out(1, kGuard), one(8, 0.5);
    spatsa_covariance_model model{};
    const int status =
        conditional ? spatsa_simulate_conditional(one.data(), ncol, n, nullptr, one.data(),
                                                  &model, one.data(), nsites, k, 1, 1, seed,
                                                  1, out.data())
                    : spatsa_simulate_sites(one.data(), ncol, nsites, one.data(), &model, k, 1,
                                            1, seed, 1, out.data());
    FUZZ_CHECK(status == SPATSA_SIMULATE_INVALID && out[0] == kGuard,
               "counts outside the limits are refused");
    return 0;
  }
  std::vector<double> beta(ncol - 2), table(static_cast<std::size_t>(n) * ncol),
      sites(static_cast<std::size_t>(nsites) * (ncol - 1));
  for (double& b : beta) b = hostile ? in.value() : in.moderate();
  for (double& v : table) v = hostile ? in.value() : in.moderate();
  for (double& v : sites) v = hostile ? in.value() : in.moderate();
  // Now and then a new site repeats the place of the one before.
  for (int j = 1; j < nsites; ++j)
    if (in.byte() % 4 == 0) {
      sites[j] = sites[j - 1];
      sites[static_cast<std::size_t>(nsites) + j] = sites[static_cast<std::size_t>(nsites) + j - 1];
    }
  const std::vector<double> beta_before = beta, table_before = table, sites_before = sites;
  const spatsa_covariance_model model = parameters.model(SPATSA_COVARIANCE_EXPONENTIAL);

  const std::size_t room = nsim >= 1 && nsim <= 4 ? static_cast<std::size_t>(nsites) * nsim : 0;
  auto call = [&](int draws, int workers, std::vector<double>& out) {
    return conditional
               ? spatsa_simulate_conditional(table.data(), ncol, n, nullptr, beta.data(), &model,
                                             sites.data(), nsites, k, response, draws, seed,
                                             workers, out.data())
               : spatsa_simulate_sites(sites.data(), ncol, nsites, beta.data(), &model, k,
                                       response, draws, seed, workers, out.data());
  };
  if (room == 0) {  // nsim outside 1..4: a call is made only for nsim < 1
    std::vector<double> out(1, kGuard);
    if (nsim < 1)
      FUZZ_CHECK(call(nsim, 1, out) == SPATSA_SIMULATE_INVALID && out[0] == kGuard,
                 "nsim < 1 is refused");
    return 0;
  }
  std::vector<double> out(room, kGuard);
  const int status = call(nsim, threads, out);
  FUZZ_CHECK(same_bits(beta, beta_before, beta.size()) &&
                 same_bits(table, table_before, table.size()) &&
                 same_bits(sites, sites_before, sites.size()),
             "inputs unchanged");
  const bool finite = spatsa_fuzz::finite_all(beta) && spatsa_fuzz::finite_all(table) &&
                      spatsa_fuzz::finite_all(sites);
  if (!(k >= 1 && threads >= 1 && finite && parameters.valid())) {
    FUZZ_CHECK(status == SPATSA_SIMULATE_INVALID, "arguments outside the limits are refused");
    for (double v : out) FUZZ_CHECK(v == kGuard, "a refused call writes nothing");
    return 0;
  }
  FUZZ_CHECK(status != SPATSA_SIMULATE_INVALID && status != SPATSA_SIMULATE_HEAP_REFUSED,
             "a call within the limits is not refused");
  // Plausible: moderate values, the new sites' places apart by a fair
  // share of the range or repeated exactly (observed sites carry a nugget).
  bool plausible = parameters.plausible && !hostile;
  for (int i = 0; i < nsites && plausible; ++i)
    for (int l = 0; l < i && plausible; ++l) {
      const double dx = sites[i] - sites[l];
      const double dz = sites[static_cast<std::size_t>(nsites) + i] -
                        sites[static_cast<std::size_t>(nsites) + l];
      const double d = std::sqrt(dx * dx + dz * dz);
      plausible = d == 0.0 || d > 1e-3 * parameters.phi;
    }
  if (plausible) FUZZ_CHECK(status == SPATSA_SIMULATE_OK, "plausible draws succeed");
  if (status != SPATSA_SIMULATE_OK) return 0;
  if (plausible)
    for (double v : out) FUZZ_CHECK(std::isfinite(v), "plausible draws are finite");
  if (!response)
    for (int j = 1; j < nsites; ++j)
      if (sites[j] == sites[j - 1] &&
          sites[static_cast<std::size_t>(nsites) + j] == sites[static_cast<std::size_t>(nsites) + j - 1])
        for (int r = 0; r < nsim; ++r) {
          const std::size_t at = static_cast<std::size_t>(r) * nsites + j;
          double trend_j = beta[0], trend_l = beta[0];
          for (int c = 0; c < ncol - 3; ++c) {
            trend_j += beta[c + 1] * sites[static_cast<std::size_t>(c + 2) * nsites + j];
            trend_l += beta[c + 1] * sites[static_cast<std::size_t>(c + 2) * nsites + j - 1];
          }
          if (plausible)
            FUZZ_CHECK(std::fabs((out[at] - trend_j) - (out[at - 1] - trend_l)) <=
                           1e-9 * (1.0 + std::fabs(out[at]) + std::fabs(trend_j)),
                       "sites at one place share their signal");
        }
  std::vector<double> again(room, kGuard), fewer(room, kGuard);
  FUZZ_CHECK(call(nsim, threads == 1 ? 3 : 1, again) == SPATSA_SIMULATE_OK &&
                 same_bits(out, again, room),
             "another thread count gives the same bits");
  FUZZ_CHECK(call(1, threads, fewer) == SPATSA_SIMULATE_OK &&
                 same_bits(out, fewer, static_cast<std::size_t>(nsites)),
             "one draw is the first of more");
  return 0;
}
