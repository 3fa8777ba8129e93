// spatsa_engine_create_model: with the exponential and nothing fixed the
// chains track the original engine's (same draws, the score by other
// arithmetic); fixed slots leave the vector and the trace; weights of 1
// equal no weights; any thread count and piece sizes give the same bits;
// a Matérn with its smoothness free and an anisotropic model run to the
// end with finite estimates; refused models, weights and sites; the
// uncertainty entries refuse a model fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "estimation/simulated_field.h"
#include "spatsa_engine.h"
#include "support/engine_fixtures.h"
#include "spatsa_uncertainty.h"

namespace {

using spatsa_test::Fit;

// The function-local static is filled on the first call, so the tests share one simulated table of
// 300 sites, and the pointers taken from it stay valid until the program ends.
const std::vector<double>& field() {
  static const std::vector<double> table =
      spatsa_test::simulate_field(300, 100.0, {10.0, 1.0, 0.2, 0.5, 1.0}, 31);
  return table;
}
// kNcol is kP + 2, and kN must equal the 300 sites asked for in field(); the entry points trust
// these sizes when they read the table.
constexpr int kN = 300, kNcol = 4, kP = 2;

// Takes the iteration count first and the chains second, the reverse of short_run, so a test that
// needs only a different length can write settings(60).
spatsa_engine_settings settings(int niter = 80, int chains = 3) {
  return spatsa_test::short_run(SPATSA_SCHEME_CLUSTERS, chains, niter, 5);
}

// Value initialisation leaves every fixed flag, the anisotropic switch and the distance at zero,
// so a test sets only what it wants to differ. The list p is read SPATSA_PARAMETER_COUNT times and
// needs an entry for each slot, in slot order.
spatsa_covariance_model model(int family) {
  spatsa_covariance_model m{};
  m.family = family;
  const double p[] = {10.0, 1.0, 0.2, 1.0, 30.0, 1.5};
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) m.parameter[j] = p[j];
  return m;
}

// Builds a fit on the shared table. A refusal comes back as an empty Fit, which callers test as a
// boolean; the status is not passed on, so a test that needs it calls spatsa_engine_create_model
// directly. The reason is copied to `why` whether or not the fit was made.
Fit make(const spatsa_covariance_model& m, const double* weights = nullptr,
         const spatsa_engine_settings& s = settings(), std::string* why = nullptr) {
  int status = 99;
  char reason[SPATSA_ENGINE_REASON_SIZE] = "";
  Fit fit(spatsa_engine_create_model(field().data(), kNcol, kN, weights, &m, &s, &status, reason,
                                     sizeof reason));
  if (why) *why = reason;
  return fit;
}

// Runs to the end in the given pieces on `threads`; the estimate.
std::vector<double> finish(spatsa_engine* fit, int threads, int piece = 1000) {
  // Starting from MORE makes at least one call happen. Any other status ends the loop, a failure
  // included, and the expectation below then prints the engine's reason.
  int status = SPATSA_ENGINE_MORE;
  while (status == SPATSA_ENGINE_MORE) status = spatsa_engine_run(fit, piece, threads, nullptr, 0);
  EXPECT_EQ(status, SPATSA_ENGINE_DONE) << spatsa_engine_reason(fit);
  std::vector<double> theta(spatsa_engine_width(fit));
  EXPECT_EQ(spatsa_engine_estimate(fit, theta.data()), SPATSA_ENGINE_DONE);
  return theta;
}

TEST(ModelEngine, ExponentialTracksTheOriginalEngine) {
  const spatsa_engine_settings s = settings(60);
  int status = 0;
  Fit original(spatsa_engine_create(field().data(), kNcol, kN, &s, &status, nullptr, 0));
  Fit general = make(model(SPATSA_COVARIANCE_EXPONENTIAL), nullptr, s);
  ASSERT_TRUE(original && general);
  // Two coefficients, then log range, log partial sill and log nugget: five entries, the layout
  // both engines must share for the entry-by-entry comparison below.
  EXPECT_EQ(spatsa_engine_width(general.get()), kP + 3);
  const std::vector<double> a = finish(original.get(), 1), b = finish(general.get(), 1);
  // The bound is absolute for small entries and relative for large ones: at a[j] = 10 it allows
  // 1.1e-5. Equal bits cannot be asked for, since the two scores are computed by different
  // arithmetic.
  for (int j = 0; j < kP + 3; ++j) EXPECT_NEAR(b[j], a[j], 1e-6 * (1 + std::fabs(a[j]))) << j;
  for (int k = 0; k < s.chains; ++k) {
    // The two start values differ, so the comparison fails if neither call writes its output.
    int ra = -1, rb = -2;
    spatsa_engine_chain(original.get(), k, nullptr, nullptr, &ra, nullptr, 0);
    spatsa_engine_chain(general.get(), k, nullptr, nullptr, &rb, nullptr, 0);
    EXPECT_EQ(ra, rb) << k;
  }
}

// Anisotropy held at ratio 1 (any angle) is the isotropic model: the same
// working vector, covariances equal to rounding, chains that track.
TEST(ModelEngine, RatioOneHeldIsTheIsotropicFit) {
  const spatsa_covariance_model iso = model(SPATSA_COVARIANCE_MATERN);
  spatsa_covariance_model ani = iso;
  // Holding both the ratio and the angle takes the two anisotropy entries out of the working
  // vector, which leaves the same six as the isotropic Matérn: two coefficients, range, partial
  // sill, nugget and smoothness.
  ani.anisotropic = 1;
  ani.parameter[SPATSA_PARAMETER_RATIO] = 1.0;
  ani.fixed[SPATSA_PARAMETER_RATIO] = ani.fixed[SPATSA_PARAMETER_ANGLE] = 1;
  Fit a = make(iso, nullptr, settings(60)), b = make(ani, nullptr, settings(60));
  // This has to stop the test on failure, because the loop below indexes y by the length of x.
  ASSERT_EQ(spatsa_engine_width(b.get()), spatsa_engine_width(a.get()));
  const std::vector<double> x = finish(a.get(), 1), y = finish(b.get(), 2);
  for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(y[j], x[j], 1e-6 * (1 + std::fabs(x[j]))) << j;
}

TEST(ModelEngine, FixedSlotsLeaveTheVectorAndTheTrace) {
  spatsa_covariance_model m = model(SPATSA_COVARIANCE_MATERN);
  m.fixed[SPATSA_PARAMETER_SMOOTHNESS] = 1;  // nu = 1 held
  m.fixed[SPATSA_PARAMETER_NUGGET] = 1;      // tau2 = 0.2 held
  const spatsa_engine_settings s = settings(40, 2);
  Fit fit = make(m, nullptr, s);
  ASSERT_TRUE(fit);
  ASSERT_EQ(spatsa_engine_width(fit.get()), kP + 2);  // beta, log phi, log sigma2
  const int width = kP + 2, rows = 40;
  // One block per chain, and within a block one column of `rows` values per entry. Here that is 40
  // * 4 = 160 values a chain and 320 in all.
  std::vector<double> trace(static_cast<size_t>(rows) * width * s.chains, -1);
  // The piece covers all 40 iterations, so a single call both ends the run and fills every row of
  // the trace.
  ASSERT_EQ(spatsa_engine_run(fit.get(), 40, 2, trace.data(), rows), SPATSA_ENGINE_DONE);
  std::vector<double> theta(width);
  spatsa_engine_chain(fit.get(), 1, theta.data(), nullptr, nullptr, nullptr, 0);
  // Using the second chain also checks the offset between blocks: it starts at 160, and the last
  // row of its column 1 is at 160 + 39 + 40 = 239.
  const double* last = trace.data() + static_cast<size_t>(rows) * width;  // chain 1's block
  for (int j = 0; j < kP; ++j) EXPECT_EQ(last[rows - 1 + j * rows], theta[j]);
  // The trace holds the covariance parameters on their natural scale while the chain reports logs,
  // hence the exp. The coefficients above are the same on both sides and are compared exactly.
  EXPECT_DOUBLE_EQ(last[rows - 1 + kP * rows], std::exp(theta[kP]));
  EXPECT_DOUBLE_EQ(last[rows - 1 + (kP + 1) * rows], std::exp(theta[kP + 1]));
}

TEST(ModelEngine, WeightsOfOneThreadsAndPiecesGiveTheSameBits) {
  const spatsa_covariance_model m = model(SPATSA_COVARIANCE_GAUSSIAN);
  const std::vector<double> ones(kN, 1.0);
  Fit plain = make(m), unit = make(m, ones.data()), threaded = make(m);
  // Neither 7 nor 13 divides the 80 iterations, so these runs also end on a short piece, while the
  // first run does everything in one call.
  const std::vector<double> a = finish(plain.get(), 1), b = finish(unit.get(), 1, 7),
                            c = finish(threaded.get(), 3, 13);
  // memcmp compares the stored bits, so even a difference in the last place or in the sign of a
  // zero fails.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(double)), 0);
  std::vector<double> w(kN);
  // The weights cycle through 0.5, 1.0, 1.5 and 2.0; they must stay above zero, because a zero
  // weight is refused.
  for (int i = 0; i < kN; ++i) w[i] = 0.5 + (i % 4) * 0.5;
  Fit weighted = make(m, w.data());
  const std::vector<double> d = finish(weighted.get(), 2);
  EXPECT_NE(std::memcmp(a.data(), d.data(), a.size() * sizeof(double)), 0);  // weights act
}

TEST(ModelEngine, MaternAndAnisotropicModelsRunToTheEnd) {
  spatsa_covariance_model anisotropic = model(SPATSA_COVARIANCE_EXPONENTIAL);
  anisotropic.anisotropic = 1;
  for (const spatsa_covariance_model& m : {model(SPATSA_COVARIANCE_MATERN), anisotropic,
                                           model(SPATSA_COVARIANCE_SPHERICAL)}) {
    Fit fit = make(m, nullptr, settings(300));
    ASSERT_TRUE(fit);
    const std::vector<double> theta = finish(fit.get(), 2, 100);
    for (double v : theta) EXPECT_TRUE(std::isfinite(v)) << m.family;
    if (m.anisotropic) {  // canonical form: angle in [0, pi), log ratio >= 0
      // The bound 3 is the default chain count of settings(). The exponential has no smoothness
      // entry, so the angle and the log ratio come straight after the three covariance logs, at kP
      // + 3 and kP + 4.
      for (int k = 0; k < 3; ++k) {
        std::vector<double> chain(theta.size());
        spatsa_engine_chain(fit.get(), k, chain.data(), nullptr, nullptr, nullptr, 0);
        EXPECT_GE(chain[kP + 3], 0.0);
        EXPECT_LT(chain[kP + 3], M_PI);
        EXPECT_GE(chain[kP + 4], 0.0);
      }
    }
    // The estimate's covariance parameters are near the simulated field's
    // scale (the coefficients and log sigma2 within wide bounds).
    EXPECT_NEAR(theta[0], 0.5, 1.5);
    EXPECT_NEAR(theta[1], 1.0, 0.5);
    // The target 0 is the log of a partial sill of 1, and the margin of 1.5 accepts sills from
    // about 0.22 to 4.5.
    EXPECT_NEAR(theta[kP + 1], 0.0, 1.5);
  }
}

TEST(ModelEngine, StandardErrorsOfAModelFitAreTheTableEntrysAtItsEstimate) {
  spatsa_covariance_model m = model(SPATSA_COVARIANCE_MATERN);
  m.fixed[SPATSA_PARAMETER_SMOOTHNESS] = 1;
  std::vector<double> w(kN);
  for (int i = 0; i < kN; ++i) w[i] = 1.0 + (i % 2);
  const spatsa_engine_settings s = settings(200, 3);
  Fit fit = make(m, w.data(), s);
  const std::vector<double> theta = finish(fit.get(), 2);
  const int d = static_cast<int>(theta.size());
  // Each set of output matrices in this test is filled with its own negative number (-1, -2, -3),
  // so an entry that no call writes cannot pass as equal.
  std::vector<double> sandwich(d * d, -1), run(d * d, -1), chains(d * d, -1);
  spatsa_uncertainty_result r{nullptr, nullptr, nullptr, sandwich.data(), run.data(),
                              chains.data()};
  ASSERT_EQ(spatsa_engine_uncertainty_model(fit.get(), 20, 15, 9, 2, &r), SPATSA_UNCERTAINTY_OK);
  // The same request by the table entry: the estimate's model, the fit's
  // scheme, schedule and chain averages.
  spatsa_covariance_model at = m;
  // The estimate holds logs and the public model natural values, so each free slot goes through
  // exp. The smoothness keeps its held value from m, with its fixed flag, so the table entry sees
  // the same five-entry vector.
  at.parameter[SPATSA_PARAMETER_RANGE] = std::exp(theta[kP]);
  at.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = std::exp(theta[kP + 1]);
  at.parameter[SPATSA_PARAMETER_NUGGET] = std::exp(theta[kP + 2]);
  std::vector<double> averages(static_cast<size_t>(d) * s.chains);
  spatsa_engine_diagnostics(fit.get(), averages.data(), nullptr, nullptr);
  const spatsa_subsample_scheme scheme{s.scheme, s.m, s.clusters, s.cluster_size};
  // The third member comes to 101 for these 200 iterations. It has to agree with what the fit's
  // own entry uses, or the matrices compared below would differ.
  const spatsa_run_schedule schedule{s.t0, s.niter, s.niter / 2 + 1, s.chains};
  std::vector<double> sandwich2(d * d, -2), run2(d * d, -2), chains2(d * d, -2);
  spatsa_uncertainty_result r2{nullptr, nullptr, nullptr, sandwich2.data(), run2.data(),
                               chains2.data()};
  ASSERT_EQ(spatsa_uncertainty_model(field().data(), kN, kNcol, w.data(), &at, theta.data(),
                                     &scheme, &schedule, averages.data(), 20, 15, 9, 1, &r2),
            SPATSA_UNCERTAINTY_OK);
  for (int i = 0; i < d * d; ++i) {
    // The parameters reach the table entry through a log and back, which can change the last
    // digits, so these two matrices get a tiny tolerance; the chain matrix must match exactly.
    EXPECT_NEAR(sandwich[i], sandwich2[i], 1e-12 * (1 + std::fabs(sandwich2[i]))) << i;
    EXPECT_NEAR(run[i], run2[i], 1e-12 * (1 + std::fabs(run2[i]))) << i;
    EXPECT_EQ(chains[i], chains2[i]) << i;
  }
  for (int j = 0; j < d; ++j) EXPECT_GT(sandwich[j * d + j], 0.0) << j;
  // The fit's job in pieces of 4 draws on 3 threads: the one call's bits.
  int job_status = 0;
  // The 20, 15 and 9 must repeat those of the one call above. Threads are not given here but with
  // each run call.
  spatsa_uncertainty_job* job =
      spatsa_engine_uncertainty_job_create_model(fit.get(), 20, 15, 9, &job_status);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job_status, SPATSA_UNCERTAINTY_MORE);
  while (job_status == SPATSA_UNCERTAINTY_MORE)
    job_status = spatsa_uncertainty_job_run(job, 4, 3, nullptr);
  EXPECT_EQ(job_status, SPATSA_UNCERTAINTY_OK);
  std::vector<double> sandwich3(d * d, -3), run3(d * d, -3), chains3(d * d, -3);
  spatsa_uncertainty_result r3{nullptr, nullptr, nullptr, sandwich3.data(), run3.data(),
                               chains3.data()};
  // Finishing copies out the results but leaves the job alive, so it still has to be destroyed.
  ASSERT_EQ(spatsa_uncertainty_job_finish(job, &r3), SPATSA_UNCERTAINTY_OK);
  spatsa_uncertainty_job_destroy(job);
  EXPECT_EQ(std::memcmp(sandwich.data(), sandwich3.data(), d * d * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(run.data(), run3.data(), d * d * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(chains.data(), chains3.data(), d * d * sizeof(double)), 0);
  // A fit of the original engine is not a model fit.
  int status = 0;
  Fit original(spatsa_engine_create(field().data(), kNcol, kN, &s, &status, nullptr, 0));
  // The run is completed first, so the refusals below come from the kind of fit and not from an
  // unfinished one.
  finish(original.get(), 2);
  EXPECT_EQ(spatsa_engine_uncertainty_model(original.get(), 20, 15, 9, 2, &r),
            SPATSA_UNCERTAINTY_INVALID);
  // Reset so that the INVALID checked below must have been written by the create call.
  job_status = 0;
  EXPECT_EQ(spatsa_engine_uncertainty_job_create_model(original.get(), 20, 15, 9, &job_status),
            nullptr);
  EXPECT_EQ(job_status, SPATSA_UNCERTAINTY_INVALID);
  EXPECT_EQ(spatsa_engine_uncertainty_job_create_model(nullptr, 20, 15, 9, nullptr), nullptr);
}

TEST(ModelEngine, RefusedModelsWeightsAndSites) {
  std::string why;
  spatsa_covariance_model bad = model(SPATSA_COVARIANCE_MATERN);
  bad.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 40;
  EXPECT_FALSE(make(bad, nullptr, settings(), &why));
  EXPECT_NE(why.find("smoothness"), std::string::npos) << why;
  std::vector<double> w(kN, 1.0);
  w[17] = 0.0;
  EXPECT_FALSE(make(model(SPATSA_COVARIANCE_EXPONENTIAL), w.data(), settings(), &why));
  // Messages count sites from 1, so index 17 is reported as site 18.
  EXPECT_NE(why.find("site 18"), std::string::npos) << why;
  spatsa_covariance_model sphere = model(SPATSA_COVARIANCE_EXPONENTIAL);
  sphere.distance = SPATSA_DISTANCE_SPHERE;  // the field's z reaches 100: no latitude
  EXPECT_FALSE(make(sphere, nullptr, settings(), &why));
  EXPECT_NE(why.find("latitude"), std::string::npos) << why;
  const spatsa_engine_settings s = settings();
  int status = 0;
  // Called directly because make() always passes the address of a model and so cannot give a null
  // one.
  EXPECT_EQ(spatsa_engine_create_model(field().data(), kNcol, kN, nullptr, nullptr, &s, &status,
                                       nullptr, 0),
            nullptr);
  EXPECT_EQ(status, SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_engine_width(nullptr), SPATSA_ENGINE_INVALID);
  // A finished model fit is not the exponential's: the uncertainty
  // entries that read p + 3 entries refuse it.
  Fit fit = make(model(SPATSA_COVARIANCE_MATERN), nullptr, settings(20, 1));
  // Finished first, so that an incomplete run cannot be the cause of the refusals. With its
  // smoothness free the vector has p + 4 entries, not the p + 3 those entries read.
  finish(fit.get(), 1);
  double value = 0;
  EXPECT_EQ(spatsa_engine_log_likelihood(fit.get(), -1, 1, 1, &value), SPATSA_UNCERTAINTY_INVALID);
  spatsa_uncertainty_result result{};
  EXPECT_EQ(spatsa_engine_uncertainty(fit.get(), 10, 10, 1, 1, &result),
            SPATSA_UNCERTAINTY_INVALID);
}

}  // namespace
