// The element-by-element kernels of the estimation's pair loop, for every
// kernel set, against the scalar formulas byte for byte: lengths across the
// vector widths' tails, and inputs that include zeros of both signs,
// subnormals, huge values, infinities and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "linalg/ordered_kernels.h"

namespace {

// Comparing bytes tells 0.0 from -0.0, which == would not. NaNs are matched first because their
// sign and payload bits may differ.
bool same(double x, double y) {
  if (std::isnan(x) && std::isnan(y)) return true;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// The AVX2 set is optional: a null pointer leaves only the baseline to test.
std::vector<const spatsa::OrderedKernels*> kernel_sets() {
  std::vector<const spatsa::OrderedKernels*> sets{&spatsa::baseline_kernels()};
  if (spatsa::avx2_kernels() != nullptr) sets.push_back(spatsa::avx2_kernels());
  return sets;
}

std::vector<double> values(int count, unsigned seed) {
  const double specials[] = {0.0, -0.0, 4.9e-324, 1e-310, 1e300, -1e300,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), 3.0};
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> unit(-50.0, 50.0);
  std::vector<double> v(count);
  // About one element in seven is a special value. The modulus 10 is the length of the specials
  // table and must change with it.
  for (int i = 0; i < count; ++i) v[i] = (engine() % 7 == 0) ? specials[engine() % 10] : unit(engine);
  return v;
}

TEST(ElementwiseKernels, DistancesAndCovariancesAreTheScalarFormulas) {
  const double phis[] = {3.0, 1e-300, 0.7};
  for (const spatsa::OrderedKernels* k : kernel_sets()) {
    // Starts at zero, so the kernels must also accept an empty range.
    for (int count = 0; count <= 37; ++count) {
      for (double phi : phis) {
        SCOPED_TRACE(testing::Message() << k->name << " count " << count << " phi " << phi);
        // The seeds run over 1..38 for x and 100..137 for z, so the two coordinates never share a
        // stream.
        const std::vector<double> x = values(count, 1u + count), z = values(count, 100u + count);
        const double x0 = 2.5, z0 = -1.25;
        std::vector<double> d(count), scaled(count);
        k->distances(count, x0, z0, x.data(), z.data(), phi, d.data(), scaled.data());
        std::vector<double> r(count), c(count);
        for (int i = 0; i < count; ++i) {
          const double dx = x0 - x[i], dz = z0 - z[i];
          // The plain formula is intended, not std::hypot: a coordinate of 1e300 overflows when
          // squared and gives infinity, and the kernel must do the same.
          const double expected = std::sqrt(dx * dx + dz * dz);
          ASSERT_TRUE(same(d[i], expected)) << i;
          ASSERT_TRUE(same(scaled[i], expected / phi)) << i;
          r[i] = std::exp(-scaled[i]);
        }
        // The next kernel reads scaled and overwrites it, so the check needs a copy of the input.
        const std::vector<double> before = scaled;
        const double sigma2 = 1.75;
        k->covariances(count, r.data(), sigma2, phi, c.data(), scaled.data());
        for (int i = 0; i < count; ++i) {
          ASSERT_TRUE(same(c[i], r[i] * sigma2)) << i;
          // The product comes before the division. An infinite scaled distance has r = 0, so the
          // product is already NaN.
          ASSERT_TRUE(same(scaled[i], (before[i] * r[i]) / phi)) << i;
        }
      }
    }
  }
}

}  // namespace
