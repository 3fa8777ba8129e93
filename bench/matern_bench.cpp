// matern_bench.cpp -- the cost of a pair's covariance and its derivatives
// (Model::gradient, the polish's and the engine's inner loop) for the
// exponential, the Matérn's closed form at nu = 1.5 and a Bessel form at
// nu = 1.3 with nu estimated (the table, its pieces built inside the
// timed loop: a new model every iteration, as every evaluation of a fit
// makes one), beside the direct forms that the table replaces: the Bessel
// function of the standard library and, when Boost is installed, Boost's
// cyl_bessel_k, each called for the value, the slope and a central
// difference in nu (four calls a pair).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#if __has_include(<boost/math/special_functions/bessel.hpp>)
#include <boost/math/special_functions/bessel.hpp>
#define SPATSA_BENCH_BOOST 1
#endif

#include "bench/bench_support.h"
#include "covariance/correlation.h"
#include "covariance/model.h"

namespace {

namespace cov = spatsa::covariance;

constexpr int kPairs = 1 << 16;
constexpr double kNu = 1.3;

// Pairs of sites at distances of 0.02 to 5 ranges (log-uniform), as a
// neighbour set's pairs are.
struct Pairs {
  std::vector<cov::Point> a, b;
  std::vector<double> u;
};

const Pairs& pairs() {
  static const Pairs made = [] {
    Pairs p;
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> log_u(std::log(0.02), std::log(5.0)), angle(0, 6.283);
    for (int i = 0; i < kPairs; ++i) {
      const double u = std::exp(log_u(gen)), t = angle(gen);
      p.a.push_back(cov::Point{{0.0, 0.0, 0.0}});
      p.b.push_back(cov::Point{{u * std::cos(t), u * std::sin(t), 0.0}});
      p.u.push_back(u);
    }
    return p;
  }();
  return made;
}

spatsa_covariance_model described(int family, double nu, bool nu_free) {
  spatsa_covariance_model s{};
  s.family = family;
  s.distance = SPATSA_DISTANCE_PLANAR;
  s.parameter[SPATSA_PARAMETER_RANGE] = 1.0;
  s.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = 1.0;
  s.parameter[SPATSA_PARAMETER_NUGGET] = 0.2;
  s.parameter[SPATSA_PARAMETER_SMOOTHNESS] = nu;
  s.fixed[SPATSA_PARAMETER_SMOOTHNESS] = nu_free ? 0 : 1;
  return s;
}

void gradient_pairs(benchmark::State& state, const spatsa_covariance_model& s) {
  const Pairs& p = pairs();
  double grad[8];
  for (auto _ : state) {
    const cov::Model m = cov::Model::from_public(s);  // a fresh table each time
    double sum = 0.0;
    for (int i = 0; i < kPairs; ++i) sum += m.gradient(p.a[i], p.b[i], grad) + grad[3];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}

void BM_pair_exponential(benchmark::State& state) {
  gradient_pairs(state, described(SPATSA_COVARIANCE_EXPONENTIAL, 0.5, false));
}
void BM_pair_matern_closed(benchmark::State& state) {
  gradient_pairs(state, described(SPATSA_COVARIANCE_MATERN, 1.5, false));
}
void BM_pair_matern_table(benchmark::State& state) {
  gradient_pairs(state, described(SPATSA_COVARIANCE_MATERN, kNu, true));
}

// The direct forms: rho and u rho' from K_nu and K_(nu-1), d rho / d log nu
// from a central difference of rho (step 1e-4) -- the four calls a pair
// the table replaces.
template <typename BesselK>
void direct_pairs(benchmark::State& state, BesselK bessel_k) {
  const Pairs& p = pairs();
  const double h = 1e-4, below = kNu * std::exp(-h), above = kNu * std::exp(h);
  const double c = cov::matern_constant(kNu), c_below = cov::matern_constant(below),
               c_above = cov::matern_constant(above);
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < kPairs; ++i) {
      const double u = p.u[i];
      const double rho = c * std::pow(u, kNu) * bessel_k(kNu, u);
      const double slope = -c * std::pow(u, kNu + 1) * bessel_k(kNu - 1, u);
      const double d = (c_above * std::pow(u, above) * bessel_k(above, u) -
                        c_below * std::pow(u, below) * bessel_k(below, u)) / (2 * h);
      sum += rho + slope + d;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}

void BM_pair_matern_direct_std(benchmark::State& state) {
  direct_pairs(state, [](double nu, double x) { return cov::bessel_k(nu, x); });
}

BENCHMARK(BM_pair_exponential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pair_matern_closed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pair_matern_table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pair_matern_direct_std)->Unit(benchmark::kMillisecond);

#ifdef SPATSA_BENCH_BOOST
void BM_pair_matern_direct_boost(benchmark::State& state) {
  direct_pairs(state, [](double nu, double x) { return boost::math::cyl_bessel_k(nu, x); });
}
BENCHMARK(BM_pair_matern_direct_boost)->Unit(benchmark::kMillisecond);
#endif

bool register_ratios() {
  using spatsa_bench::add_ratio;
  add_ratio({"matern pair", "nu=1.3", "BM_pair_matern_table", "BM_pair_exponential",
             "table / exponential", "", 0.0, false});
  add_ratio({"matern pair", "nu=1.5", "BM_pair_matern_closed", "BM_pair_exponential",
             "closed form / exponential", "", 0.0, false});
  add_ratio({"matern pair", "nu=1.3", "BM_pair_matern_direct_std", "BM_pair_matern_table",
             "std Bessel / table", "", 0.0, true});
  add_ratio({"matern pair", "nu=1.3", "BM_pair_matern_direct_boost", "BM_pair_matern_table",
             "Boost Bessel / table", "", 0.0, true});
  return true;
}
const bool registered = register_ratios();

}  // namespace
