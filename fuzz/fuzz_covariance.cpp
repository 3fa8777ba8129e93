// fuzz_covariance.cpp -- spatsa_covariance_check and spatsa_covariance_values
// on arbitrary models (families, distances and flags inside and outside
// their ranges, any parameter values, fixed flags) and arbitrary pairs of
// sites.
//
// The run fails when
//   - the two entries disagree on whether a model is usable (values may
//     take a model check refuses only for a free nugget of 0);
//   - the reason is not NUL-terminated within its buffer;
//   - a refused call writes a value;
//   - a value of a usable model is not NaN for a pair with a site it
//     cannot place, or is not within [0, sigma2] otherwise;
//   - a value is not symmetric in its two sites, or a site with itself is
//     not sigma2.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "spatsa_covariance.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;

namespace {

constexpr double kGuard = -31415.75;

bool placeable(const spatsa_covariance_model& m, double x, double z) {
  if (!std::isfinite(x) || !std::isfinite(z)) return false;
  return m.distance != SPATSA_DISTANCE_SPHERE || (z >= -90.0 && z <= 90.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  spatsa_covariance_model m{};
  m.family = in.byte() % 16 == 0 ? in.any_int() : in.integer(0, 3);
  m.distance = in.byte() % 16 == 0 ? in.any_int() : in.integer(0, 1);
  m.anisotropic = in.byte() % 16 == 0 ? in.any_int() : in.integer(0, 1);
  const bool plausible = in.flag();
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) {
    m.parameter[j] = plausible ? std::fabs(in.moderate()) : in.value();
    m.fixed[j] = in.flag() ? 1 : 0;
  }
  if (plausible) {  // well inside the limits
    m.parameter[SPATSA_PARAMETER_RANGE] += 1.0 / 64;
    m.parameter[SPATSA_PARAMETER_PARTIAL_SILL] += 1.0 / 64;
    m.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 0.1 + std::fmod(m.parameter[3], 20.0);
    m.parameter[SPATSA_PARAMETER_ANGLE] = std::fmod(m.parameter[4], 180.0);
    m.parameter[SPATSA_PARAMETER_RATIO] += 1.0;
  }
  const int reason_size = in.integer(0, 40);
  std::vector<char> reason(reason_size + 1, 'q');  // one guard byte beyond
  const int checked = spatsa_covariance_check(&m, reason_size ? reason.data() : nullptr,
                                              reason_size);
  FUZZ_CHECK(checked == SPATSA_COVARIANCE_OK || checked == SPATSA_COVARIANCE_INVALID,
             "check returns a status");
  if (reason_size > 0)
    FUZZ_CHECK(std::memchr(reason.data(), '\0', reason_size) != nullptr,
               "the reason is NUL-terminated within its buffer");
  FUZZ_CHECK(reason[reason_size] == 'q', "nothing written beyond the reason's buffer");

  const int count = in.integer(0, 12);
  std::vector<double> a(2 * count), b(2 * count);
  for (double& v : a) v = in.byte() % 8 == 0 ? in.value() : 64 * in.moderate();
  for (double& v : b) v = in.byte() % 8 == 0 ? in.value() : 64 * in.moderate();
  std::vector<double> value(count, kGuard), swapped(count, kGuard), self(count, kGuard);
  const int status = spatsa_covariance_values(&m, a.data(), b.data(), count, value.data());
  const bool free_zero_nugget = m.parameter[SPATSA_PARAMETER_NUGGET] == 0.0 &&
                                !m.fixed[SPATSA_PARAMETER_NUGGET];
  if (checked == SPATSA_COVARIANCE_OK)
    FUZZ_CHECK(status == SPATSA_COVARIANCE_OK, "a checked model gives values");
  else if (status == SPATSA_COVARIANCE_OK)
    FUZZ_CHECK(free_zero_nugget, "values refuse what check refuses, but a free nugget of 0");
  if (status != SPATSA_COVARIANCE_OK) {
    for (double v : value) FUZZ_CHECK(v == kGuard, "a refused call writes nothing");
    return 0;
  }
  FUZZ_CHECK(spatsa_covariance_values(&m, b.data(), a.data(), count, swapped.data()) ==
                     SPATSA_COVARIANCE_OK &&
                 spatsa_covariance_values(&m, a.data(), a.data(), count, self.data()) ==
                     SPATSA_COVARIANCE_OK,
             "the same model again gives values");
  const double sigma2 = m.parameter[SPATSA_PARAMETER_PARTIAL_SILL];
  for (int i = 0; i < count; ++i) {
    const bool usable = placeable(m, a[2 * i], a[2 * i + 1]) && placeable(m, b[2 * i], b[2 * i + 1]);
    if (!usable) {
      FUZZ_CHECK(std::isnan(value[i]), "a site that cannot be placed gives NaN");
      continue;
    }
    FUZZ_CHECK(value[i] >= 0.0 && value[i] <= sigma2, "a covariance within [0, sigma2]");
    FUZZ_CHECK(value[i] == swapped[i], "symmetric in its two sites");
    FUZZ_CHECK(self[i] == sigma2, "a site with itself is sigma2");
  }
  return 0;
}
