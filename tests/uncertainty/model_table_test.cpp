// The checks the entries under a covariance model share: a usable table
// comes back row by row; each fault of the table, beta or weights is
// refused by the check and by both entries (the log-likelihood and the
// sandwich), and leaves their outputs untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "spatsa_uncertainty.h"
#include "uncertainty/variance_job.h"

namespace {

// Four columns are two coordinates, the response and one covariate; with the intercept that gives
// kColumns - 2 = 2 regression coefficients.
constexpr int kSites = 40, kColumns = 4;

spatsa_covariance_model model_on(int distance) {
  spatsa_covariance_model m{};
  m.family = SPATSA_COVARIANCE_EXPONENTIAL;
  m.distance = distance;
  // Must hold at least SPATSA_PARAMETER_COUNT values, in the order of the SPATSA_PARAMETER_
  // indices, because the loop below copies by position.
  const double p[] = {3.0, 1.2, 0.3, 0.5, 0.0, 1.0};
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) m.parameter[j] = p[j];
  return m;
}

struct Request {
  // Column j of site i sits at j * kSites + i, so the response of site 7 is element 2 * 40 + 7 =
  // 87.
  std::vector<double> data = std::vector<double>(kSites * kColumns);  // column by column
  // The intercept and the covariate's coefficient, the same 0.2 and -0.4 that the constructor puts
  // into the response.
  std::vector<double> beta = {0.2, -0.4};
  std::vector<double> weights = std::vector<double>(kSites, 1.0);
  spatsa_covariance_model model = model_on(SPATSA_DISTANCE_PLANAR);
  Request() {
    // Longitudes 5..9 and latitudes 40..44: usable planar and on the sphere.
    for (int i = 0; i < kSites; ++i) {
      data[i] = 5 + 0.1 * i;
      // 7 and 40 share no factor, so the remainder takes each value 0..39 once: site 6 gets 42 %
      // 40 = 2, latitude 40.2. The sites are therefore distinct and do not lie on one line.
      data[kSites + i] = 40 + 0.1 * ((7 * i) % kSites);
      // Filled before the response, which reads it in the next statement.
      data[3 * kSites + i] = std::sin(0.3 * i);
      data[2 * kSites + i] = 0.2 - 0.4 * data[3 * kSites + i] + std::cos(0.5 * i);
    }
  }
};

// The conversion of the model reports no status of its own, so a fault of the model has to show in
// what model_table_sites returns. The caller owns rows and must keep it as long as it reads sites.
int check(const Request& r, std::vector<double>& rows, spatsa::SiteStore& sites) {
  const auto cov = spatsa::covariance::Model::from_public(r.model);
  return spatsa::model_table_sites(r.data.data(), kSites, kColumns, r.weights.data(),
                                   r.beta.data(), cov, rows, sites);
}

TEST(ModelTable, UsableTableComesBackRowByRow) {
  const Request r;
  std::vector<double> rows;
  spatsa::SiteStore sites{};
  ASSERT_EQ(check(r, rows, sites), SPATSA_UNCERTAINTY_OK);
  // The store is a view of the caller's vector, not of the input table: resizing or freeing rows
  // would leave it dangling.
  EXPECT_EQ(sites.rows, rows.data());
  EXPECT_EQ(sites.n, kSites);
  EXPECT_EQ(sites.ncol, kColumns);
  EXPECT_EQ(sites.p, kColumns - 2);
  EXPECT_FALSE(sites.by_columns);
  // Row order against column order: for site 1 the response is rows[1 * 4 + 2] = rows[6] and
  // r.data[2 * 40 + 1] = r.data[81].
  for (int i = 0; i < kSites; ++i)
    for (int j = 0; j < kColumns; ++j)
      ASSERT_EQ(rows[i * kColumns + j], r.data[j * kSites + i]) << i << " " << j;
}

TEST(ModelTable, EachFaultIsRefusedByTheCheckAndBothEntries) {
  // Each function spoils one thing in a fresh Request. The bad values include the first element of
  // the table (0) and the last (3 * 40 + 39 = 159), so a scan that starts late or stops early is
  // caught.
  const struct {
    std::string fault;
    std::function<void(Request&)> make;
  } cases[] = {
      {"a coefficient not finite", [](Request& r) { r.beta[1] = NAN; }},
      {"an infinite intercept", [](Request& r) { r.beta[0] = INFINITY; }},
      {"a response not finite", [](Request& r) { r.data[2 * kSites + 7] = NAN; }},
      {"a covariate infinite", [](Request& r) { r.data[3 * kSites + 39] = -INFINITY; }},
      {"a coordinate not finite", [](Request& r) { r.data[0] = NAN; }},
      {"a weight of zero", [](Request& r) { r.weights[4] = 0.0; }},
      {"a negative weight", [](Request& r) { r.weights[4] = -1.0; }},
      {"a weight not finite", [](Request& r) { r.weights[4] = NAN; }},
      {"a latitude past the pole on the sphere",
       [](Request& r) {
         // The distance has to change as well: 90.5 is finite and an ordinary coordinate on the
         // plane.
         r.model = model_on(SPATSA_DISTANCE_SPHERE);
         r.data[kSites + 3] = 90.5;
       }},
      {"a partial sill of zero",
       [](Request& r) { r.model.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = 0.0; }},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that faults do not pile up and hide which one was refused.
    Request r;
    c.make(r);
    std::vector<double> rows;
    spatsa::SiteStore sites{};
    EXPECT_EQ(check(r, rows, sites), SPATSA_UNCERTAINTY_INVALID) << c.fault;

    // A marker that must survive the refused call; the entry may write the value only on success.
    double value = -5.0;
    // Neighbours of -1 selects the exact likelihood.
    EXPECT_EQ(spatsa_log_likelihood_model(r.data.data(), kSites, kColumns, r.weights.data(),
                                          r.beta.data(), &r.model, -1, 1, 1, &value),
              SPATSA_UNCERTAINTY_INVALID)
        << c.fault;
    EXPECT_EQ(value, -5.0) << c.fault;

    const int d = 5;
    // The marker is -1, which no variance on a diagonal can equal, so a write to the sandwich's
    // first element shows.
    std::vector<double> H(d * d, -1.0), V(H), J(H), sandwich(H), run(H);
    spatsa_uncertainty_result result{H.data(), V.data(), J.data(), sandwich.data(), run.data(),
                                     nullptr};
    const spatsa_subsample_scheme scheme{SPATSA_SCHEME_UNIFORM, 10, 0, 0};
    // Gain constant t0, iterations, first averaged iteration and chains: the average starts at 200
    // / 2 + 1 = 101, as for an engine's fit.
    const spatsa_run_schedule schedule{10, 200, 101, 1};
    EXPECT_EQ(spatsa_uncertainty_model(r.data.data(), kSites, kColumns, r.weights.data(),
                                       &r.model, r.beta.data(), &scheme, &schedule, nullptr, 4,
                                       2, 1, 1, &result),
              SPATSA_UNCERTAINTY_INVALID)
        << c.fault;
    EXPECT_EQ(sandwich[0], -1.0) << c.fault;
  }
}

TEST(ModelTable, TheUsableRequestIsAcceptedByBothEntries) {
  // The fixture of the faults above is itself usable, so each refusal
  // comes from its one fault.
  const Request r;
  // Starts as NaN, so a call that reports success without writing fails the finiteness check
  // below.
  double value = NAN;
  EXPECT_EQ(spatsa_log_likelihood_model(r.data.data(), kSites, kColumns, r.weights.data(),
                                        r.beta.data(), &r.model, -1, 1, 1, &value),
            SPATSA_UNCERTAINTY_OK);
  EXPECT_TRUE(std::isfinite(value));
  const int d = 5;
  std::vector<double> H(d * d), V(H), J(H), sandwich(H), run(H);
  spatsa_uncertainty_result result{H.data(), V.data(), J.data(), sandwich.data(), run.data(),
                                   nullptr};
  const spatsa_subsample_scheme scheme{SPATSA_SCHEME_UNIFORM, 10, 0, 0};
  const spatsa_run_schedule schedule{10, 200, 101, 1};
  EXPECT_EQ(spatsa_uncertainty_model(r.data.data(), kSites, kColumns, r.weights.data(), &r.model,
                                     r.beta.data(), &scheme, &schedule, nullptr, 4, 2, 1, 1,
                                     &result),
            SPATSA_UNCERTAINTY_OK);
  // The buffer starts at zero and this is a diagonal element, a variance: a positive value shows
  // that the entry wrote it.
  EXPECT_GT(sandwich[0], 0.0);
}

}  // namespace
