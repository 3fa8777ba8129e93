// fuzz_densities.cpp -- the multivariate log densities DLOGGAUSS and
// Dlogwishart, and the univariate ones, at arguments from the hostile mix.
//
// DLOGGAUSS consumes its covariance; Dlogwishart must leave W and S as they
// came in.  With their scratch available, the multivariate densities give
// NaN only through the arithmetic (negative orders give NaN at once).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "spatsa_densities.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::same_bits;
using spatsa_fuzz::Matrix;
using spatsa_fuzz::Vector;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int n = in.integer(-2, 8);
  Matrix sigma(n), w(n), s(n), w_before(n), s_before(n);
  Vector<double> x(n), mu(n);
  for (int i = 1; i <= n; ++i) {
    x[i] = in.value();
    mu[i] = in.value();
    for (int j = 1; j <= n; ++j) {
      sigma[i][j] = in.value();
      w[i][j] = in.value();
      s[i][j] = in.value();
    }
  }
  w_before.copy_from(w);
  s_before.copy_from(s);
  const double df = in.value();

  const double gauss = DLOGGAUSS(x.get(), mu.get(), sigma.get(), n);
  const double wishart = Dlogwishart(w.get(), df, s.get(), n);
  // With no dimension the log densities are 0; an infinite or NaN df
  // still reaches the Wishart result through df * n.
  if (n == 0) {
    FUZZ_CHECK(gauss == 0.0, "n = 0 gives 0.0");
    if (std::isfinite(df)) FUZZ_CHECK(wishart == 0.0, "n = 0 gives 0.0");
  }
  if (n < 0) FUZZ_CHECK(std::isnan(gauss) && std::isnan(wishart), "n < 0 gives NaN");
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      FUZZ_CHECK(same_bits(w[i][j], w_before[i][j]) &&
                     same_bits(s[i][j], s_before[i][j]),
                 "Dlogwishart leaves W and S unchanged");

  const double v = in.value(), y = in.value(), z = in.value();
  (void)dloggamma(v, y, z);
  (void)dloggauss(v, y, z);
  (void)dlogstudent(v, y);
  (void)loggamma(v);
  (void)logpum(in.integer(-3, 2000));
  return 0;
}
