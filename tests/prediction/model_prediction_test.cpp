// spatsa_predict_model: the exponential without weights is spatsa_predict
// to the bit; every family, anisotropy and the sphere against a dense
// reference whose covariance is written out here (the Matérn through its
// Bessel form, the chord through the haversine form); weights of 1 equal
// no weights and other weights put tau2 / w_i on the diagonal; results
// free of the thread count; refused arguments and unusable new sites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "prediction/dense_kriging.h"
#include "spatsa_covariance.h"
#include "spatsa_prediction.h"

namespace {

// Runs spatsa_predict_model on seeded random tables and compares the mean, variance and signal
// variance with a long double kriging solve, or bit for bit with a second run. make() builds a
// model and tables() the sites to go with it, planar or on the sphere as on_sphere() says.
// predict() passes both to the module and returns an Out, which goes to same_bits() for exact
// equality or to expect_reference() for a tolerance. The expected covariance comes from
// reference_distance() and reference_covariance(), so an error in the module's own formulas is not
// repeated in the reference.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

struct Case {
  const char* name;
  spatsa_covariance_model model;
};

// The defaults give an isotropic planar model with smoothness 0.5 and ratio 1, so the cases spell
// out just the arguments they change.
spatsa_covariance_model make(int family, double phi, double sigma2, double tau2,
                             double nu = 0.5, int distance = SPATSA_DISTANCE_PLANAR,
                             int anisotropic = 0, double angle = 0, double ratio = 1) {
  spatsa_covariance_model m{};
  m.family = family;
  m.distance = distance;
  m.anisotropic = anisotropic;
  // This order is the index order that the reference functions read: 0 range, 1 sigma2, 2 tau2, 3
  // nu, 4 angle in degrees, 5 ratio. The loop copies SPATSA_PARAMETER_COUNT entries, so a larger
  // count needs a longer p.
  const double p[] = {phi, sigma2, tau2, nu, angle, ratio};
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) m.parameter[j] = p[j];
  return m;
}

bool on_sphere(const spatsa_covariance_model& m) { return m.distance == SPATSA_DISTANCE_SPHERE; }

// The model's distance, written out independently of the module.
long double reference_distance(const spatsa_covariance_model& m, double x1, double z1,
                               double x2, double z2) {
  if (on_sphere(m)) {  // chord 2 R sin(angle / 2), the angle by the haversine
    // On the sphere x is the longitude and z the latitude, both in degrees.
    const long double r = kPi / 180, la1 = z1 * r, la2 = z2 * r;
    const long double s = std::sin((la2 - la1) / 2), t = std::sin((x2 - x1) * r / 2);
    // The root is already sin(angle / 2), so no arcsine is taken. Two points on the equator 180
    // degrees apart have s = 0 and t = 1, which gives the diameter 2 R.
    return 2 * SPATSA_EARTH_RADIUS_KM *
           std::sqrt(s * s + std::cos(la1) * std::cos(la2) * t * t);
  }
  long double dx = x2 - x1, dz = z2 - z1;
  if (m.anisotropic) {
    // Rotates the step into components along and across the direction given by the angle, then
    // multiplies the across part by the ratio. At angle 0 and ratio 3 the step (1, 0) keeps length
    // 1 while (0, 1) counts as 3, so correlation falls faster across.
    const long double a = m.parameter[4] * kPi / 180;
    const long double along = std::cos(a) * dx + std::sin(a) * dz;
    const long double across = -std::sin(a) * dx + std::cos(a) * dz;
    dx = along;
    dz = m.parameter[5] * across;
  }
  return std::sqrt(dx * dx + dz * dz);
}

// Returns sigma2 * rho without a nugget; the caller adds that on the diagonal. Two different sites
// at one place therefore have covariance sigma2.
long double reference_covariance(const spatsa_covariance_model& m, double x1, double z1,
                                 double x2, double z2) {
  const long double u = reference_distance(m, x1, z1, x2, z2) / m.parameter[0];
  long double rho = 1;
  switch (m.family) {
    case SPATSA_COVARIANCE_EXPONENTIAL: rho = std::exp(-u); break;
    case SPATSA_COVARIANCE_GAUSSIAN: rho = std::exp(-u * u); break;
    // The polynomial meets 0 at u = 1 (1 - 1.5 + 0.5) and would leave it again beyond, hence the
    // cut. At u = 0.5 it is 1 - 0.75 + 0.0625 = 0.3125.
    case SPATSA_COVARIANCE_SPHERICAL: rho = u < 1 ? 1 - 1.5L * u + 0.5L * u * u * u : 0; break;
    case SPATSA_COVARIANCE_MATERN: {
      const double nu = m.parameter[3];
      // At u = 0 the Bessel function is infinite and the power is 0, so the product has no value;
      // rho keeps its initial 1, which is the limit. With nu = 0.5 the formula reduces to exp(-u).
      if (u > 0)
        rho = std::pow(2.0L, 1 - nu) / std::tgamma(nu) * std::pow(u, (long double)nu) *
              std::cyl_bessel_k((long double)nu, u);
      break;
    }
  }
  return m.parameter[1] * rho;
}

// Stored column by column: data holds x, z, response and covariate, n values each; sites holds x,
// z and covariate, ns values each. beta is the intercept and the slope.
struct Tables {
  int n, ns, ncol;
  std::vector<double> data, sites, beta;
};

// n observed sites and ns new ones with one covariate; planar in
// [0, 10)^2, or longitudes 10..12 and latitudes 45..47 on the sphere.
Tables tables(int n, int ns, bool sphere, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Tables t{n, ns, 4, std::vector<double>(4 * n), std::vector<double>(3 * ns), {0.5, -1.0}};
  // Both lambdas draw from the one generator, so the order of the calls below decides which draw
  // lands in which column. Reordering them changes the table a seed gives.
  auto x = [&] { return sphere ? 10 + 2 * u(gen) : 10 * u(gen); };
  auto z = [&] { return sphere ? 45 + 2 * u(gen) : 10 * u(gen); };
  for (int i = 0; i < n; ++i) {
    t.data[i] = x();
    t.data[n + i] = z();
    t.data[3 * n + i] = u(gen) - 0.5;
    // The response does not follow beta. That is fine because beta is given, not estimated: module
    // and reference subtract the same trend.
    t.data[2 * n + i] = std::sin(t.data[i]) + std::cos(t.data[n + i]) + 0.2 * u(gen);
  }
  for (int j = 0; j < ns; ++j) {
    t.sites[j] = x();
    t.sites[ns + j] = z();
    t.sites[2 * ns + j] = u(gen) - 0.5;
  }
  return t;
}

struct Out {
  int status;
  std::vector<double> mean, variance, signal;
};

Out predict(const Tables& t, const spatsa_covariance_model& m, const double* weights, int k,
            int threads) {
  // The outputs start at -7, a value no variance can take, so a test can tell whether a refused
  // call wrote to them.
  Out o{0, std::vector<double>(t.ns, -7), std::vector<double>(t.ns, -7),
        std::vector<double>(t.ns, -7)};
  o.status = spatsa_predict_model(t.data.data(), t.ncol, t.n, weights, t.beta.data(), &m,
                                  t.sites.data(), t.ns, k, threads, o.mean.data(),
                                  o.variance.data(), o.signal.data());
  return o;
}

// Compares bytes, which is stricter than ==: 0.0 and -0.0 differ, while NaNs with the same pattern
// match.
bool same_bits(const Out& a, const Out& b) {
  auto eq = [](const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * 8) == 0;
  };
  return a.status == b.status && eq(a.mean, b.mean) && eq(a.variance, b.variance) &&
         eq(a.signal, b.signal);
}

// The reference at new site j from its k nearest observed sites in the
// reference distance (all when k >= n).
void expect_reference(const Tables& t, const spatsa_covariance_model& m, const double* w,
                      int k, const Out& got, const char* what) {
  std::vector<int> use(t.n);
  for (int j = 0; j < t.ns; ++j) {
    // Refilled for each new site, because the sort below leaves the indices in the previous site's
    // order. The sort is stable, so equally distant sites keep their table order.
    for (int i = 0; i < t.n; ++i) use[i] = i;
    const double x0 = t.sites[j], z0 = t.sites[t.ns + j];
    auto d = [&](int i) { return reference_distance(m, x0, z0, t.data[i], t.data[t.n + i]); };
    std::stable_sort(use.begin(), use.end(), [&](int a, int b) { return d(a) < d(b); });
    const int size = std::min(k, t.n);
    const dense_reference::Kriged r = dense_reference::solve(
        size,
        [&](int a, int b) -> long double {
          const int i = use[a], l = use[b];
          // a and b are positions in the sorted list. A weight scales the nugget on the diagonal
          // and nothing else: tau2 = 0.2 with weight 0.25 gives sigma2 + 0.8.
          if (a == b) return m.parameter[1] + m.parameter[2] / (w ? w[i] : 1.0);
          return reference_covariance(m, t.data[i], t.data[t.n + i], t.data[l], t.data[t.n + l]);
        },
        [&](int a) { return reference_covariance(m, x0, z0, t.data[use[a]], t.data[t.n + use[a]]); },
        [&](int a) -> long double {
          const int i = use[a];
          return t.data[2 * t.n + i] - t.beta[0] - t.beta[1] * t.data[3 * t.n + i];
        });
    const double trend = t.beta[0] + t.beta[1] * t.sites[2 * t.ns + j];
    const double signal = static_cast<double>(m.parameter[1] - r.explained);
    // The tolerance grows with the sill: sigma2 = 1 allows 2e-9.
    const double tol = 1e-9 * (1 + m.parameter[1]);
    EXPECT_NEAR(got.mean[j], trend + static_cast<double>(r.kriged), tol) << what << " site " << j;
    EXPECT_NEAR(got.signal[j], signal, tol) << what << " site " << j;
    // The new site has no weight, so its variance adds tau2 undivided even when the observed sites
    // are weighted.
    EXPECT_NEAR(got.variance[j], signal + m.parameter[2], tol) << what << " site " << j;
  }
}

// The ranges are in the units of the distance: kilometres on the sphere, where the 2 degrees of
// latitude span about 222 km. The isotropic spherical case also has a nugget of 0, and its range
// of 4 in a square of side 10 makes many covariances exactly 0.
std::vector<Case> cases() {
  using std::vector;
  return vector<Case>{
      {"exponential", make(SPATSA_COVARIANCE_EXPONENTIAL, 2.0, 1.3, 0.2)},
      {"matern 0.8", make(SPATSA_COVARIANCE_MATERN, 1.5, 1.0, 0.1, 0.8)},
      {"matern 1.5", make(SPATSA_COVARIANCE_MATERN, 1.0, 2.0, 0.3, 1.5)},
      {"matern 2.5", make(SPATSA_COVARIANCE_MATERN, 0.8, 1.0, 0.2, 2.5)},
      {"gaussian", make(SPATSA_COVARIANCE_GAUSSIAN, 1.5, 1.0, 0.1)},
      {"spherical", make(SPATSA_COVARIANCE_SPHERICAL, 4.0, 1.0, 0.0)},
      {"anisotropic matern",
       make(SPATSA_COVARIANCE_MATERN, 3.0, 1.0, 0.2, 1.2, SPATSA_DISTANCE_PLANAR, 1, 35.0, 3.0)},
      {"anisotropic spherical",
       make(SPATSA_COVARIANCE_SPHERICAL, 5.0, 1.0, 0.1, 0.5, SPATSA_DISTANCE_PLANAR, 1, 120.0, 2.0)},
      {"sphere exponential",
       make(SPATSA_COVARIANCE_EXPONENTIAL, 60.0, 1.0, 0.1, 0.5, SPATSA_DISTANCE_SPHERE)},
      {"sphere matern",
       make(SPATSA_COVARIANCE_MATERN, 40.0, 1.0, 0.1, 1.7, SPATSA_DISTANCE_SPHERE)},
  };
}

TEST(PredictModel, ExponentialWithoutWeightsIsSpatsaPredictToTheBit) {
  const Tables t = tables(400, 300, false, 1);
  const spatsa_covariance_model m = make(SPATSA_COVARIANCE_EXPONENTIAL, 2.0, 1.3, 0.2);
  for (int k : {1, 15, 400}) {
    for (int threads : {1, 3}) {
      // These outputs start at 0 and those of predict() at -7, so a row that neither call wrote
      // would show up as a difference.
      Out old{0, std::vector<double>(t.ns), std::vector<double>(t.ns), std::vector<double>(t.ns)};
      old.status = spatsa_predict(t.data.data(), t.ncol, t.n, t.beta.data(), 2.0, 1.3, 0.2,
                                  t.sites.data(), t.ns, k, threads, old.mean.data(),
                                  old.variance.data(), old.signal.data());
      ASSERT_EQ(old.status, SPATSA_PREDICT_OK);
      EXPECT_TRUE(same_bits(predict(t, m, nullptr, k, threads), old)) << "k " << k;
    }
  }
}

TEST(PredictModel, EveryFamilyAgainstTheDenseReference) {
  for (const Case& c : cases()) {
    const Tables t = tables(70, 30, on_sphere(c.model), 2);
    for (int k : {12, 70}) {  // local, and exact kriging
      const Out got = predict(t, c.model, nullptr, k, 2);
      ASSERT_EQ(got.status, SPATSA_PREDICT_OK) << c.name;
      // With k = 12 this also tests the choice of neighbours: the reference ranks sites by the
      // model's own distance, so ranking anisotropic sites by plain distance would use other sites
      // and miss the tolerance.
      expect_reference(t, c.model, nullptr, k, got, c.name);
    }
  }
}

TEST(PredictModel, WeightsOnTheNuggets) {
  for (const Case& c : cases()) {
    const Tables t = tables(60, 20, on_sphere(c.model), 3);
    const std::vector<double> ones(t.n, 1.0);
    std::vector<double> w(t.n);
    // The weights cycle through 0.25, 0.75, ... 3.25 with period 7, lying on both sides of 1.
    for (int i = 0; i < t.n; ++i) w[i] = 0.25 + (i % 7) * 0.5;
    for (int k : {10, 60}) {
      // Division by 1.0 is exact, so equal bits can be asked for here rather than a tolerance.
      EXPECT_TRUE(same_bits(predict(t, c.model, ones.data(), k, 1),
                            predict(t, c.model, nullptr, k, 1)))
          << c.name;
      const Out got = predict(t, c.model, w.data(), k, 1);
      ASSERT_EQ(got.status, SPATSA_PREDICT_OK);
      expect_reference(t, c.model, w.data(), k, got, c.name);
    }
  }
}

TEST(PredictModel, ResultsFreeOfTheThreadCount) {
  for (const Case& c : cases()) {
    // 600 new sites: five takes of 128, on up to four threads.
    const Tables t = tables(700, 600, on_sphere(c.model), 4);
    for (int k : {25, 700}) {
      const Out one = predict(t, c.model, nullptr, k, 1);
      ASSERT_EQ(one.status, SPATSA_PREDICT_OK);
      EXPECT_TRUE(same_bits(one, predict(t, c.model, nullptr, k, 4))) << c.name << " k " << k;
    }
  }
}

// With ratio 1 the transform is a pure rotation, which keeps distances whatever the angle. The
// rotated coordinates round differently, hence a tolerance and not equal bits.
TEST(PredictModel, AnisotropyWithRatioOneIsTheIsotropicModel) {
  const Tables t = tables(300, 200, false, 6);
  const spatsa_covariance_model iso = make(SPATSA_COVARIANCE_MATERN, 2.0, 1.0, 0.2, 1.2);
  for (double angle : {0.0, 37.0, 151.0}) {
    const spatsa_covariance_model ani =
        make(SPATSA_COVARIANCE_MATERN, 2.0, 1.0, 0.2, 1.2, SPATSA_DISTANCE_PLANAR, 1, angle, 1.0);
    for (int k : {20, 300}) {
      const Out a = predict(t, iso, nullptr, k, 2), b = predict(t, ani, nullptr, k, 2);
      ASSERT_EQ(b.status, SPATSA_PREDICT_OK);
      for (int j = 0; j < t.ns; ++j) {
        EXPECT_NEAR(b.mean[j], a.mean[j], 1e-10) << angle << " " << k;
        EXPECT_NEAR(b.variance[j], a.variance[j], 1e-10) << angle << " " << k;
      }
    }
  }
}

TEST(PredictModel, RefusedArgumentsAndUnusableNewSites) {
  Tables t = tables(30, 4, true, 5);
  const spatsa_covariance_model m =
      make(SPATSA_COVARIANCE_EXPONENTIAL, 60.0, 1.0, 0.1, 0.5, SPATSA_DISTANCE_SPHERE);
  auto untouched = [](const Out& o) { return o.mean[0] == -7 && o.variance[3] == -7; };
  Out o{0, std::vector<double>(4, -7), std::vector<double>(4, -7), std::vector<double>(4, -7)};
  // Called directly because predict() takes the model by reference and cannot pass a null one.
  o.status = spatsa_predict_model(t.data.data(), t.ncol, t.n, nullptr, t.beta.data(), nullptr,
                                  t.sites.data(), t.ns, 5, 1, o.mean.data(), o.variance.data(),
                                  o.signal.data());
  EXPECT_EQ(o.status, SPATSA_PREDICT_INVALID);
  EXPECT_TRUE(untouched(o));
  spatsa_covariance_model bad = m;
  bad.parameter[SPATSA_PARAMETER_RANGE] = -1;
  EXPECT_EQ(predict(t, bad, nullptr, 5, 1).status, SPATSA_PREDICT_INVALID);
  bad = m;
  // The angle is 0 and the ratio 1, which would change no distance; the flag alone is enough for
  // the refusal.
  bad.anisotropic = 1;  // not on the sphere
  EXPECT_EQ(predict(t, bad, nullptr, 5, 1).status, SPATSA_PREDICT_INVALID);
  // One bad weight refuses the whole call, although k = 5 uses few of the 30 observed sites at any
  // new site.
  for (double weight : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    std::vector<double> w(t.n, 1.0);
    w[7] = weight;
    const Out r = predict(t, m, w.data(), 5, 1);
    EXPECT_EQ(r.status, SPATSA_PREDICT_INVALID) << weight;
    EXPECT_TRUE(untouched(r));
  }
  // A free nugget of 0 is fine here: nothing is estimated.
  spatsa_covariance_model no_nugget = m;
  no_nugget.parameter[SPATSA_PARAMETER_NUGGET] = 0;
  EXPECT_EQ(predict(t, no_nugget, nullptr, 5, 1).status, SPATSA_PREDICT_OK);
  // A new site beyond the pole gets NaN, the others their values.
  t.sites[t.ns + 2] = 95.0;
  const Out r = predict(t, m, nullptr, 5, 1);
  ASSERT_EQ(r.status, SPATSA_PREDICT_OK);
  // Index ns + 2 is the latitude of new site 2, so row 2 is the one that turns NaN while the
  // status stays OK.
  EXPECT_TRUE(std::isnan(r.mean[2]) && std::isnan(r.variance[2]) && std::isnan(r.signal[2]));
  EXPECT_TRUE(std::isfinite(r.mean[1]) && std::isfinite(r.mean[3]));
  // An observed site beyond the pole is refused.
  t.data[t.n + 4] = -90.5;
  // Index n + 4 is the latitude of observed site 4. The new site at 95 is still in the table but
  // was accepted above, so the refusal comes from the observed one. This check is last because it
  // leaves the table unusable.
  EXPECT_EQ(predict(t, m, nullptr, 5, 1).status, SPATSA_PREDICT_INVALID);
}

}  // namespace
