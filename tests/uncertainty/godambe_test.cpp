// The subsample score, information and pair cross-covariance against the
// literal dense formulas and against the estimation's own score; the
// cross-covariance against a simulation of the model; H, V and J over given
// subsamples of a 6-site table against their definitions; the same pieces
// for 1 and 4 threads; refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "estimation/workspace_fixture.h"
#include "uncertainty/dense_reference.h"
#include "uncertainty/uncertainty_internal.h"

namespace {

using spatsa::GodambePieces;
using spatsa::PairWork;
using spatsa::PiecesStatus;
using spatsa::SubsampleModel;
using spatsa_test::literal;
using spatsa_test::literal_cross;
using spatsa_test::literal_score;
using spatsa_test::random_rows;
using spatsa_test::store_of;

// Six sites, two coefficients (the table of the brute-force checks); two
// sites 0.5 apart so that their correlation is high.
const std::vector<double> kSixSites = {
    // x, z, y, covariate
    0.0, 0.0, 0.3, -1.0,   //
    3.0, 1.0, -0.4, 0.5,   //
    1.0, 4.0, 1.1, 0.2,    //
    5.0, 5.0, 0.0, 1.4,    //
    5.5, 5.0, -0.9, -0.3,  //
    2.0, 2.5, 0.7, 0.9,
};
// Intercept 0.2 and slope -0.3, then the logs of range 2.5, partial sill 0.8 and nugget 0.3.
const std::vector<double> kTheta = {0.2, -0.3, std::log(2.5), std::log(0.8), std::log(0.3)};

// Relative for large values, absolute once both are below 1, so entries near zero do not blow up
// the ratio: 200 against 202 gives 2 / 202, about 0.0099, while 0 against 1e-13 gives 1e-13. A NaN
// on either side stays NaN and fails the EXPECT_LT checks.
double relative_gap(double a, double b) {
  return std::fabs(a - b) / std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

// The subsamples cover three sites, four out of order, all six, and a single site, where the
// covariance is just sigma2 + tau2.
TEST(SubsampleModel, ScoreAndInformationMatchTheLiteralFormulas) {
  const spatsa::SiteStore sites = store_of(kSixSites, 2);
  for (const std::vector<int>& rows : {std::vector<int>{0, 1, 2}, std::vector<int>{3, 4, 5, 1},
                                       std::vector<int>{0, 1, 2, 3, 4, 5}, std::vector<int>{2}}) {
    const int m = static_cast<int>(rows.size()), d = 5;
    // Model and workspace are built for six sites but evaluated with m from 1 to 6, so results
    // must not depend on unused room.
    SubsampleModel model(6, 2);
    ASSERT_TRUE(model.evaluate(sites, rows.data(), m, kTheta.data()));
    std::vector<double> U(d), I(d * d);
    // The score and the information both read what evaluate left in the model, so evaluate has to
    // succeed first.
    model.score(U.data());
    PairWork work(6);
    spatsa::subsample_information(model, work, I.data());

    const auto lit = literal(sites, rows, kTheta);
    const std::vector<double> U_ref = literal_score(lit, 2);
    // Passing the same subsample twice makes the literal cross-covariance the information matrix.
    const spatsa_test::Matrix I_ref = literal_cross(sites, lit, lit, kTheta);
    for (int a = 0; a < d; ++a) {
      EXPECT_LT(relative_gap(U[a], U_ref[a]), 1e-12) << "m " << m << " U " << a;
      for (int b = 0; b < d; ++b)
        EXPECT_LT(relative_gap(I[a * d + b], I_ref[a][b]), 1e-12) << "m " << m << " I " << a << b;
    }
    // The cross blocks of the information are zero; the rest symmetric.
    for (int a = 0; a < 2; ++a)
      for (int b = 2; b < d; ++b) EXPECT_EQ(I[a * d + b], 0.0);
    // Symmetry is required exactly, not up to rounding, which holds only if mirrored entries carry
    // the same computed value.
    for (int a = 0; a < d; ++a)
      for (int b = 0; b < d; ++b) EXPECT_EQ(I[a * d + b], I[b * d + a]);
  }
}

// Here the reference is the estimation workspace instead of the dense formulas, so a change of
// sign, scale or parameter order in either score shows up.
TEST(SubsampleModel, ScoreIsTheEstimationsScore) {
  // The estimating equation is the estimation's own: same subsample, same
  // theta, the same score as the driver steps along.
  const std::vector<double> rows = random_rows(80, 3, 50.0, 11);
  const spatsa::SiteStore sites = store_of(rows, 3);
  std::vector<std::vector<double>> table;
  // With p = 3 a row is 5 values wide; the fixture takes the same sites as nested rows.
  for (int i = 0; i < 80; ++i)
    table.emplace_back(rows.begin() + i * 5, rows.begin() + (i + 1) * 5);
  const int m = 30;
  spatsa_test::OwnedWorkspace owned(table, m);
  std::vector<int> sample(m);
  // 7 and 80 have no common factor, so the 30 indices are distinct, though unordered: a = 0 gives
  // 3, a = 10 gives 73 and a = 11 wraps to 0.
  for (int a = 0; a < m; ++a) sample[a] = (7 * a + 3) % 80;
  // The fixture counts sites from 1 while SubsampleModel counts from 0; both lists must name the
  // same sites in the same order.
  std::vector<int> one_based(sample);
  for (int& s : one_based) ++s;
  const std::vector<double> theta = {0.1, -0.2, 0.3, std::log(8.0), std::log(0.7), std::log(0.2)};
  owned.set_sample(one_based);
  owned.set_theta(theta);
  const std::vector<double> expected = owned.score();

  SubsampleModel model(m, 3);
  ASSERT_TRUE(model.evaluate(sites, sample.data(), m, theta.data()));
  std::vector<double> U(6);
  model.score(U.data());
  for (int a = 0; a < 6; ++a) EXPECT_LT(relative_gap(U[a], expected[a]), 1e-10) << a;
}

// The overlapping case shares sites 0 and 4, which stand at positions 0 and 3 in S but 3 and 0 in
// T. A nugget matched by position instead of by site would fail there.
TEST(PairCovariance, MatchesTheLiteralFormulaAndReducesToTheInformation) {
  const spatsa::SiteStore sites = store_of(kSixSites, 2);
  const int d = 5;
  struct Case { std::vector<int> s, t; };
  // Disjoint, overlapping in two sites (in other positions), identical.
  for (const Case& c : {Case{{0, 1, 2}, {3, 4, 5}}, Case{{0, 1, 2, 4}, {4, 5, 3, 0}},
                        Case{{3, 4, 5, 1}, {3, 4, 5, 1}}}) {
    SubsampleModel s(6, 2), t(6, 2);
    const int m = static_cast<int>(c.s.size());
    ASSERT_TRUE(s.evaluate(sites, c.s.data(), m, kTheta.data()));
    ASSERT_TRUE(t.evaluate(sites, c.t.data(), m, kTheta.data()));
    PairWork work(6);
    std::vector<double> M(d * d);
    // The order of the arguments matters: row a belongs to the score of s and column b to that of
    // t, so M is in general not symmetric and swapping them gives its transpose.
    spatsa::pair_covariance(s, t, work, M.data());
    const spatsa_test::Matrix M_ref =
        literal_cross(sites, literal(sites, c.s, kTheta), literal(sites, c.t, kTheta), kTheta);
    for (int a = 0; a < d; ++a)
      for (int b = 0; b < d; ++b)
        EXPECT_LT(relative_gap(M[a * d + b], M_ref[a][b]), 1e-12) << a << b;
  }

  // M(S, S) = I_S on a larger subsample.
  const std::vector<double> rows = random_rows(200, 2, 30.0, 5);
  const spatsa::SiteStore big = store_of(rows, 2);
  std::vector<int> sample(60);
  // The sites run from 1 to 178 in steps of 3, distinct and inside the table of 200.
  for (int a = 0; a < 60; ++a) sample[a] = 3 * a + 1;
  SubsampleModel s(60, 2);
  ASSERT_TRUE(s.evaluate(big, sample.data(), 60, kTheta.data()));
  PairWork work(60);
  std::vector<double> M(d * d), I(d * d);
  // The general pair formula gets the same model on both sides and must come out as the
  // information, which is computed by its own function.
  spatsa::pair_covariance(s, s, work, M.data());
  spatsa::subsample_information(s, work, I.data());
  // The tolerance scales with the two diagonal entries because an off-diagonal entry can be zero,
  // where a bound relative to itself would be impossible to meet.
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b)
      EXPECT_LT(std::fabs(M[a * d + b] - I[a * d + b]), 1e-9 * std::fabs(I[a * d + a] + I[b * d + b]))
          << a << b;
}

// This check does not rest on the closed formula at all: it draws fields, evaluates both scores on
// each, and compares their empirical covariance with M.
TEST(PairCovariance, IsTheCovarianceOfTheScoresOfSimulatedFields) {
  // Fields on the six sites drawn from the model at theta: the sample
  // cross-covariance of U_S and U_T must match M(S, T) within its own
  // sampling error.
  const spatsa::SiteStore base = store_of(kSixSites, 2);
  // S and T share site 4, so the nugget enters their cross-covariance as well as the correlation
  // between different sites.
  const std::vector<int> S = {0, 1, 4}, T = {4, 5, 2};
  const int d = 5, draws = 200000;
  // All six sites are factorised together, because S and T have to be read from one joint field;
  // separate draws would make their scores independent.
  const auto lit = literal(base, {0, 1, 2, 3, 4, 5}, kTheta);
  // Lower factor of the six-site covariance.
  spatsa_test::Matrix L = spatsa_test::zeros(6, 6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = lit.C[i][j];
      for (int k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
      L[i][j] = i == j ? std::sqrt(s) : s / L[j][j];
    }
  std::vector<double> rows = kSixSites;
  std::mt19937_64 gen(3);
  std::normal_distribution<double> normal;
  SubsampleModel s(3, 2), t(3, 2);
  std::vector<double> sum_s(d, 0.0), sum_t(d, 0.0), sum_st(d * d, 0.0), sum_sq(d * d, 0.0);
  std::vector<double> Us(d), Ut(d);
  for (int k = 0; k < draws; ++k) {
    double e[6];
    for (double& v : e) v = normal(gen);
    for (int i = 0; i < 6; ++i) {
      double w = 0.0;
      // With independent standard normal e, w = L e has covariance L L' = C.
      for (int j = 0; j <= i; ++j) w += L[i][j] * e[j];
      // Only the response column changes between draws. Locations and covariates stay those of the
      // base table, so every draw has the same covariance and design.
      rows[i * 4 + 2] = kTheta[0] + kTheta[1] * rows[i * 4 + 3] + w;
    }
    const spatsa::SiteStore sites = store_of(rows, 2);
    ASSERT_TRUE(s.evaluate(sites, S.data(), 3, kTheta.data()));
    ASSERT_TRUE(t.evaluate(sites, T.data(), 3, kTheta.data()));
    s.score(Us.data());
    t.score(Ut.data());
    for (int a = 0; a < d; ++a) {
      sum_s[a] += Us[a];
      sum_t[a] += Ut[a];
      for (int b = 0; b < d; ++b) {
        sum_st[a * d + b] += Us[a] * Ut[b];
        // The squared products are kept to estimate the sampling error of each entry of the
        // covariance.
        sum_sq[a * d + b] += Us[a] * Us[a] * Ut[b] * Ut[b];
      }
    }
  }
  SubsampleModel s0(3, 2), t0(3, 2);
  // M depends on the locations, covariates and theta but not on the response, so evaluating on the
  // base table gives the value for all the draws.
  ASSERT_TRUE(s0.evaluate(base, S.data(), 3, kTheta.data()));
  ASSERT_TRUE(t0.evaluate(base, T.data(), 3, kTheta.data()));
  PairWork work(3);
  std::vector<double> M(d * d);
  spatsa::pair_covariance(s0, t0, work, M.data());
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b) {
      const double mean_st = sum_st[a * d + b] / draws;
      const double cov = mean_st - (sum_s[a] / draws) * (sum_t[b] / draws);
      // This is the standard error of a mean of products: their variance divided by the number of
      // draws, under the root.
      const double se = std::sqrt((sum_sq[a * d + b] / draws - mean_st * mean_st) / draws);
      // The bound of 4.5 standard errors leaves room for 25 entries being tested at once; the
      // small constant covers an entry whose error is close to zero.
      EXPECT_LT(std::fabs(cov - M[a * d + b]), 4.5 * se + 1e-12)
          << a << b << " simulated " << cov << " formula " << M[a * d + b];
    }
  // The scores are unbiased at the truth.
  for (int a = 0; a < d; ++a) EXPECT_LT(std::fabs(sum_s[a] / draws), 0.05) << a;
}

// The 12 indices in single make 4 subsamples of 3, and the 18 in pairs make 3 pairs. The first
// pair is disjoint; the second shares sites 2 and 3, the third sites 0 and 4.
TEST(GodambePieces, AreTheMeansOfTheirDefinitionsOnSixSites) {
  const spatsa::SiteStore sites = store_of(kSixSites, 2);
  const int m = 3, kh = 4, kj = 3, d = 5;
  const std::vector<int> single = {0, 1, 2, 3, 4, 5, 1, 3, 5, 0, 4, 2};
  const std::vector<int> pairs = {0, 1, 2, 3, 4, 5, 1, 2, 3, 2, 3, 4, 5, 0, 4, 4, 1, 0};
  GodambePieces out;
  ASSERT_EQ(spatsa::godambe_pieces(sites, kTheta.data(), m, single.data(), kh, pairs.data(),
                                   kj, 1, out),
            PiecesStatus::kOk);
  // V and J start as copies of the zero matrix H, not as references to it.
  spatsa_test::Matrix H = spatsa_test::zeros(d, d), V = H, J = H;
  std::vector<std::vector<double>> U;
  std::vector<double> mean(d, 0.0);
  for (int k = 0; k < kh; ++k) {
    const auto lit = literal(sites, {single.begin() + k * m, single.begin() + (k + 1) * m}, kTheta);
    U.push_back(literal_score(lit, 2));
    const auto I = literal_cross(sites, lit, lit, kTheta);
    for (int a = 0; a < d; ++a) {
      mean[a] += U.back()[a] / kh;
      for (int b = 0; b < d; ++b) H[a][b] += I[a][b] / kh;
    }
  }
  // V needs the finished mean score, hence a second pass over the stored scores. It divides by kh
  // - 1 = 3, while H and the mean divide by kh = 4.
  for (int k = 0; k < kh; ++k)
    for (int a = 0; a < d; ++a)
      for (int b = 0; b < d; ++b) V[a][b] += (U[k][a] - mean[a]) * (U[k][b] - mean[b]) / (kh - 1);
  for (int q = 0; q < kj; ++q) {
    // Each pair takes 2 m consecutive indices, S before T: for q = 1, S is entries 6 to 8 and T
    // entries 9 to 11.
    const auto s = literal(sites, {pairs.begin() + 2 * q * m, pairs.begin() + (2 * q + 1) * m}, kTheta);
    const auto t = literal(sites, {pairs.begin() + (2 * q + 1) * m, pairs.begin() + (2 * q + 2) * m}, kTheta);
    const auto M = literal_cross(sites, s, t, kTheta);
    // Averaging M with its transpose makes J symmetric, as each pair then counts in both orders.
    for (int a = 0; a < d; ++a)
      for (int b = 0; b < d; ++b) J[a][b] += 0.5 * (M[a][b] + M[b][a]) / kj;
  }
  for (int a = 0; a < d; ++a) {
    EXPECT_LT(relative_gap(out.mean_score[a], mean[a]), 1e-12);
    for (int b = 0; b < d; ++b) {
      EXPECT_LT(relative_gap(out.H[a * d + b], H[a][b]), 1e-12) << "H " << a << b;
      EXPECT_LT(relative_gap(out.V[a * d + b], V[a][b]), 1e-12) << "V " << a << b;
      EXPECT_LT(relative_gap(out.J[a * d + b], J[a][b]), 1e-12) << "J " << a << b;
      EXPECT_EQ(out.J[a * d + b], out.J[b * d + a]);
    }
  }
  // The sandwich: H S H = J.
  std::vector<double> sandwich(d * d);
  ASSERT_TRUE(spatsa::godambe_sandwich(out.H.data(), out.J.data(), d, sandwich.data()));
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b) {
      double s = 0.0;
      // Multiplying back by H on both sides checks the sandwich without inverting anything here.
      // It can return J itself only because this J has no negative part to drop.
      for (int k = 0; k < d; ++k)
        for (int l = 0; l < d; ++l) s += out.H[a * d + k] * sandwich[k * d + l] * out.H[l * d + b];
      EXPECT_LT(relative_gap(s, out.J[a * d + b]), 1e-9) << a << b;
    }
}

TEST(GodambeSandwich, KeepsOnlyThePositivePartOfJ) {
  // J with eigenvalues 2 and -1 along (1, 1) and (1, -1): the sandwich is
  // H^-1 J+ H^-1 with J+ = 2 v v', v = (1, 1) / sqrt 2, so no variance is
  // negative.
  const std::vector<double> H = {2.0, 0.0, 0.0, 4.0};
  // The positive part of this J is the matrix of ones. Without the cut, S[0] would be 0.5 / 4 =
  // 0.125 instead of 0.25.
  const std::vector<double> J = {0.5, 1.5, 1.5, 0.5};
  std::vector<double> S(4);
  ASSERT_TRUE(spatsa::godambe_sandwich(H.data(), J.data(), 2, S.data()));
  EXPECT_NEAR(S[0], 1.0 / 4.0, 1e-15);   // (J+)_11 / 2^2, (J+)_11 = 1
  EXPECT_NEAR(S[1], 1.0 / 8.0, 1e-15);   // 1 / (2 * 4)
  EXPECT_NEAR(S[3], 1.0 / 16.0, 1e-15);  // 1 / 4^2
  EXPECT_EQ(S[1], S[2]);
  // An H without an inverse must be reported by the return value.
  const std::vector<double> singular = {1.0, 1.0, 1.0, 1.0};
  EXPECT_FALSE(spatsa::godambe_sandwich(singular.data(), J.data(), 2, S.data()));
}

// Neither 13 subsamples nor 9 pairs divide evenly among 4 threads, so the comparison includes
// uneven shares of work.
TEST(GodambePieces, AreTheSameForOneAndFourThreads) {
  const std::vector<double> rows = random_rows(400, 3, 100.0, 21);
  const spatsa::SiteStore sites = store_of(rows, 3);
  const int m = 40, kh = 13, kj = 9;
  std::mt19937_64 gen(2);
  // Each subsample is the front of a full shuffle, so its sites are distinct, while different
  // subsamples may overlap. The generator is captured by reference, so successive calls continue
  // one stream and do not repeat the same draws.
  auto draw = [&](int count) {
    std::vector<int> out;
    for (int k = 0; k < count; ++k) {
      std::vector<int> all(400);
      for (int i = 0; i < 400; ++i) all[i] = i;
      std::shuffle(all.begin(), all.end(), gen);
      out.insert(out.end(), all.begin(), all.begin() + m);
    }
    return out;
  };
  const std::vector<int> single = draw(kh), pairs = draw(2 * kj);
  const std::vector<double> theta = {0.1, 0.4, -0.2, std::log(10.0), std::log(0.9), std::log(0.1)};
  GodambePieces one, four;
  ASSERT_EQ(spatsa::godambe_pieces(sites, theta.data(), m, single.data(), kh, pairs.data(), kj, 1, one),
            PiecesStatus::kOk);
  ASSERT_EQ(spatsa::godambe_pieces(sites, theta.data(), m, single.data(), kh, pairs.data(), kj, 4, four),
            PiecesStatus::kOk);
  // H, V and J are all d x d, here 6 x 6, so one byte count serves the three. Bitwise equality
  // demands that the order of summation not depend on the number of threads.
  const std::size_t bytes = one.H.size() * sizeof(double);
  EXPECT_EQ(std::memcmp(one.H.data(), four.H.data(), bytes), 0);
  EXPECT_EQ(std::memcmp(one.V.data(), four.V.data(), bytes), 0);
  EXPECT_EQ(std::memcmp(one.J.data(), four.J.data(), bytes), 0);
}

// Each case breaks one rule: one score subsample (V divides by kh - 1), no pair, m = 0, m = 7 out
// of six sites, and no thread. The index lists are too short for m = 7, so the refusal has to come
// before they are read.
TEST(GodambePieces, RefuseBadCountsAndDegenerateSubsamples) {
  const spatsa::SiteStore sites = store_of(kSixSites, 2);
  const std::vector<int> single = {0, 1, 2, 3, 4, 5}, pairs = {0, 1, 2, 3, 4, 5};
  GodambePieces out;
  struct Case { int m, kh, kj, threads; };
  for (const Case& c : {Case{3, 1, 1, 1}, Case{3, 2, 0, 1}, Case{0, 2, 1, 1}, Case{7, 2, 1, 1},
                        Case{3, 2, 1, 0}})
    EXPECT_EQ(spatsa::godambe_pieces(sites, kTheta.data(), c.m, single.data(), c.kh, pairs.data(),
                                     c.kj, c.threads, out),
              PiecesStatus::kInvalid)
        << c.m << " " << c.kh << " " << c.kj << " " << c.threads;
  // A nugget of exp(-800) = 0 leaves two coincident sites' covariance
  // singular.
  std::vector<double> rows = kSixSites;
  // Rows are 4 values wide, so this moves site 1 onto site 0. Both belong to the first subsample
  // {0, 1, 2}.
  rows[4] = rows[0];
  rows[5] = rows[1];
  // The other log parameters are 0, so range and partial sill are 1. With no nugget left, the rows
  // of C for sites 0 and 1 are identical.
  const std::vector<double> theta = {0.0, 0.0, 0.0, 0.0, -800.0};
  // The counts are valid here, so the failure must be told apart from a bad request, and it must
  // come through with two threads.
  EXPECT_EQ(spatsa::godambe_pieces(store_of(rows, 2), theta.data(), 3, single.data(), 2,
                                   pairs.data(), 1, 2, out),
            PiecesStatus::kNotPositive);
}

}  // namespace
