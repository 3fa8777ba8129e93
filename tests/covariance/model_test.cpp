// covariance::Model: the checks of a public model (table of refusals), the
// working vector with fixed slots, every derivative against a central
// difference on the working scale, anisotropy (ratio 1 is isotropic, phi
// is the major axis's range, canonical() keeps the covariance), chordal
// distances against hand computations, positive definiteness of every
// family on random site sets, and the block helpers with weights.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "covariance/model.h"
#include "linalg/dense_cholesky.h"
#include "spatsa_covariance.h"

namespace {

using spatsa::covariance::Model;
using spatsa::covariance::Point;
using spatsa::covariance::Purpose;
namespace cov = spatsa::covariance;

constexpr double kPi = 3.14159265358979323846;
constexpr double kR = SPATSA_EARTH_RADIUS_KM;

// Builds a planar, isotropic model with every slot free, since the empty braces zero the flags.
// Smoothness, angle and ratio are filled in for every family, so a caller only has to switch the
// family or the anisotropic flag to bring them into use.
spatsa_covariance_model described(int family, double phi = 2.0, double sigma2 = 1.5,
                             double tau2 = 0.3) {
  spatsa_covariance_model s{};
  s.family = family;
  s.distance = SPATSA_DISTANCE_PLANAR;
  s.parameter[SPATSA_PARAMETER_RANGE] = phi;
  s.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = sigma2;
  s.parameter[SPATSA_PARAMETER_NUGGET] = tau2;
  s.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 1.3;
  s.parameter[SPATSA_PARAMETER_ANGLE] = 30.0;
  s.parameter[SPATSA_PARAMETER_RATIO] = 2.5;
  return s;
}

// Switches on the 30 degree angle and the ratio of 2.5 that described() has already stored.
spatsa_covariance_model anisotropic(int family) {
  spatsa_covariance_model s = described(family);
  s.anisotropic = 1;
  return s;
}

// Each case breaks one rule of an otherwise accepted exponential model. The smoothness cases also
// set the family to Matérn, and the angle and ratio cases set the anisotropic flag, because those
// slots are not read otherwise and the bad value would pass. In the overflow case both sills are
// finite, but their sum of 2e308 is beyond the largest double.
TEST(CovarianceModel, RefusedModels) {
  struct Case {
    const char* what;
    void (*edit)(spatsa_covariance_model&);
  };
  const Case cases[] = {
      {"family", [](spatsa_covariance_model& s) { s.family = 4; }},
      {"distance", [](spatsa_covariance_model& s) { s.distance = 2; }},
      {"anisotropic flag", [](spatsa_covariance_model& s) { s.anisotropic = 2; }},
      {"anisotropy on the sphere",
       [](spatsa_covariance_model& s) { s.anisotropic = 1, s.distance = SPATSA_DISTANCE_SPHERE; }},
      {"phi 0", [](spatsa_covariance_model& s) { s.parameter[0] = 0; }},
      {"phi inf", [](spatsa_covariance_model& s) { s.parameter[0] = INFINITY; }},
      {"sigma2 NaN", [](spatsa_covariance_model& s) { s.parameter[1] = NAN; }},
      {"tau2 negative", [](spatsa_covariance_model& s) { s.parameter[2] = -1e-300; }},
      {"tau2 0 free", [](spatsa_covariance_model& s) { s.parameter[2] = 0; }},
      {"sill overflows", [](spatsa_covariance_model& s) { s.parameter[1] = s.parameter[2] = 1e308; }},
      {"nu below", [](spatsa_covariance_model& s) { s.family = 1, s.parameter[3] = 0.049; }},
      {"nu above", [](spatsa_covariance_model& s) { s.family = 1, s.parameter[3] = 25.01; }},
      {"nu NaN", [](spatsa_covariance_model& s) { s.family = 1, s.parameter[3] = NAN; }},
      {"angle 180", [](spatsa_covariance_model& s) { s.anisotropic = 1, s.parameter[4] = 180; }},
      {"angle negative", [](spatsa_covariance_model& s) { s.anisotropic = 1, s.parameter[4] = -1; }},
      {"ratio below 1", [](spatsa_covariance_model& s) { s.anisotropic = 1, s.parameter[5] = 0.99; }},
      {"ratio inf", [](spatsa_covariance_model& s) { s.anisotropic = 1, s.parameter[5] = INFINITY; }},
  };
  for (const Case& c : cases) {
    // A fresh model for each case keeps one edit from carrying over into the next.
    spatsa_covariance_model s = described(SPATSA_COVARIANCE_EXPONENTIAL);
    c.edit(s);
    // The buffer starts with text of its own, so a refusal that wrote no reason would be caught.
    char reason[96] = "untouched";
    EXPECT_EQ(spatsa_covariance_check(&s, reason, sizeof reason), SPATSA_COVARIANCE_INVALID)
        << c.what;
    EXPECT_GT(std::string(reason).size(), 5u) << c.what;
    EXPECT_NE(std::string(reason), "untouched") << c.what;
  }
  // A null model is refused, not read, and a null buffer of size 0 means that no reason is wanted.
  EXPECT_EQ(spatsa_covariance_check(nullptr, nullptr, 0), SPATSA_COVARIANCE_INVALID);
  // A reason cut to fit, NUL-terminated.
  spatsa_covariance_model s = described(SPATSA_COVARIANCE_EXPONENTIAL, -1);
  // The array starts without a terminator, so the one found at tiny[3] must come from the call. A
  // length of 3 then shows that all the room before it was used.
  char tiny[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(spatsa_covariance_check(&s, tiny, 4), SPATSA_COVARIANCE_INVALID);
  EXPECT_EQ(tiny[3], '\0');
  EXPECT_EQ(std::string(tiny).size(), 3u);
}

TEST(CovarianceModel, AcceptedModelsAndUnusedSlots) {
  spatsa_covariance_model s = described(SPATSA_COVARIANCE_GAUSSIAN);
  s.parameter[SPATSA_PARAMETER_SMOOTHNESS] = NAN;  // not read: not a Matérn
  s.parameter[SPATSA_PARAMETER_RATIO] = -4;        // not read: isotropic
  // Success must empty the buffer, so that a caller never reads an old reason.
  char reason[8] = "x";
  EXPECT_EQ(spatsa_covariance_check(&s, reason, sizeof reason), SPATSA_COVARIANCE_OK);
  EXPECT_EQ(std::string(reason), "");
  s.parameter[SPATSA_PARAMETER_NUGGET] = 0;
  // A free nugget is estimated on the log scale, where 0 has no finite value. Held fixed, it stays
  // out of the working vector and 0 is allowed.
  s.fixed[SPATSA_PARAMETER_NUGGET] = 1;
  EXPECT_EQ(spatsa_covariance_check(&s, nullptr, 0), SPATSA_COVARIANCE_OK);
  s.fixed[SPATSA_PARAMETER_NUGGET] = 0;  // tau2 = 0 free: refused to estimate,
  EXPECT_FALSE(Model::from_public(s).ok());
  EXPECT_TRUE(Model::from_public(s, Purpose::kEvaluate).ok());  // fine to evaluate
  // A model made for evaluation has no free entries, even though no slot is marked fixed here.
  EXPECT_EQ(Model::from_public(s, Purpose::kEvaluate).working_size(), 0);
  // These ends belong to their ranges: angle 0 and ratio 1 pass, where -1 and 0.99 are refused
  // above.
  spatsa_covariance_model edges = anisotropic(SPATSA_COVARIANCE_MATERN);
  edges.parameter[SPATSA_PARAMETER_SMOOTHNESS] = SPATSA_SMOOTHNESS_MAX;
  edges.parameter[SPATSA_PARAMETER_ANGLE] = 0.0;
  edges.parameter[SPATSA_PARAMETER_RATIO] = 1.0;
  EXPECT_EQ(spatsa_covariance_check(&edges, nullptr, 0), SPATSA_COVARIANCE_OK);
}

// An anisotropic Matérn uses all six slots. Fixing the partial sill and the angle leaves four, and
// the later slots move up to close the gaps, so a position in the working vector must be
// translated through working_slot() and never taken as a slot number.
TEST(CovarianceModel, WorkingVectorHoldsTheFreeUsedSlotsInOrder) {
  spatsa_covariance_model s = anisotropic(SPATSA_COVARIANCE_MATERN);
  s.fixed[SPATSA_PARAMETER_PARTIAL_SILL] = 1;
  s.fixed[SPATSA_PARAMETER_ANGLE] = 1;
  const Model m = Model::from_public(s);
  ASSERT_TRUE(m.ok()) << m.why();
  ASSERT_EQ(m.working_size(), 4);
  const int slots[] = {cov::kRange, cov::kNugget, cov::kSmoothness, cov::kRatio};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(m.working_slot(k), slots[k]);
  double w[4];
  m.working(w);
  EXPECT_DOUBLE_EQ(w[0], std::log(2.0));
  EXPECT_DOUBLE_EQ(w[2], std::log(1.3));
  // Moving every working entry leaves the fixed slots where they are.
  const double moved[] = {0.1, -1.0, std::log(0.7), std::log(4.0)};
  const Model n = m.with_working(moved);
  ASSERT_TRUE(n.ok()) << n.why();
  EXPECT_DOUBLE_EQ(n.value(cov::kRange), std::exp(0.1));
  EXPECT_DOUBLE_EQ(n.value(cov::kNugget), std::exp(-1.0));
  EXPECT_DOUBLE_EQ(n.value(cov::kSmoothness), 0.7);
  EXPECT_DOUBLE_EQ(n.value(cov::kRatio), 4.0);
  // Fixed slots are compared exactly: they must not pass through a logarithm and back, which could
  // change the last digit. The moved slots above are allowed that rounding.
  EXPECT_EQ(n.value(cov::kPartialSill), 1.5);
  EXPECT_EQ(n.value(cov::kAngle), 30.0);
  // Round trip, and a working vector outside the limits refused.
  double back[4];
  n.working(back);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(back[k], moved[k], 1e-15);
  // exp(800) overflows a double, so the range would be infinite.
  const double far[] = {800.0, 0, 0, 0};
  EXPECT_FALSE(m.with_working(far).ok());
  // Only the smoothness is at fault here, being below its minimum; the zeros stand for a range,
  // nugget and ratio of exp(0) = 1.
  const double rough[] = {0, 0, std::log(0.01), 0};
  EXPECT_FALSE(m.with_working(rough).ok());
  double lo, hi;
  // Entry 2 is the smoothness, which has finite limits on the log scale. Entry 0, the range, is
  // unbounded on both sides, although a value such as 800 is still refused when the model is
  // built.
  m.working_limits(2, &lo, &hi);
  const double at_limit[] = {0, 0, hi, 0};
  EXPECT_TRUE(m.with_working(at_limit).ok());  // exp(log 25) may round above 25
  EXPECT_DOUBLE_EQ(lo, std::log(SPATSA_SMOOTHNESS_MIN));
  m.working_limits(0, &lo, &hi);
  EXPECT_TRUE(std::isinf(lo) && std::isinf(hi));
  // to_public gives the same model back.
  const spatsa_covariance_model again = n.to_public();
  const Model o = Model::from_public(again);
  ASSERT_TRUE(o.ok());
  for (int j = 0; j < cov::kSlots; ++j) EXPECT_EQ(o.value(j), n.value(j)) << j;
  EXPECT_EQ(again.fixed[SPATSA_PARAMETER_ANGLE], 1);
}

// Every family and geometry whose derivatives are checked.
std::vector<spatsa_covariance_model> derivative_models() {
  std::vector<spatsa_covariance_model> models;
  for (int family = 0; family < 4; ++family) {
    models.push_back(described(family));
    models.push_back(anisotropic(family));
  }
  // 0.5, 1.5 and 2.5 have closed forms, while 0.37 and 4.2 need the Bessel function, so both ways
  // of computing the Matérn are differentiated.
  for (double nu : {0.5, 1.5, 2.5, 0.37, 4.2}) {
    spatsa_covariance_model s = anisotropic(SPATSA_COVARIANCE_MATERN);
    s.parameter[SPATSA_PARAMETER_SMOOTHNESS] = nu;
    models.push_back(s);
  }
  // On the sphere distances are in kilometres and sites a few degrees apart are hundreds of them
  // apart. With the default range of 2 the covariances would be practically 0 and the check would
  // be empty.
  spatsa_covariance_model sphere = described(SPATSA_COVARIANCE_MATERN, 300.0);
  sphere.distance = SPATSA_DISTANCE_SPHERE;
  models.push_back(sphere);
  return models;
}

TEST(CovarianceModel, DerivativesAgainstCentralDifferencesOnTheWorkingScale) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  // With this step the truncation error is of the order of 1e-12 and the rounding error about
  // 1e-10, both well inside the tolerance of 2e-6 below.
  const double step = 1e-6;
  for (const spatsa_covariance_model& s : derivative_models()) {
    const Model m = Model::from_public(s);
    ASSERT_TRUE(m.ok()) << m.why();
    const int q = m.working_size();
    std::vector<double> w(q), grad(q);
    m.working(w.data());
    const bool sphere = s.distance == SPATSA_DISTANCE_SPHERE;
    for (int pair = 0; pair < 12; ++pair) {
      // The points are placed once by m and then used with models whose parameters are shifted, so
      // place() must not build the range, angle or ratio into a point.
      const Point a = sphere ? m.place(10 + u(gen), 45 + u(gen)) : m.place(u(gen), u(gen));
      const Point b = sphere ? m.place(10 + u(gen), 45 + u(gen)) : m.place(u(gen), u(gen));
      const double c = m.gradient(a, b, grad.data());
      // gradient() must return the very value that covariance() gives, to the last bit, so callers
      // can use either one.
      EXPECT_EQ(c, m.covariance(a, b));
      for (int k = 0; k < q; ++k) {
        std::vector<double> up = w, down = w;
        up[k] += step;
        down[k] -= step;
        const double fd = (m.with_working(up.data()).covariance(a, b) -
                           m.with_working(down.data()).covariance(a, b)) /
                          (2 * step);
        // The tolerance is absolute for small derivatives and relative for large ones, so entries
        // that pass near 0 do not fail on rounding.
        EXPECT_NEAR(grad[k], fd, 2e-6 * (1 + std::fabs(fd)))
            << "family " << s.family << " anisotropic " << s.anisotropic << " nu "
            << s.parameter[3] << " slot " << m.working_slot(k) << " pair " << pair;
      }
    }
    // At distance 0 only the partial sill moves the covariance.
    const Point a = m.place(1.0, 2.0);
    // The partial sill works on its logarithm, so its derivative at distance 0 is sigma2 itself,
    // 1.5. The nugget's entry is 0 even here, because the nugget is added on the diagonal by
    // covariance_matrix() and is not part of this covariance.
    m.gradient(a, a, grad.data());
    for (int k = 0; k < q; ++k)
      EXPECT_EQ(grad[k], m.working_slot(k) == cov::kPartialSill ? s.parameter[1] : 0.0);
  }
}

TEST(CovarianceModel, AnisotropyRatioOneIsIsotropicAndPhiIsTheMajorRange) {
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  for (int family = 0; family < 4; ++family) {
    const Model iso = Model::from_public(described(family));
    // With a ratio of 1 the angle only rotates the plane, which keeps distances, so each angle
    // must give the isotropic value up to rounding.
    for (double angle : {0.0, 30.0, 90.0, 179.0}) {
      spatsa_covariance_model s = anisotropic(family);
      s.parameter[SPATSA_PARAMETER_RATIO] = 1.0;
      s.parameter[SPATSA_PARAMETER_ANGLE] = angle;
      const Model ani = Model::from_public(s);
      for (int t = 0; t < 20; ++t) {
        const double x1 = u(gen), z1 = u(gen), x2 = u(gen), z2 = u(gen);
        const double want = iso.covariance(iso.place(x1, z1), iso.place(x2, z2));
        EXPECT_NEAR(ani.covariance(ani.place(x1, z1), ani.place(x2, z2)), want, 1e-14);
      }
    }
  }
  // Angle 30 degrees, ratio 2.5, phi 2: distance phi along the major axis
  // and phi / ratio along the minor axis are both u = 1.
  const Model m = Model::from_public(anisotropic(SPATSA_COVARIANCE_EXPONENTIAL));
  const double t = 30.0 * kPi / 180.0;
  const Point o = m.place(0, 0);
  // distance() is measured in units of the major axis. The second point lies at 2 / 2.5 = 0.8
  // along the minor axis, at right angles to the first, and is stretched by the ratio back to 2.
  // Dividing by phi gives u = 1 for both, hence the covariance 1.5 exp(-1).
  EXPECT_NEAR(m.distance(o, m.place(2 * std::cos(t), 2 * std::sin(t))), 2.0, 1e-14);
  EXPECT_NEAR(m.distance(o, m.place(-0.8 * std::sin(t), 0.8 * std::cos(t))), 2.0, 1e-14);
  EXPECT_NEAR(m.covariance(o, m.place(-0.8 * std::sin(t), 0.8 * std::cos(t))),
              1.5 * std::exp(-1.0), 1e-14);
  // Search points: their Euclidean distance is the model's distance.
  for (int k = 0; k < 20; ++k) {
    const Point a = m.place(u(gen), u(gen)), b = m.place(u(gen), u(gen));
    // Because the two distances agree, a plain Euclidean neighbour search over these points finds
    // the neighbours that are nearest under the model.
    const Point sa = m.search_point(a), sb = m.search_point(b);
    EXPECT_NEAR(std::hypot(sa.c[0] - sb.c[0], sa.c[1] - sb.c[1]), m.distance(a, b), 1e-13);
  }
}

// A ratio below 1 means that the axis called minor is the longer one. For ratio 0.4 and range 2
// its range is 2 / 0.4 = 5, so the same covariance has range 5, ratio 2.5 and an angle a quarter
// turn away. Angles half a turn apart describe the same axis, which is why [0, 180) is enough.
TEST(CovarianceModel, CanonicalFormKeepsTheCovariance) {
  const Model m = Model::from_public(anisotropic(SPATSA_COVARIANCE_MATERN));
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(-4.0, 4.0);
  // Working vectors with ratios below 1 and angles in any turn.
  const double cases[][2] = {{std::log(0.4), 0.3},  {std::log(0.4), -2.0},
                             {std::log(3.0), 7.5},  {std::log(1.0), -kPi},
                             {std::log(0.25), 40.0}, {std::log(2.0), kPi}};
  for (const auto& c : cases) {
    // All six slots are free, so the vector follows slot order with the angle before the log
    // ratio, while each case lists the log ratio first.
    const double w[] = {std::log(2.0), std::log(1.5), std::log(0.3), std::log(1.3), c[1], c[0]};
    const Model raw = m.with_working(w);
    // with_working() accepts ratios below 1 and angles outside [0, 180), which the public check
    // refuses. That is why canonical() comes before to_public() here.
    ASSERT_TRUE(raw.ok());
    const Model can = raw.canonical();
    ASSERT_TRUE(can.ok());
    EXPECT_GE(can.value(cov::kRatio), 1.0);
    EXPECT_GE(can.value(cov::kAngle), 0.0);
    EXPECT_LT(can.value(cov::kAngle), 180.0);
    const spatsa_covariance_model pub = can.to_public();
    EXPECT_EQ(spatsa_covariance_check(&pub, nullptr, 0), SPATSA_COVARIANCE_OK);
    for (int t = 0; t < 20; ++t) {
      const Point a = m.place(u(gen), u(gen)), b = m.place(u(gen), u(gen));
      EXPECT_NEAR(can.covariance(a, b), raw.covariance(a, b), 1e-12)
          << "log ratio " << c[0] << " angle " << c[1];
    }
  }
}

// The distance is the straight chord through the globe, 2 R sin(angle / 2), not the arc along the
// surface: a quarter turn gives R sqrt(2) and antipodes give 2 R.
TEST(CovarianceModel, ChordalDistancesAgainstHandComputation) {
  spatsa_covariance_model s = described(SPATSA_COVARIANCE_EXPONENTIAL, 500.0);
  s.distance = SPATSA_DISTANCE_SPHERE;
  const Model m = Model::from_public(s);
  ASSERT_TRUE(m.ok());
  auto d = [&m](double lon1, double lat1, double lon2, double lat2) {
    return m.distance(m.place(lon1, lat1), m.place(lon2, lat2));
  };
  const double root2 = std::sqrt(2.0);
  EXPECT_NEAR(d(0, 0, 90, 0), kR * root2, 1e-9);     // a quarter of the equator
  EXPECT_NEAR(d(0, 0, 0, 90), kR * root2, 1e-9);     // equator to pole
  EXPECT_NEAR(d(0, 0, 180, 0), 2 * kR, 1e-9);        // antipodes
  // From -170 to 170 the short way is 20 degrees, not 340, so half the angle is 10 degrees,
  // written as 20 * pi / 360.
  EXPECT_NEAR(d(-170, 0, 170, 0), 2 * kR * std::sin(20 * kPi / 360), 1e-9);  // over 180
  EXPECT_NEAR(d(20, 90, 140, 90), 0.0, 1e-9);        // the pole, any longitude
  EXPECT_NEAR(d(10, 45, 10, 46), 2 * kR * std::sin(0.5 * kPi / 180), 1e-9);  // a meridian
  // Along the parallel at 60 degrees: the chord of the small circle of radius R/2.
  EXPECT_NEAR(d(0, 60, 90, 60), kR / 2 * root2, 1e-9);
  // Longitude may run past a full turn, but latitude must stay within -90..90, with the poles
  // included.
  EXPECT_TRUE(m.placeable(540, -90));
  EXPECT_FALSE(m.placeable(0, 90.5));
  EXPECT_FALSE(m.placeable(NAN, 0));
  const Model planar = Model::from_public(described(SPATSA_COVARIANCE_EXPONENTIAL));
  EXPECT_TRUE(planar.placeable(0, 1e6));
  // Squaring 2e200 would overflow to infinity, so the planar distance has to be computed in a
  // scaled way, as hypot does.
  EXPECT_DOUBLE_EQ(planar.distance(planar.place(1e200, 0), planar.place(-1e200, 1e200)),
                   std::hypot(2e200, 1e200));
}

TEST(CovarianceModel, EveryFamilyIsPositiveDefiniteOnRandomSites) {
  std::vector<spatsa_covariance_model> models;
  for (int family = 0; family < 4; ++family) {
    models.push_back(described(family, 3.0, 1.0, 0.0));
    models.push_back(anisotropic(family));
  }
  for (double nu : {0.2, 1.0, 3.7, 12.0}) {
    spatsa_covariance_model s = described(SPATSA_COVARIANCE_MATERN, 1.0, 1.0, 0.0);
    s.parameter[SPATSA_PARAMETER_SMOOTHNESS] = nu;
    models.push_back(s);
  }
  // Chords are distances between points in three dimensions, so on the sphere each family has to
  // be positive definite there and not merely in the plane.
  for (int family = 0; family < 4; ++family) {
    spatsa_covariance_model s = described(family, 2000.0, 1.0, 0.0);
    s.distance = SPATSA_DISTANCE_SPHERE;
    models.push_back(s);
  }
  const int m = 60;
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  for (spatsa_covariance_model s : models) {
    // A nugget on the diagonal would hide a family that is not positive definite, so it is
    // removed. It must also be marked fixed, because a free nugget of 0 is refused. The loop takes
    // s by value, so the list itself is unchanged.
    s.parameter[SPATSA_PARAMETER_NUGGET] = 0.0;
    s.fixed[SPATSA_PARAMETER_NUGGET] = 1;
    const Model model = Model::from_public(s);
    ASSERT_TRUE(model.ok()) << model.why();
    const bool sphere = s.distance == SPATSA_DISTANCE_SPHERE;
    for (int set = 0; set < 5; ++set) {
      std::vector<Point> p;
      for (int i = 0; i < m; ++i) {
        // On the sphere: longitudes all round, latitudes to the poles.
        const double x = sphere ? 36 * u(gen) : u(gen), z = sphere ? 18 * u(gen) - 90 : u(gen);
        p.push_back(model.place(x, z));
      }
      std::vector<double> C(m * m);
      model.covariance_matrix(p.data(), m, nullptr, C.data(), m);
      // The Gaussian's matrix is near singular for close sites; a jitter of
      // 1e-8 of the sill keeps the test about definiteness, not rounding.
      if (s.family == SPATSA_COVARIANCE_GAUSSIAN || s.parameter[3] > 3)
        for (int i = 0; i < m; ++i) C[i * m + i] += 1e-8;
      // A Cholesky factorisation meets a pivot that is not positive when the matrix is not
      // positive definite, so a true result is the whole check.
      EXPECT_TRUE(spatsa::cholesky_factor(C.data(), m, m))
          << "family " << s.family << " sphere " << sphere << " nu " << s.parameter[3];
    }
  }
}

TEST(CovarianceModel, BlocksAndWeightsOnTheNugget) {
  spatsa_covariance_model s = described(SPATSA_COVARIANCE_SPHERICAL, 4.0, 2.0, 0.5);
  const Model m = Model::from_public(s);
  const Point p[] = {m.place(0, 0), m.place(1, 0), m.place(0, 3), m.place(5, 5)};
  const double ones[] = {1, 1, 1, 1};
  // A weight divides the nugget of its own site and leaves the partial sill alone: weight 0.5
  // gives 2 + 0.5 / 0.5 = 3 and weight 4 gives 2 + 0.5 / 4 = 2.125. These numbers are exact in
  // binary, which allows exact comparison.
  const double weights[] = {1, 2, 0.5, 4};
  std::vector<double> plain(16), unit(16), weighted(16), cross(4);
  m.covariance_matrix(p, 4, nullptr, plain.data(), 4);
  m.covariance_matrix(p, 4, ones, unit.data(), 4);
  m.covariance_matrix(p, 4, weights, weighted.data(), 4);
  // Null weights must mean the same as a weight of 1 everywhere, bit for bit.
  EXPECT_EQ(plain, unit);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double process = m.covariance(p[i], p[j]);
      EXPECT_EQ(plain[i * 4 + j], i == j ? 2.0 + 0.5 : process);
      EXPECT_EQ(weighted[i * 4 + j], i == j ? 2.0 + 0.5 / weights[i] : process);
    }
  // Entry 3 pairs (0, 0) with (5, 5), about 7.07 apart against a range of 4.
  EXPECT_EQ(plain[3], 0.0);  // beyond the spherical's range
  // The point p[1] is also one of the sites. Its entry is still the plain covariance at distance
  // 0, without the nugget that the matrix diagonal carries.
  m.cross_covariance(p[1], p, 4, cross.data());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cross[i], m.covariance(p[1], p[i]));
}

TEST(CovarianceModel, ValuesEntry) {
  spatsa_covariance_model s = described(SPATSA_COVARIANCE_MATERN, 2.0, 1.5, 0.0);  // tau2 0, free
  // Each site is two consecutive numbers, so pair k reads entries 2k and 2k + 1 of both arrays.
  // The four pairs are at distance 0, at distance 1, with a NaN coordinate, and at distance 5.
  const double a[] = {0, 0, 1, 1, NAN, 0, 3, 4};
  const double b[] = {0, 0, 1, 2, 0, 0, 0, 0};
  double value[4] = {-1, -1, -1, -1};
  ASSERT_EQ(spatsa_covariance_values(&s, a, b, 4, value), SPATSA_COVARIANCE_OK);
  const Model m = Model::from_public(s, Purpose::kEvaluate);
  EXPECT_EQ(value[0], 1.5);
  EXPECT_EQ(value[1], m.covariance(m.place(1, 1), m.place(1, 2)));
  // A site that cannot be placed makes only its own value NaN; the call still succeeds and the
  // pair after it is computed.
  EXPECT_TRUE(std::isnan(value[2]));
  EXPECT_EQ(value[3], m.covariance(m.place(3, 4), m.place(0, 0)));
  // Refused calls write nothing.
  double untouched = -1;
  EXPECT_EQ(spatsa_covariance_values(&s, a, b, -1, &untouched), SPATSA_COVARIANCE_INVALID);
  EXPECT_EQ(spatsa_covariance_values(&s, nullptr, b, 1, &untouched), SPATSA_COVARIANCE_INVALID);
  EXPECT_EQ(spatsa_covariance_values(nullptr, a, b, 1, &untouched), SPATSA_COVARIANCE_INVALID);
  // With a count of 0 nothing is read or written, so null arrays are accepted.
  EXPECT_EQ(spatsa_covariance_values(&s, nullptr, nullptr, 0, nullptr), SPATSA_COVARIANCE_OK);
  s.parameter[SPATSA_PARAMETER_RANGE] = -2;
  EXPECT_EQ(spatsa_covariance_values(&s, a, b, 1, &untouched), SPATSA_COVARIANCE_INVALID);
  // One sentinel serves all four refused calls: bad count, null sites, null model and negative
  // range.
  EXPECT_EQ(untouched, -1);
  spatsa_covariance_model sphere = described(SPATSA_COVARIANCE_EXPONENTIAL, 100.0);
  sphere.distance = SPATSA_DISTANCE_SPHERE;
  // Sites are given as longitude, then latitude. A latitude of 91 cannot be placed, which again
  // gives a NaN value and not a refused call.
  const double north[] = {0, 91}, here[] = {0, 0};
  ASSERT_EQ(spatsa_covariance_values(&sphere, north, here, 1, value), SPATSA_COVARIANCE_OK);
  EXPECT_TRUE(std::isnan(value[0]));
}

}  // namespace
