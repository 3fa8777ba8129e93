// The Vecchia profile likelihood: with every earlier site in every set it is
// the exact Gaussian profile (log-likelihood, GLS beta and its covariance,
// Fisher information), in any order; its gradient is the derivative of its
// value (central differences) for every family, geometry and weights; its
// sums are the same for any number of threads and any piece sizes; the
// normalised residuals' squares sum to the GLS quadratic form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "polish/neighbour_sets.h"
#include "polish/ordering.h"
#include "polish/polish_fixtures.h"
#include "polish/sites.h"
#include "polish/vecchia_profile.h"

namespace {

using spatsa::covariance::Model;
using spatsa::polish::NeighbourSets;
using spatsa::polish::OrderedSites;
using spatsa::polish::ProfileResult;
using spatsa_test::Table;

// The sets hold positions in the order of sites, not rows of the table, so the two belong
// together: sets built for one order mean nothing with sites in another.
struct Prepared {
  OrderedSites sites;
  NeighbourSets sets;
};

// Reads the table in its own row order, orders its points, permutes the sites, and only then
// searches for neighbours, because the sets must refer to permuted positions; p.sites.row leads
// back to the table's rows. The checks are EXPECT because gtest's ASSERT macros return without a
// value and cannot be used in a function returning one.
Prepared prepare(const Table& t, const Model& model, int k, std::uint64_t seed) {
  Prepared p;
  OrderedSites table;
  EXPECT_TRUE(spatsa::polish::read_table(t.data.data(), t.ncol, t.n,
                                         t.weights.empty() ? nullptr : t.weights.data(), model, table));
  std::vector<std::uint32_t> order;
  EXPECT_TRUE(spatsa::polish::grid_maxmin_order(table.points.data(), table.n, seed, order));
  p.sites = spatsa::polish::permute_sites(table, order);
  EXPECT_TRUE(spatsa::polish::ordered_neighbour_sets(p.sites.points.data(), p.sites.n, k,
                                                     model.metric() == spatsa::covariance::Metric::kSphere,
                                                     2, p.sets));
  return p;
}

// The model is the truth the table is drawn from and also the base of the model evaluated. The
// side is in coordinate units, which are degrees for the sphere.
struct Case {
  std::string name;
  spatsa_covariance_model model;
  bool weighted;
  double side;
};

// The order matters to SameSumsForAnyThreadsAndPieces, which takes the Matern by its index 1.
std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"exponential", spatsa_test::exponential(8.0, 1.0, 0.2), false, 50.0});
  Case matern{"matern, nu free", spatsa_test::exponential(6.0, 1.5, 0.1), false, 50.0};
  matern.model.family = SPATSA_COVARIANCE_MATERN;
  matern.model.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 1.2;
  out.push_back(matern);
  // The weights are drawn from 0.5 to 2 and multiply the nugget's precision, so a nugget of 0.3
  // becomes a variance between 0.15 and 0.6 from site to site.
  Case aniso{"anisotropic, weights", spatsa_test::exponential(10.0, 1.0, 0.3), true, 50.0};
  aniso.model.anisotropic = 1;
  aniso.model.parameter[SPATSA_PARAMETER_ANGLE] = 30.0;
  aniso.model.parameter[SPATSA_PARAMETER_RATIO] = 2.0;
  out.push_back(aniso);
  // The nugget free with the partial sill held (its derivative terms
  // alone, without the sill's).
  Case sill_fixed{"exponential, sill fixed", spatsa_test::exponential(8.0, 1.0, 0.4), false, 50.0};
  sill_fixed.model.fixed[SPATSA_PARAMETER_PARTIAL_SILL] = 1;
  out.push_back(sill_fixed);
  Case sphere{"sphere, gaussian, nugget fixed", spatsa_test::exponential(300.0, 1.0, 0.2), false, 8.0};
  sphere.model.distance = SPATSA_DISTANCE_SPHERE;
  sphere.model.family = SPATSA_COVARIANCE_GAUSSIAN;
  // A fixed nugget has no working entry: it still adds to the covariance's diagonal, but the
  // gradient and the information have no row for it.
  sphere.model.fixed[SPATSA_PARAMETER_NUGGET] = 1;
  out.push_back(sphere);
  return out;
}

TEST(VecchiaProfile, EveryEarlierSiteGivesTheExactProfileAndInformation) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Table t = spatsa_test::simulate(60, c.model, c.side, 11, c.weighted, 5.0, 40.0);
    const Model model = Model::from_public(c.model);
    ASSERT_TRUE(model.ok()) << model.why();
    const spatsa_test::DenseProfile dense = spatsa_test::dense_profile(t, model);
    // With k = 59 for 60 sites even the last position keeps all its earlier sites. The product of
    // the conditional densities is then the joint density, whatever the order, which is why the
    // dense formulas can serve as reference.
    const Prepared p = prepare(t, model, t.n - 1, 3);
    // Both paths: one factor of the whole table, and every position's set
    // factored alone.
    for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole factor" : "per position");
    const ProfileResult r = spatsa::polish::evaluate_profile(p.sites, p.sets, model, true, 3, whole);
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(r.log_likelihood, dense.log_likelihood, 1e-8 * std::fabs(dense.log_likelihood));
    const int pc = t.ncol - 2, q = model.working_size();
    for (int i = 0; i < pc; ++i) {
      EXPECT_NEAR(r.beta[i], dense.beta[i], 1e-8);
      for (int j = 0; j < pc; ++j)
        EXPECT_NEAR(r.beta_covariance[i * pc + j], dense.beta_covariance[i][j], 1e-9);
    }
    // The 1 added to the entry's size keeps the tolerance above zero for entries near 0: an entry
    // of 0 may differ by 1e-7, one of 100 by about 1e-5.
    for (int a = 0; a < q; ++a)
      for (int b = 0; b < q; ++b)
        EXPECT_NEAR(r.information[a * q + b], dense.information[a][b],
                    1e-7 * (1.0 + std::fabs(dense.information[a][b])))
            << "entry " << a << ", " << b;
    }
  }
}

TEST(VecchiaProfile, GradientIsTheDerivativeOfTheProfile) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Table t = spatsa_test::simulate(300, c.model, c.side, 12, c.weighted, 5.0, 40.0);
    // Away from the truth, so the gradient is far from 0.
    spatsa_covariance_model at = c.model;
    // The table still comes from c.model; only the evaluated model moves, for example from range 8
    // and sill 1 to 10.4 and 0.8.
    at.parameter[SPATSA_PARAMETER_RANGE] *= 1.3;
    at.parameter[SPATSA_PARAMETER_PARTIAL_SILL] *= 0.8;
    const Model model = Model::from_public(at);
    ASSERT_TRUE(model.ok());
    // The sets are built once and shared by the shifted evaluations below, so the differences show
    // the parameters' effect alone and not a change of neighbours.
    const Prepared p = prepare(t, model, 10, 4);
    const ProfileResult r = spatsa::polish::evaluate_profile(p.sites, p.sets, model, true, 2);
    ASSERT_TRUE(r.ok);
    const int q = model.working_size();
    std::vector<double> w(static_cast<std::size_t>(q));
    model.working(w.data());
    // The step is in the working entries, the scale the gradient is in. A central difference errs
    // by the order of h squared, 1e-10, but divides the rounding of the two values by 2e-5, so a
    // much smaller h would make it worse.
    const double h = 1e-5;
    for (int a = 0; a < q; ++a) {
      std::vector<double> up = w, down = w;
      up[a] += h;
      down[a] -= h;
      const double fu = spatsa::polish::evaluate_profile(p.sites, p.sets, model.with_working(up.data()), false, 2).log_likelihood;
      const double fd = spatsa::polish::evaluate_profile(p.sites, p.sets, model.with_working(down.data()), false, 2).log_likelihood;
      const double numeric = (fu - fd) / (2 * h);
      EXPECT_NEAR(r.gradient[a], numeric, 1e-4 * (1.0 + std::fabs(numeric))) << "entry " << a;
    }
  }
}

TEST(VecchiaProfile, SameSumsForAnyThreadsAndPieces) {
  const spatsa_covariance_model described = cases()[1].model;
  const Table t = spatsa_test::simulate(700, described, 50.0, 13);
  const Model model = Model::from_public(described);
  const Prepared p = prepare(t, model, 12, 5);
  const ProfileResult one = spatsa::polish::evaluate_profile(p.sites, p.sets, model, true, 1);
  spatsa::polish::ProfileEvaluation pieces(p.sites, p.sets);
  ASSERT_TRUE(pieces.start(model, true, 5));
  while (!pieces.done()) ASSERT_TRUE(pieces.advance(200, 5));
  const ProfileResult many = pieces.result();
  ASSERT_TRUE(one.ok && many.ok);
  // Equality is exact on purpose. Floating-point addition depends on its order, so partial sums
  // added as threads happen to finish would fail here.
  EXPECT_EQ(one.log_likelihood, many.log_likelihood);
  EXPECT_EQ(one.beta, many.beta);
  EXPECT_EQ(one.gradient, many.gradient);
  EXPECT_EQ(one.information, many.information);
}

TEST(VecchiaProfile, NormalisedResidualsSquaresSumToTheGlsQuadraticForm) {
  const spatsa_covariance_model described = spatsa_test::exponential(8.0, 1.0, 0.2);
  const Table t = spatsa_test::simulate(80, described, 50.0, 14);
  const Model model = Model::from_public(described);
  const Prepared p = prepare(t, model, t.n - 1, 6);
  const ProfileResult r = spatsa::polish::evaluate_profile(p.sites, p.sets, model, false, 2);
  // Starting from NAN makes a row that is never written spoil the sum of squares, and the
  // comparison then fails.
  std::vector<double> e(static_cast<std::size_t>(t.n), NAN);
  ASSERT_TRUE(spatsa::polish::normalised_residuals(p.sites, p.sets, model, r.beta.data(), 2, e.data()));
  const spatsa_test::DenseProfile dense = spatsa_test::dense_profile(t, model);
  double squares = 0.0;
  for (double v : e) squares += v * v;
  EXPECT_NEAR(squares, dense.quadratic, 1e-9 * dense.quadratic);
  // In the table's order: the site ordered first is conditioned on nothing.
  const std::size_t first = p.sites.row[0], un = static_cast<std::size_t>(t.n);
  const double fitted = r.beta[0] + r.beta[1] * t.data[first + 3 * un] + r.beta[2] * t.data[first + 4 * un];
  // With no earlier site the residual is divided by its marginal standard deviation alone: sill
  // 1.0 plus nugget 0.2 gives the variance 1.2.
  EXPECT_NEAR(e[first], (t.data[first + 2 * un] - fitted) / std::sqrt(1.2), 1e-12);
}

}  // namespace
