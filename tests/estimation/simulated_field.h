// simulated_field.h -- a Gaussian random field with exponential covariance,
// nugget and linear trend, simulated here (own Cholesky factor, own normal
// deviates from a fixed-seed 64-bit generator) and laid out column by column
// the way a host passes it to KVTc.
#ifndef SPATSA_TESTS_ESTIMATION_SIMULATED_FIELD_H
#define SPATSA_TESTS_ESTIMATION_SIMULATED_FIELD_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace spatsa_test {

struct FieldTruth {
  double phi, sigma2, tau2, beta1, beta2;
};

// Column-major n x 4 table: x, z in [0, side]^2, response, one covariate
// (standard normal).  y = beta1 + beta2 v + w + e, w ~ GP(0, sigma2
// exp(-d / phi)), e ~ N(0, tau2).
inline std::vector<double> simulate_field(int n, double side, const FieldTruth& t,
                                          std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  // Uniform in (0, 1) from the top 53 bits; Box-Muller normals.  Written out
  // so the field does not depend on a library's distribution algorithms.
  auto uniform = [&gen]() { return (static_cast<double>(gen() >> 11) + 0.5) * 0x1.0p-53; };
  auto normal = [&uniform]() {
    return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * M_PI * uniform());
  };
  std::vector<double> x(n), z(n), v(n);
  for (int i = 0; i < n; ++i) {
    x[i] = side * uniform();
    z[i] = side * uniform();
    v[i] = normal();
  }
  // Lower Cholesky factor of the process covariance, row-major, in place.
  std::vector<double> L(static_cast<std::size_t>(n) * n);
  auto at = [&](int i, int j) -> double& { return L[static_cast<std::size_t>(i) * n + j]; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      at(i, j) = t.sigma2 * std::exp(-std::hypot(x[i] - x[j], z[i] - z[j]) / t.phi);
  for (int j = 0; j < n; ++j) {
    double* row_j = &at(j, 0);
    double d = row_j[j];
    for (int k = 0; k < j; ++k) d -= row_j[k] * row_j[k];
    d = std::sqrt(d);
    row_j[j] = d;
    for (int i = j + 1; i < n; ++i) {
      double* row_i = &at(i, 0);
      double s = row_i[j];
      for (int k = 0; k < j; ++k) s -= row_i[k] * row_j[k];
      row_i[j] = s / d;
    }
  }
  std::vector<double> u(n);
  for (double& ui : u) ui = normal();
  std::vector<double> data(static_cast<std::size_t>(n) * 4);
  for (int i = 0; i < n; ++i) {
    double w = 0.0;
    for (int k = 0; k <= i; ++k) w += at(i, k) * u[k];
    data[i] = x[i];
    data[i + n] = z[i];
    data[i + 2 * n] = t.beta1 + t.beta2 * v[i] + w + std::sqrt(t.tau2) * normal();
    data[i + 3 * n] = v[i];
  }
  return data;
}

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_ESTIMATION_SIMULATED_FIELD_H
