// The Matérn's table against a long-double evaluation of the Bessel form
// (value, slope u rho'(u), derivative in log nu) across every tabulated
// octave, at the ends of pieces and octaves, for the smoothness values
// where the pieces per octave change and near the integers (where K_nu's
// series changes form); the direct forms outside the table and at the
// closed forms; and the same values whichever threads build the pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "covariance/correlation.h"
#include "covariance/matern_table.h"

namespace {

namespace cov = spatsa::covariance;
using cov::Family;
using cov::MaternTable;

long double constant_ld(long double nu) {
  return std::exp((1.0L - nu) * std::log(2.0L) - std::lgamma(nu));
}

// c u^nu K_nu(u) in long double.
long double rho_ld(long double nu, long double u) {
  return constant_ld(nu) * std::pow(u, nu) * std::cyl_bessel_k(nu, u);
}

// u rho'(u) = -c u^(nu + 1) K_(nu - 1)(u).
long double slope_ld(long double nu, long double u) {
  return -constant_ld(nu) * std::pow(u, nu + 1) * std::cyl_bessel_k(std::fabs(nu - 1), u);
}

// d rho / d log nu, a sixth-order difference in long double (truncation
// near 1e-14 of the derivative's scale up to u = 64, rounding near 1e-15).
long double smoothness_ld(long double nu, long double u) {
  const long double h = 1e-3L;
  auto at = [&](long double s) { return rho_ld(nu * std::exp(s), u); };
  return (45 * (at(h) - at(-h)) - 9 * (at(2 * h) - at(-2 * h)) + (at(3 * h) - at(-3 * h))) /
         (60 * h);
}

// Distances across every octave: the ends of each octave and of some
// pieces, and points inside.
std::vector<double> distances() {
  std::vector<double> u;
  for (int e = cov::kLowestOctave; e < cov::kHighestOctave; ++e) {
    const double base = std::ldexp(1.0, e);
    u.push_back(base);
    u.push_back(std::nextafter(2 * base, 0.0));
    for (double f : {0.125, 0.3, 0.5, 0.77, 0.9375}) u.push_back(base * (1 + f));
  }
  return u;
}

struct Worst {
  double value = 0, slope = 0, smoothness = 0, far_smoothness = 0;
  double direct_value = 0, direct_slope = 0;  // of the direct forms
};

Worst worst_errors(double nu) {
  const auto table = MaternTable::create(nu);
  EXPECT_NE(table, nullptr);
  Worst w;
  for (double u : distances()) {
    double slope, smooth;
    const double rho = table->correlation_with_derivatives(u, &slope, &smooth);
    const long double r = rho_ld(nu, u), s = slope_ld(nu, u), d = smoothness_ld(nu, u);
    // Relative to the value itself, to the slope where it is not a
    // rounding of 0, and the smoothness derivative to the larger of rho
    // and itself (it changes sign, passing through 0; near u = 0 it is a
    // rounding of 0 beside rho = 1).
    auto relative = [](double x, long double ref, long double scale) {
      return static_cast<double>(std::fabs((x - ref) / scale));
    };
    const long double slope_scale = std::fabs(s) + 1e-15L * r;
    w.value = std::fmax(w.value, relative(rho, r, r));
    w.slope = std::fmax(w.slope, relative(slope, s, slope_scale));
    double direct_slope;
    const double direct = cov::correlation_with_slope(Family::kMatern, nu, cov::matern_constant(nu),
                                                      u, &direct_slope);
    w.direct_value = std::fmax(w.direct_value, relative(direct, r, r));
    w.direct_slope = std::fmax(w.direct_slope, relative(direct_slope, s, slope_scale));
    const double smooth_error =
        static_cast<double>(std::fabs((smooth - d) / std::fmax(r, std::fabs(d))));
    double& worst_smooth = u < 64 ? w.smoothness : w.far_smoothness;
    worst_smooth = std::fmax(worst_smooth, smooth_error);
    EXPECT_EQ(table->correlation(u), rho) << "nu " << nu << " u " << u;
    double slope_only;
    EXPECT_EQ(table->correlation_with_slope(u, &slope_only), rho);
    EXPECT_EQ(slope_only, slope);
  }
  return w;
}

// Whether long double carries more digits than double here (valgrind's
// emulation of the x87 unit rounds it to double, which leaves the
// reference no better than what it checks).
bool extended_precision() {
  volatile long double one = 1.0L, tiny = LDBL_EPSILON;
  return one + tiny != one && LDBL_EPSILON < DBL_EPSILON;
}

TEST(MaternTable, AgainstTheBesselFormInLongDouble) {
  if (!extended_precision()) GTEST_SKIP() << "long double has no more digits than double here";
  // nu = 10, 16, 25 end the ranges of 8, 16 and 32 pieces per octave;
  // within 0.001 of 1 the direct form itself loses digits (K_(nu - 1) of
  // an order near 0): the table must add nothing to its error.
  for (double nu : {0.05, 0.3, 0.7, 0.999, 1.001, 1.2, 2.0, 3.7, 10.0, 10.5, 16.0, 16.5, 25.0}) {
    const Worst w = worst_errors(nu);
    EXPECT_LT(w.value, std::fmax(1e-13, 1.5 * w.direct_value)) << "nu " << nu;
    EXPECT_LT(w.slope, std::fmax(1e-13, 1.5 * w.direct_slope)) << "nu " << nu;
    EXPECT_LT(w.smoothness, 2e-9) << "nu " << nu;
    EXPECT_LT(w.far_smoothness, 1e-5) << "nu " << nu;
    std::printf("nu %6.3f  value %.1e (direct %.1e)  slope %.1e (direct %.1e)  smoothness %.1e, beyond u = 64 %.1e\n",
                nu, w.value, w.direct_value, w.slope, w.direct_slope, w.smoothness,
                w.far_smoothness);
  }
}

TEST(MaternTable, DirectFormsOutsideTheOctavesAndAtTheClosedForms) {
  const double nu = 0.8;
  const auto table = MaternTable::create(nu);
  ASSERT_NE(table, nullptr);
  const double c = cov::matern_constant(nu);
  const auto stencil = cov::matern_smoothness_stencil(nu, cov::kSmoothnessStencilStep);
  for (double u : {0.0, 1e-300, 1e-7, std::nextafter(std::ldexp(1.0, cov::kLowestOctave), 0.0),
                   512.0, 600.0, 2e4}) {
    double slope, smooth, direct_slope;
    const double rho = table->correlation_with_derivatives(u, &slope, &smooth);
    EXPECT_EQ(rho, cov::correlation_with_slope(Family::kMatern, nu, c, u, &direct_slope)) << u;
    EXPECT_EQ(slope, direct_slope) << u;
    EXPECT_EQ(smooth, cov::matern_smoothness_derivative(stencil, u)) << u;
  }
  double slope, smooth;
  EXPECT_EQ(table->correlation_with_derivatives(0.0, &slope, &smooth), 1.0);
  EXPECT_EQ(slope, 0.0);
  EXPECT_EQ(smooth, 0.0);
  // A closed form keeps its own value and slope; only the derivative in
  // nu (which the closed form lacks) comes from the table.
  const auto closed = MaternTable::create(1.5);
  ASSERT_NE(closed, nullptr);
  for (double u : {0.01, 0.7, 3.0, 40.0}) {
    double direct_slope;
    EXPECT_EQ(closed->correlation_with_derivatives(u, &slope, &smooth),
              cov::correlation_with_slope(Family::kMatern, 1.5, cov::matern_constant(1.5), u,
                                          &direct_slope));
    EXPECT_EQ(slope, direct_slope);
    EXPECT_NEAR(smooth, static_cast<double>(smoothness_ld(1.5L, u)), 1e-10) << u;
  }
}

TEST(MaternTable, SameValuesWhicheverThreadsBuildThePieces) {
  // Distances spread over the octaves, in a different order for every
  // thread, so that the threads race to build the same pieces.
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> log_u(-14.0, 6.0);
  std::vector<double> u(4000);
  for (double& x : u) x = std::exp(log_u(gen));
  const double nu = 1.37;
  std::vector<double> alone(3 * u.size());
  {
    const auto table = MaternTable::create(nu);
    for (std::size_t i = 0; i < u.size(); ++i)
      alone[3 * i] = table->correlation_with_derivatives(u[i], &alone[3 * i + 1], &alone[3 * i + 2]);
  }
  const auto shared = MaternTable::create(nu);
  const int threads = 4;
  std::vector<std::vector<double>> seen(threads, std::vector<double>(3 * u.size()));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      std::vector<std::size_t> order(u.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937_64(100 + t));
      for (std::size_t i : order)
        seen[t][3 * i] = shared->correlation_with_derivatives(u[i], &seen[t][3 * i + 1],
                                                              &seen[t][3 * i + 2]);
    });
  for (auto& th : pool) th.join();
  for (int t = 0; t < threads; ++t)
    for (std::size_t i = 0; i < alone.size(); ++i)
      ASSERT_EQ(seen[t][i], alone[i]) << "thread " << t << " entry " << i;
}

}  // namespace
