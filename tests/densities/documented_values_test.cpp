// The values this module has always been documented to give, each to the
// digits it is documented with.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "spatsa_densities.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;
using spatsa_test::DVector;

// Log density at the 2 by 2 identity with identity scale, leaving the degrees of freedom as the
// one thing that varies between the two table entries using it.
double wishart_identity(double df) {
  DMatrix w{{1, 0}, {0, 1}}, s{{1, 0}, {0, 1}};
  return Dlogwishart(w, df, s, 2);
}

TEST(DocumentedValues, Table) {
  struct Case {
    const char* what;
    // Wrapping each call in a function lets routines with different signatures share one table.
    std::function<double()> value;
    double expected;
    double tolerance;  // half a unit of the last documented digit; 0 = exact
  };
  // Expected values are what the routines return, approximation error included. diGamma(1) is
  // listed as -0.57776301 although psi(1) is -0.5772157, because the truncated sum falls short by
  // about sqrt(3e-7) = 0.00055.
  const Case cases[] = {
      {"loggamma(1)", [] { return loggamma(1.0); }, -3.41e-11, 0.005e-11},
      {"loggamma(2)", [] { return loggamma(2.0); }, -7.82e-11, 0.005e-11},
      {"loggamma(0.5)", [] { return loggamma(0.5); }, 0.5723649429, 0.5e-10},
      {"loggamma(0.00005)", [] { return loggamma(0.00005); }, 9.9034587, 0.5e-7},
      {"logpum(5)", [] { return logpum(5); }, std::log(120.0), 1e-15},
      {"logpum(0)", [] { return logpum(0); }, 0.0, 0.0},
      {"dloggauss(0, 0, 1)", [] { return dloggauss(0, 0, 1); }, -0.918938533, 0.5e-9},
      {"dloggauss(1, 0, 4)", [] { return dloggauss(1, 0, 4); }, -1.737085713, 0.5e-9},
      {"dlogstudent(1, 1)", [] { return dlogstudent(1, 1); }, -std::log(2.0), 0.0},
      {"DLOGGAUSS((1), (0), (4))",
       [] {
         // In one dimension this must agree with dloggauss(1, 0, 4) above: -0.918939 - ln(4) / 2 -
         // 1 / 8 = -1.737086, so the 4 is a variance.
         DVector x{1}, mu{0};
         DMatrix sigma{{4}};
         return DLOGGAUSS(x, mu, sigma, 1);
       },
       -1.737085713, 0.5e-9},
      {"Dlogwishart(I2, 3, I2)", [] { return wishart_identity(3.0); }, -3.531024246, 0.5e-9},
      {"Dlogwishart(I2, 1, I2)", [] { return wishart_identity(1.0); }, -12.741335760, 0.5e-9},
      {"Dlogwishart((2), 4, (1))",
       [] {
         // With dimension 1 and unit scale the density is chi-square with 4 degrees of freedom: at
         // 2 it is (2 / 4) exp(-1), whose log is -0.693147 - 1.
         DMatrix w{{2}}, s{{1}};
         return Dlogwishart(w, 4.0, s, 1);
       },
       -1.69314718, 0.5e-8},
      {"gammp(1, 1)", [] { return gammp(1, 1); }, 0.6321205, 0.5e-7},
      {"gammp(1, 2)", [] { return gammp(1, 2); }, 0.8646647, 0.5e-7},
      {"gammp(0.5, -1)", [] { return gammp(0.5, -1); }, 0.0, 0.0},
      {"Gaussp(0)", [] { return Gaussp(0); }, 0.5, 0.0},
      {"Gaussp(1.96)", [] { return Gaussp(1.96); }, 0.9750021, 0.5e-7},
      {"Gaussp(-1.96)", [] { return Gaussp(-1.96); }, 0.0249979, 0.5e-7},
      {"diGamma(1)", [] { return diGamma(1); }, -0.57776301, 0.5e-8},
      {"diGamma(2)", [] { return diGamma(2); }, 0.42200989, 0.5e-8},
      {"diGamma(100)", [] { return diGamma(100); }, 4.5946849, 0.5e-7},
  };
  for (const Case& c : cases) {
    // Evaluated once, then compared exactly or within the tolerance.
    const double v = c.value();
    if (c.tolerance == 0.0)
      EXPECT_EQ(v, c.expected) << c.what;
    else
      EXPECT_NEAR(v, c.expected, c.tolerance) << c.what;
  }
}

}  // namespace
