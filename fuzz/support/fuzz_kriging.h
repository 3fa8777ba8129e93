// fuzz_kriging.h -- what the targets of the kriging entries (prediction,
// left-out prediction) and of simulation share: the covariance parameters
// they decode and the exponential or Matérn model of them, the three
// output buffers with their guard value, bitwise comparison, and the
// checks every kriged site's outputs must pass.
#ifndef SPATSA_FUZZ_KRIGING_H
#define SPATSA_FUZZ_KRIGING_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "spatsa_covariance.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

namespace spatsa_fuzz {

// Range, partial sill and nugget, well inside the limits (`plausible`) or
// anything at all.
struct CovarianceParameters {
  bool plausible = false;
  double phi = 0.0, sigma2 = 0.0, tau2 = 0.0;

  // Within every entry's limits: phi and sigma2 positive, tau2 at least 0,
  // each and the sill sigma2 + tau2 finite.
  bool valid() const {
    return std::isfinite(phi) && phi > 0.0 && std::isfinite(sigma2) && sigma2 > 0.0 &&
           std::isfinite(tau2) && tau2 >= 0.0 && std::isfinite(sigma2 + tau2);
  }

  // The model of `family` on planar distances with these parameters (the
  // Matérn's smoothness 1.5).
  spatsa_covariance_model model(int family) const {
    spatsa_covariance_model m{};
    m.family = family;
    m.distance = SPATSA_DISTANCE_PLANAR;
    m.parameter[SPATSA_PARAMETER_RANGE] = phi;
    m.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = sigma2;
    m.parameter[SPATSA_PARAMETER_NUGGET] = tau2;
    m.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 1.5;
    return m;
  }
};

// One flag byte (plausible or not), then the three values; a plausible
// nugget is at least `nugget_floor`.
inline CovarianceParameters read_parameters(FuzzInput& in, double nugget_floor = 0.0) {
  CovarianceParameters p;
  p.plausible = in.flag();
  if (p.plausible) {
    p.phi = 1.0 / 64 + std::fabs(in.moderate());
    p.sigma2 = 1.0 / 64 + std::fabs(in.moderate());
    p.tau2 = nugget_floor + std::fabs(in.moderate());
  } else {
    p.phi = in.value();
    p.sigma2 = in.value();
    p.tau2 = in.value();
  }
  return p;
}

inline bool finite_all(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// An empty buffer passed as null, as a host with nothing to pass would.
inline double* or_null(std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

// The mean, variance and signal variance of `count` sites (none for a
// count below 1), each holding `guard` until written.
struct KrigingOutputs {
  std::vector<double> mean, variance, signal;
  KrigingOutputs(int count, double guard)
      : mean(count > 0 ? count : 0, guard),
        variance(count > 0 ? count : 0, guard),
        signal(count > 0 ? count : 0, guard) {}
  bool same(const KrigingOutputs& o) const {
    return same_bits(mean, o.mean) && same_bits(variance, o.variance) &&
           same_bits(signal, o.signal);
  }
  bool untouched(double guard) const {
    for (std::size_t j = 0; j < mean.size(); ++j)
      if (!(mean[j] == guard && variance[j] == guard && signal[j] == guard)) return false;
    return true;
  }
  bool all_nan(std::size_t j) const {
    return std::isnan(mean[j]) && std::isnan(variance[j]) && std::isnan(signal[j]);
  }
};

// Whether the n sites (x[i], z[i]) are apart enough for the covariance
// of any of them to be positive definite in working precision: no two
// closer than 1e-6 phi, unless the nugget exceeds 1e-6 sigma2.
inline bool sites_apart(const double* x, const double* z, int n, const CovarianceParameters& p) {
  if (p.tau2 > 1e-6 * p.sigma2) return true;
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < i; ++l) {
      const double dx = x[i] - x[l], dz = z[i] - z[l];
      if (!(std::sqrt(dx * dx + dz * dz) > 1e-6 * p.phi)) return false;
    }
  return true;
}

// A kriged site's outputs that are not all NaN: the signal variance in
// [0, sigma2] and the variance the signal variance plus the nugget.
inline void check_kriged_site(const KrigingOutputs& out, std::size_t j,
                              const CovarianceParameters& p) {
  FUZZ_CHECK(!std::isnan(out.signal[j]) && out.signal[j] >= 0.0 && out.signal[j] <= p.sigma2,
             "signal variance within [0, sigma2]");
  FUZZ_CHECK(out.variance[j] == out.signal[j] + p.tau2, "variance = signal variance + tau2");
}

}  // namespace spatsa_fuzz

#endif  // SPATSA_FUZZ_KRIGING_H
