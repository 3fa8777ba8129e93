// The sandwich under a covariance model: the pair cross-covariance with
// the exponential equals the original one, M(S, S) is I_S for every
// family; spatsa_uncertainty_model with the exponential equals
// spatsa_uncertainty_table, is thread-count free under a Matérn with its
// smoothness free and weights, and refuses what it must; its job in pieces
// of any size on any threads gives the one call's bits, refuses what the
// call refuses, and keeps its own copy of the weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/model_subsample.h"
#include "spatsa_uncertainty.h"
#include "uncertainty/dense_reference.h"
#include "uncertainty/job_pieces.h"

namespace {

using spatsa::covariance::Model;

// The first three values, 4.0, 1.1 and 0.25, are the ones whose logs appear in the thetas of this
// file; the comparisons with the original code hold only while the two agree.
spatsa_covariance_model make(int family, int anisotropic = 0) {
  spatsa_covariance_model m{};
  m.family = family;
  m.anisotropic = anisotropic;
  const double p[] = {4.0, 1.1, 0.25, 1.3, 40.0, 2.0};
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) m.parameter[j] = p[j];
  return m;
}

// First the general code is held against the original for two different subsamples, then against
// itself: the covariance of a subsample's score with itself is its information matrix, so passing
// s twice must reproduce I_S for families the original does not cover.
TEST(ModelPairCovariance, ExponentialIsTheOriginalAndMSSIsTheInformation) {
  const int p = 2, m = 20;
  const std::vector<double> rows = spatsa_test::random_rows(60, p, 15.0, 8);
  const spatsa::SiteStore store = spatsa_test::store_of(rows, p);
  std::vector<int> s_rows(m), t_rows(m);
  for (int a = 0; a < m; ++a) {
    s_rows[a] = a;
    // The indices run from 10 to 48 in steps of 2, so the subsamples share 10, 12, 14, 16 and 18.
    // Shared sites matter because the nugget enters the cross-covariance only where both
    // subsamples hold the same site.
    t_rows[a] = 10 + 2 * a;  // overlapping on the sites 10..19 (even)
  }
  const double theta[] = {0.3, -0.2, std::log(4.0), std::log(1.1), std::log(0.25)};
  spatsa::SubsampleModel os(m, p), ot(m, p);
  ASSERT_TRUE(os.evaluate(store, s_rows.data(), m, theta));
  ASSERT_TRUE(ot.evaluate(store, t_rows.data(), m, theta));
  spatsa::PairWork work(m);
  // 25 = 5 x 5: two trend coefficients and the three covariance parameters of the exponential,
  // which is also why the general subsamples are built with 3.
  std::vector<double> original(25), general(25);
  spatsa::pair_covariance(os, ot, work, original.data());
  const Model exp_model = Model::from_public(make(SPATSA_COVARIANCE_EXPONENTIAL));
  spatsa::ModelSubsample gs(m, p, 3), gt(m, p, 3);
  ASSERT_TRUE(gs.evaluate(store, s_rows.data(), m, theta, exp_model, nullptr));
  ASSERT_TRUE(gt.evaluate(store, t_rows.data(), m, theta, exp_model, nullptr));
  spatsa::ModelPairWork pair(m, 3);
  spatsa::model_pair_covariance(gs, gt, exp_model, nullptr, pair, general.data());
  for (int i = 0; i < 25; ++i)
    EXPECT_NEAR(general[i], original[i], 1e-10 * (1 + std::fabs(original[i]))) << i;

  // Weights 0.5, 1.0 and 1.5 in turn, indexed by site in the store and not by position in the
  // subsample, hence 60 of them for subsamples of 20.
  std::vector<double> weights(60);
  for (int i = 0; i < 60; ++i) weights[i] = 0.5 + (i % 3) * 0.5;
  for (const auto& described : {make(SPATSA_COVARIANCE_MATERN), make(SPATSA_COVARIANCE_GAUSSIAN, 1),
                           make(SPATSA_COVARIANCE_SPHERICAL)}) {
    const Model model = Model::from_public(described);
    // The block size follows the model. The Matérn with its smoothness free has 4 working
    // parameters, so d = 6, and the scratch space must be sized with the same q.
    const int q = model.working_size(), d = p + q;
    spatsa::ModelSubsample s(m, p, q);
    ASSERT_TRUE(s.evaluate(store, s_rows.data(), m, theta, model, weights.data()));
    std::vector<double> I(d * d), M(d * d);
    s.information(I.data());
    spatsa::ModelPairWork w(m, q);
    spatsa::model_pair_covariance(s, s, model, weights.data(), w, M.data());
    for (int i = 0; i < d * d; ++i)
      EXPECT_NEAR(M[i], I[i], 1e-9 * (1 + std::fabs(I[i]))) << "family " << described.family << " " << i;
  }
}

struct Call {
  std::vector<double> H, V, J, sandwich, run;
  int status;
};

// Runs either entry with the same scheme, schedule and draw counts, so that two calls differ only
// in what the test varies. d must be 2 plus the model's free covariance parameters: the result
// carries bare pointers, so the library cannot tell that a block is too small.
Call call(const std::vector<double>& data, int n, const spatsa_covariance_model* model,
          const double* weights, int threads, int d) {
  Call c;
  for (auto* v : {&c.H, &c.V, &c.J, &c.sandwich, &c.run}) v->assign(d * d, -1.0);
  spatsa_uncertainty_result r{c.H.data(), c.V.data(), c.J.data(), c.sandwich.data(),
                              c.run.data(), nullptr};
  const spatsa_subsample_scheme scheme{SPATSA_SCHEME_CLUSTERS, 30, 3, 10};
  const spatsa_run_schedule schedule{10, 500, 251, 4};
  const double beta[] = {0.3, -0.2};
  // A null model selects the original table entry, which takes logs in theta and no weights;
  // weights passed along with a null model are ignored here.
  if (model != nullptr)
    c.status = spatsa_uncertainty_model(data.data(), n, 4, weights, model, beta, &scheme,
                                        &schedule, nullptr, 12, 10, 3, threads, &r);
  else {
    const double theta[] = {0.3, -0.2, std::log(4.0), std::log(1.1), std::log(0.25)};
    c.status = spatsa_uncertainty_table(data.data(), n, 4, &scheme, theta, &schedule, nullptr,
                                        12, 10, 3, threads, &r);
  }
  return c;
}

// Turns the generator's rows of 4 into the columns the public entries read: value c of site i
// moves from i * 4 + c to c * n + i.
std::vector<double> table(int n) {
  const std::vector<double> rows = spatsa_test::random_rows(n, 2, 20.0, 9);
  std::vector<double> data(4 * n);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 4; ++c) data[c * n + i] = rows[i * 4 + c];
  return data;
}

TEST(ModelUncertainty, ExponentialIsTheTableEntryAndThreadsChangeNothing) {
  const int n = 200;
  const std::vector<double> data = table(n);
  const spatsa_covariance_model exp_model = make(SPATSA_COVARIANCE_EXPONENTIAL);
  const Call original = call(data, n, nullptr, nullptr, 2, 5);
  const Call general = call(data, n, &exp_model, nullptr, 2, 5);
  ASSERT_EQ(original.status, SPATSA_UNCERTAINTY_OK);
  ASSERT_EQ(general.status, SPATSA_UNCERTAINTY_OK);
  for (int i = 0; i < 25; ++i) {
    EXPECT_NEAR(general.H[i], original.H[i], 1e-9 * (1 + std::fabs(original.H[i])));
    EXPECT_NEAR(general.J[i], original.J[i], 1e-9 * (1 + std::fabs(original.J[i])));
    // The sandwich involves the inverse of H, which magnifies rounding differences, so it is given
    // ten times the tolerance of H and J.
    EXPECT_NEAR(general.sandwich[i], original.sandwich[i],
                1e-8 * (1 + std::fabs(original.sandwich[i])));
    EXPECT_NEAR(general.run[i], original.run[i], 1e-8 * (1 + std::fabs(original.run[i])));
  }
  spatsa_covariance_model matern = make(SPATSA_COVARIANCE_MATERN);
  // The flag takes one of the four free parameters out, so d is 5 again and the 25 entries
  // compared below are the whole block.
  matern.fixed[SPATSA_PARAMETER_NUGGET] = 1;  // d = 2 + 3
  std::vector<double> w(n);
  for (int i = 0; i < n; ++i) w[i] = 0.5 + (i % 4) * 0.25;
  const Call one = call(data, n, &matern, w.data(), 1, 5), four = call(data, n, &matern, w.data(), 4, 5);
  ASSERT_EQ(one.status, SPATSA_UNCERTAINTY_OK);
  // Bits, not a tolerance: the draws must be combined in an order that does not depend on which
  // thread finishes first.
  EXPECT_EQ(std::memcmp(one.sandwich.data(), four.sandwich.data(), 25 * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(one.run.data(), four.run.data(), 25 * sizeof(double)), 0);
  for (int j = 0; j < 5; ++j) EXPECT_GT(one.sandwich[j * 5 + j], 0.0) << j;
}

TEST(ModelUncertainty, RefusedArguments) {
  const int n = 200;
  std::vector<double> data = table(n);
  spatsa_covariance_model bad = make(SPATSA_COVARIANCE_MATERN);
  bad.parameter[SPATSA_PARAMETER_NUGGET] = 0;  // free at 0: no working entry
  EXPECT_EQ(call(data, n, &bad, nullptr, 1, 6).status, SPATSA_UNCERTAINTY_INVALID);
  const spatsa_covariance_model good = make(SPATSA_COVARIANCE_MATERN);
  std::vector<double> w(n, 1.0);
  w[5] = -1;
  EXPECT_EQ(call(data, n, &good, w.data(), 1, 6).status, SPATSA_UNCERTAINTY_INVALID);
  // The scheme asks for subsamples of 30 sites, more than the 10 declared here.
  EXPECT_EQ(call(data, 10, &good, nullptr, 1, 6).status, SPATSA_UNCERTAINTY_INVALID);  // m > n
  // This spoils the covariate of site 7 in the data that the earlier calls share, so it has to be
  // the last case.
  data[3 * n + 7] = NAN;
  EXPECT_EQ(call(data, n, &good, nullptr, 1, 6).status, SPATSA_UNCERTAINTY_INVALID);
}

// Every block of a result, each d x d, filled with -1.
struct Blocks : spatsa_test::Blocks {
  // Both results of a comparison start from the same fill, so an entry that only one of them
  // leaves unwritten shows up as a difference unless the other wrote exactly -1.
  explicit Blocks(int d) : spatsa_test::Blocks(d, -1.0) {}
};

// The byte count is taken from a.H, so a and b must have been built with the same d; the six
// blocks of a result are equally large.
bool same_bits(const Blocks& a, const Blocks& b) {
  const std::size_t bytes = a.H.size() * sizeof(double);
  return std::memcmp(a.H.data(), b.H.data(), bytes) == 0 &&
         std::memcmp(a.V.data(), b.V.data(), bytes) == 0 &&
         std::memcmp(a.J.data(), b.J.data(), bytes) == 0 &&
         std::memcmp(a.S.data(), b.S.data(), bytes) == 0 &&
         std::memcmp(a.R.data(), b.R.data(), bytes) == 0 &&
         std::memcmp(a.C.data(), b.C.data(), bytes) == 0;
}

// The one call on 2 threads sets the reference. Each plan then goes through a job's whole life:
// create, a finish that is refused too early, runs until no draws are left, finish, destroy. The
// second half checks that creating a job refuses the same input with the same status.
TEST(ModelUncertainty, JobInPiecesIsTheOneCallBitForBit) {
  const int n = 200, kh = 12, kj = 9, draws = kh + kj;
  const std::vector<double> data = table(n);
  std::vector<double> w(n);
  for (int i = 0; i < n; ++i) w[i] = 0.5 + (i % 4) * 0.25;
  const double beta[] = {0.3, -0.2};
  const spatsa_run_schedule schedule{10, 500, 251, 4};
  spatsa_covariance_model aniso = make(SPATSA_COVARIANCE_GAUSSIAN, 1);
  // With the ratio fixed, the working parameters are fewer than the model's parameters in use, so
  // code that confused the two counts would misplace entries.
  aniso.fixed[SPATSA_PARAMETER_RATIO] = 1;
  struct Case {
    spatsa_covariance_model model;
    spatsa_subsample_scheme scheme;
  };
  const Case cases[] = {{make(SPATSA_COVARIANCE_MATERN), {SPATSA_SCHEME_CLUSTERS, 30, 3, 10}},
                        {aniso, {SPATSA_SCHEME_UNIFORM, 30, 0, 0}}};
  for (const Case& c : cases) {
    const int d = 2 + Model::from_public(c.model).working_size();
    // The start values cycle from -0.3 to 0.3 in steps of 0.1. They go to both the one call and
    // the jobs, as different starts could give different results.
    std::vector<double> chains(4 * d);
    for (int k = 0; k < 4 * d; ++k) chains[k] = 0.1 * (k % 7) - 0.3;
    Blocks whole(d);
    spatsa_uncertainty_result rw = whole.result();
    ASSERT_EQ(spatsa_uncertainty_model(data.data(), n, 4, w.data(), &c.model, beta, &c.scheme,
                                       &schedule, chains.data(), kh, kj, 3, 2, &rw),
              SPATSA_UNCERTAINTY_OK);
    struct Plan { int piece, threads; };
    // With 21 draws, the plans take 21 calls of one draw, then five calls that end at 5, 10, 15,
    // 20 and 21, the last one short, then a single call.
    for (const Plan& plan : {Plan{1, 1}, Plan{5, 3}, Plan{draws, 4}}) {
      std::vector<double> host_weights = w;
      int status = 0;
      spatsa_uncertainty_job* job = spatsa_uncertainty_job_create_model(
          data.data(), n, 4, host_weights.data(), &c.model, beta, &c.scheme, &schedule,
          chains.data(), kh, kj, 3, &status);
      ASSERT_NE(job, nullptr);
      // A new job reports MORE, not OK: its arguments were accepted but its draws are still to be
      // run.
      EXPECT_EQ(status, SPATSA_UNCERTAINTY_MORE);
      EXPECT_EQ(spatsa_uncertainty_job_draws(job), draws);
      // The job holds its own weights: the host's may change after.
      for (double& v : host_weights) v = 7.0;
      Blocks pieces(d);
      spatsa_uncertainty_result rp = pieces.result();
      // Finishing before the draws are done must be refused and must leave the job usable, since
      // the same job is run and finished below.
      EXPECT_EQ(spatsa_uncertainty_job_finish(job, &rp), SPATSA_UNCERTAINTY_INVALID);
      EXPECT_EQ(spatsa_test::run_in_pieces(job, plan.piece, plan.threads, draws).last,
                SPATSA_UNCERTAINTY_OK);
      ASSERT_EQ(spatsa_uncertainty_job_finish(job, &rp), SPATSA_UNCERTAINTY_OK);
      EXPECT_TRUE(same_bits(whole, pieces))
          << "family " << c.model.family << " piece " << plan.piece << " threads " << plan.threads;
      spatsa_uncertainty_job_destroy(job);
    }
  }
  // What the one call refuses, the job refuses with the same status.
  const spatsa_covariance_model good = make(SPATSA_COVARIANCE_MATERN);
  spatsa_covariance_model bad = good;
  bad.parameter[SPATSA_PARAMETER_NUGGET] = 0;
  std::vector<double> negative = w;
  negative[5] = -1;
  const spatsa_subsample_scheme scheme{SPATSA_SCHEME_UNIFORM, 30, 0, 0};
  const spatsa_subsample_scheme too_small{SPATSA_SCHEME_UNIFORM, 4, 0, 0};
  struct Fault {
    const char* what;
    const spatsa_covariance_model* model;
    const double* weights;
    const spatsa_subsample_scheme* scheme;
    int subsamples;
  };
  // Each row has one fault and is otherwise acceptable, so a refusal can be traced to it. For "m
  // below d", subsamples of 4 sites face d = 2 + 4 = 6 parameters.
  const Fault faults[] = {{"refused model", &bad, nullptr, &scheme, kh},
                          {"negative weight", &good, negative.data(), &scheme, kh},
                          {"m below d", &good, nullptr, &too_small, kh},
                          {"one subsample", &good, nullptr, &scheme, 1},
                          {"no model", nullptr, nullptr, &scheme, kh}};
  for (const Fault& f : faults) {
    Blocks b(6);
    spatsa_uncertainty_result r = b.result();
    // The expected status is taken from the one call and not written out, so the two entries are
    // held to each other even if the code for a fault changes.
    const int expected = spatsa_uncertainty_model(data.data(), n, 4, f.weights, f.model, beta,
                                                  f.scheme, &schedule, nullptr, f.subsamples,
                                                  kj, 3, 1, &r);
    // Guards the table itself: a fault that the one call accepted would make the comparison below
    // meaningless.
    EXPECT_NE(expected, SPATSA_UNCERTAINTY_OK) << f.what;
    int status = 0;
    // A refused creation returns null, so there is no job to destroy, and the reason reaches the
    // host through status alone.
    EXPECT_EQ(spatsa_uncertainty_job_create_model(data.data(), n, 4, f.weights, f.model, beta,
                                                  f.scheme, &schedule, nullptr, f.subsamples,
                                                  kj, 3, &status),
              nullptr)
        << f.what;
    EXPECT_EQ(status, expected) << f.what;
  }
}

}  // namespace
