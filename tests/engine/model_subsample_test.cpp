// ModelSubsample: with the exponential it gives SubsampleModel's score and
// information; for every family, anisotropy, a free smoothness, weights
// and fixed slots, the score is the central difference of the subsample's
// exact log-likelihood and the covariance block of the information is
// 1/2 tr(C^-1 dC_j C^-1 dC_k) with dC by central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spatsa_uncertainty.h"
#include "uncertainty/dense_reference.h"
#include "engine/model_subsample.h"

namespace {

using spatsa::ModelSubsample;
using spatsa::covariance::Model;

// Describes a model with nothing fixed, since value initialisation zeroes the flags. Tests that
// want a held slot set its flag on the returned copy. The list p must have an entry for each of
// the SPATSA_PARAMETER_COUNT slots.
spatsa_covariance_model make(int family, int anisotropic = 0, double nu = 1.3) {
  spatsa_covariance_model m{};
  m.family = family;
  m.anisotropic = anisotropic;
  const double p[] = {3.0, 1.2, 0.3, nu, 25.0, 1.8};
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) m.parameter[j] = p[j];
  return m;
}

// The subsample's exact log-likelihood at (beta, model), through the
// public entry on the subsample's own table.
double loglik(const std::vector<double>& rows, int p, const std::vector<int>& sample,
              const double* beta, const spatsa_covariance_model& described, const double* weights) {
  const int m = static_cast<int>(sample.size()), ncol = p + 2;
  std::vector<double> table(static_cast<size_t>(m) * ncol), w(m);
  for (int a = 0; a < m; ++a) {
    // Turns row-major rows into the column-major table the public entry reads. With m = 18 and
    // sample[1] = 7, the values rows[28 + c] go to table[18 * c + 1].
    for (int c = 0; c < ncol; ++c) table[static_cast<size_t>(c) * m + a] = rows[sample[a] * ncol + c];
    w[a] = weights ? weights[sample[a]] : 1.0;
  }
  // If the call fails and writes nothing, the NaN carries into the difference quotient and fails
  // the caller's comparison as well.
  double value = NAN;
  EXPECT_EQ(spatsa_log_likelihood_model(table.data(), m, ncol, w.data(), beta, &described, -1, 1, 1,
                                        &value),
            SPATSA_UNCERTAINTY_OK);
  return value;
}

TEST(ModelSubsample, ExponentialIsTheOriginalSubsampleModel) {
  const int p = 2, m = 25;
  const std::vector<double> rows = spatsa_test::random_rows(60, p, 20.0, 3);
  const spatsa::SiteStore store = spatsa_test::store_of(rows, p);
  std::vector<int> sample(m);
  // The odd sites 1, 3, ..., 49: distinct, below 60, and never equal to their position a, so
  // mixing up position and site number would show.
  for (int a = 0; a < m; ++a) sample[a] = 2 * a + 1;
  // The three logs repeat the range, partial sill and nugget that make() sets. The general model
  // takes its covariance values from `model`, so the two places must change together.
  const double theta[] = {0.3, -0.2, std::log(3.0), std::log(1.2), std::log(0.3)};
  spatsa::SubsampleModel original(m, p);
  ASSERT_TRUE(original.evaluate(store, sample.data(), m, theta));
  const Model model = Model::from_public(make(SPATSA_COVARIANCE_EXPONENTIAL));
  ModelSubsample general(m, p, model.working_size());
  ASSERT_TRUE(general.evaluate(store, sample.data(), m, theta, model, nullptr));
  std::vector<double> u1(5), u2(5), i1(25), i2(25);
  original.score(u1.data());
  general.score(u2.data());
  // The original needs scratch space from outside for its information, while ModelSubsample needs
  // none from the caller. Both must have been evaluated first.
  spatsa::PairWork work(m);
  spatsa::subsample_information(original, work, i1.data());
  general.information(i2.data());
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(u2[j], u1[j], 1e-10 * (1 + std::fabs(u1[j]))) << j;
  for (int j = 0; j < 25; ++j) EXPECT_NEAR(i2[j], i1[j], 1e-10 * (1 + std::fabs(i1[j]))) << j;
}

TEST(ModelSubsample, ScoreAndInformationAgainstDifferences) {
  const int p = 2, m = 18;
  const std::vector<double> rows = spatsa_test::random_rows(40, p, 10.0, 5);
  const spatsa::SiteStore store = spatsa_test::store_of(rows, p);
  std::vector<int> sample(m);
  // 7 and 40 share no factor, so the 18 sites 0, 7, 14, ..., 35, 2, ... are distinct but not in
  // order.
  for (int a = 0; a < m; ++a) sample[a] = (7 * a) % 40;
  std::vector<double> weights(40);
  for (int i = 0; i < 40; ++i) weights[i] = 0.5 + (i % 3) * 0.75;
  std::vector<spatsa_covariance_model> described_models = {
      make(SPATSA_COVARIANCE_EXPONENTIAL), make(SPATSA_COVARIANCE_MATERN),
      make(SPATSA_COVARIANCE_GAUSSIAN),    make(SPATSA_COVARIANCE_SPHERICAL),
      make(SPATSA_COVARIANCE_MATERN, 1),   make(SPATSA_COVARIANCE_EXPONENTIAL, 1)};
  // Of the six slots of an anisotropic Matérn, four stay free here. Holding one in the middle
  // checks that later entries move up in both the score and the information.
  described_models.push_back(make(SPATSA_COVARIANCE_MATERN, 1));
  described_models.back().fixed[SPATSA_PARAMETER_PARTIAL_SILL] = 1;  // fixed slots leave the vector
  described_models.back().fixed[SPATSA_PARAMETER_ANGLE] = 1;
  const double beta[] = {0.2, -0.4};
  for (const auto& described : described_models) {
    // The casts give both list elements the same type; a bare nullptr next to a double pointer
    // would not let the compiler deduce the list.
    for (const double* w : {static_cast<const double*>(nullptr), static_cast<const double*>(weights.data())}) {
      const Model model = Model::from_public(described);
      ASSERT_TRUE(model.ok()) << model.why();
      const int q = model.working_size(), d = p + q;
      ModelSubsample s(m, p, q);
      ASSERT_TRUE(s.evaluate(store, sample.data(), m, beta, model, w));
      std::vector<double> U(d), I(d * d);
      s.score(U.data());
      s.information(I.data());
      std::vector<double> working(q);
      model.working(working.data());
      // Central differences err by the order of h squared, 1e-10, and cancellation costs roughly
      // 1e-16 / 1e-5 = 1e-11 of the log-likelihood's size. Both lie far below the 1e-5 tolerance.
      const double h = 1e-5;
      for (int j = 0; j < d; ++j) {
        std::vector<double> b_up(beta, beta + p), b_dn(beta, beta + p);
        std::vector<double> w_up = working, w_dn = working;
        // One entry moves at a time. The first p are coefficients, the rest working covariance
        // entries, so with p = 2 entry 3 moves working[1].
        if (j < p) {
          b_up[j] += h;
          b_dn[j] -= h;
        } else {
          w_up[j - p] += h;
          w_dn[j - p] -= h;
        }
        // The steps are taken on the working scale, the one the score is differentiated on, and
        // with_working returns a separate model, so `model` stays at the centre point.
        const spatsa_covariance_model up = model.with_working(w_up.data()).to_public();
        const spatsa_covariance_model dn = model.with_working(w_dn.data()).to_public();
        const double fd = (loglik(rows, p, sample, b_up.data(), up, w) -
                           loglik(rows, p, sample, b_dn.data(), dn, w)) / (2 * h);
        EXPECT_NEAR(U[j], fd, 1e-5 * (1 + std::fabs(fd)))
            << "family " << described.family << " aniso " << described.anisotropic << " entry " << j;
      }
      // Covariance block: dC_k by central differences of the model's C.
      auto covariance_at = [&](const Model& mm) {
        spatsa_test::Matrix C = spatsa_test::zeros(m, m);
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b) {
            const double* ra = &rows[sample[a] * (p + 2)];
            const double* rb = &rows[sample[b] * (p + 2)];
            // The sites are placed by mm itself and not by the outer model, so a step in the angle
            // or the ratio reaches the covariance.
            C[a][b] = mm.covariance(mm.place(ra[0], ra[1]), mm.place(rb[0], rb[1]));
            // The diagonal is partial sill plus nugget, and the nugget depends on the site's
            // weight. It enters nowhere else, so off-diagonal entries need no weights.
            if (a == b) C[a][b] = mm.value(1) + mm.nugget(w ? w[sample[a]] : 1.0);
          }
        return C;
      };
      const spatsa_test::Matrix Cinv = spatsa_test::inverse(covariance_at(model));
      std::vector<spatsa_test::Matrix> W(q);
      for (int k = 0; k < q; ++k) {
        std::vector<double> w_up = working, w_dn = working;
        w_up[k] += h;
        w_dn[k] -= h;
        const spatsa_test::Matrix cu = covariance_at(model.with_working(w_up.data()));
        const spatsa_test::Matrix cd = covariance_at(model.with_working(w_dn.data()));
        spatsa_test::Matrix dC = spatsa_test::zeros(m, m);
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b) dC[a][b] = (cu[a][b] - cd[a][b]) / (2 * h);
        // Keeping C^-1 dC_k for each k means the pairs below need only one further product and a
        // trace.
        W[k] = spatsa_test::product(Cinv, dC);
      }
      for (int j = 0; j < q; ++j)
        for (int k = 0; k < q; ++k) {
          const double want = 0.5 * spatsa_test::trace(spatsa_test::product(W[j], W[k]));
          // Skips the p coefficient rows and columns. With p = 2, q = 3 and d = 5, the pair j = 1,
          // k = 2 is row 3, column 4, index 19. All ordered pairs are visited, so both triangles
          // are checked.
          EXPECT_NEAR(I[(p + j) * d + p + k], want, 1e-5 * (1 + std::fabs(want)))
              << "family " << described.family << " entries " << j << "," << k;
        }
    }
  }
}

}  // namespace
