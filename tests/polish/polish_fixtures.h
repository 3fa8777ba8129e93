// polish_fixtures.h -- simulated tables for the polish's tests and the
// dense Gaussian formulas (exact profile likelihood, GLS, Fisher
// information) the polish must reproduce when every site sees all earlier
// ones.
#ifndef SPATSA_TESTS_POLISH_POLISH_FIXTURES_H
#define SPATSA_TESTS_POLISH_POLISH_FIXTURES_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "covariance/model.h"
#include "linalg/dense_cholesky.h"
#include "polish/vecchia_profile.h"
#include "spatsa_polish.h"
#include "support/site_tables.h"
#include "uncertainty/dense_reference.h"

namespace spatsa_test {

using spatsa::covariance::Model;
using spatsa::covariance::Point;

inline spatsa_covariance_model exponential(double phi, double sigma2, double tau2) {
  return covariance_spec(SPATSA_COVARIANCE_EXPONENTIAL, phi, sigma2, tau2);
}

// The polish's settings: k neighbours, at most `steps` steps, the grid
// maxmin order from seed 1, no exact threshold.
inline spatsa_polish_settings polish_settings(int k, int steps, double tolerance = 1e-6) {
  spatsa_polish_settings s{};
  s.neighbours = k;
  s.max_steps = steps;
  s.tolerance = tolerance;
  s.exact_max_sites = 0;
  s.order = SPATSA_ORDER_MAXMIN;
  s.seed = 1;
  return s;
}

// A table in KVTc's column-major layout: n sites uniform in [0, side]^2
// (or, on the sphere, longitudes lon0 + [0, side] and latitudes
// lat0 + [0, side] degrees), y = 1 + 0.5 x1 - 0.25 x2 + w + e drawn from
// `model` exactly (one dense Cholesky factor), two standard normal
// covariates; weights, when given, multiply the nugget's precision.
struct Table {
  int n = 0, ncol = 5;
  std::vector<double> data, weights;
};

inline Table simulate(int n, const spatsa_covariance_model& described, double side, std::uint64_t seed,
                      bool weighted = false, double lon0 = 0.0, double lat0 = 0.0) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, side), uw(0.5, 2.0);
  std::normal_distribution<double> g(0.0, 1.0);
  Table t;
  t.n = n;
  const std::size_t un = static_cast<std::size_t>(n);
  t.data.assign(un * 5, 0.0);
  if (weighted) t.weights.resize(un);
  const bool sphere = described.distance == SPATSA_DISTANCE_SPHERE;
  for (std::size_t i = 0; i < un; ++i) {
    t.data[i] = (sphere ? lon0 : 0.0) + u(gen);
    t.data[i + un] = (sphere ? lat0 : 0.0) + u(gen);
    t.data[i + 3 * un] = g(gen);
    t.data[i + 4 * un] = g(gen);
    if (weighted) t.weights[i] = uw(gen);
  }
  const Model model = Model::from_public(described, spatsa::covariance::Purpose::kEvaluate);
  std::vector<Point> p(un);
  for (std::size_t i = 0; i < un; ++i) p[i] = model.place(t.data[i], t.data[i + un]);
  std::vector<double> C(un * un);
  model.covariance_matrix(p.data(), n, weighted ? t.weights.data() : nullptr, C.data(), n);
  spatsa::cholesky_factor(C.data(), n, n);
  std::vector<double> e(un);
  for (double& v : e) v = g(gen);
  for (std::size_t i = 0; i < un; ++i) {
    double w = 0.0;
    for (std::size_t j = 0; j <= i; ++j) w += C[i * un + j] * e[j];
    t.data[i + 2 * un] = 1.0 + 0.5 * t.data[i + 3 * un] - 0.25 * t.data[i + 4 * un] + w;
  }
  return t;
}

// The exact profile at `model` by dense formulas: the log-likelihood at the
// GLS beta, beta, its covariance and the Fisher information
// 1/2 tr(C^-1 dC_a C^-1 dC_b) in the model's working entries.
struct DenseProfile {
  double log_likelihood = 0.0;
  double quadratic = 0.0;  // r' C^-1 r at the GLS beta
  std::vector<double> beta;
  Matrix beta_covariance, information;
};

inline DenseProfile dense_profile(const Table& t, const Model& model) {
  const int n = t.n, p = t.ncol - 2, q = model.working_size();
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<Point> pts(un);
  for (std::size_t i = 0; i < un; ++i) pts[i] = model.place(t.data[i], t.data[i + un]);
  Matrix C = zeros(n, n);
  std::vector<Matrix> dC(static_cast<std::size_t>(q), zeros(n, n));
  std::vector<double> grad(static_cast<std::size_t>(q) + 1);
  int nugget = -1;
  for (int e = 0; e < q; ++e)
    if (model.working_slot(e) == spatsa::covariance::kNugget) nugget = e;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double c = model.gradient(pts[i], pts[j], grad.data());
      C[i][j] = C[j][i] = i == j ? model.value(spatsa::covariance::kPartialSill) : c;
      for (int e = 0; e < q; ++e) dC[e][i][j] = dC[e][j][i] = grad[e];
    }
  for (int i = 0; i < n; ++i) {
    const double nug = model.nugget(t.weights.empty() ? 1.0 : t.weights[i]);
    C[i][i] += nug;
    if (nugget >= 0) dC[nugget][i][i] = nug;
  }
  const Matrix Ci = inverse(C);
  Matrix X = zeros(n, p), Y = zeros(n, 1);
  for (int i = 0; i < n; ++i) {
    X[i][0] = 1.0;
    for (int j = 1; j < p; ++j) X[i][j] = t.data[i + (2 + j) * un];
    Y[i][0] = t.data[i + 2 * un];
  }
  const Matrix XtCi = product(transpose(X), Ci);
  DenseProfile d;
  d.beta_covariance = inverse(product(XtCi, X));
  const Matrix beta = product(d.beta_covariance, product(XtCi, Y));
  for (int j = 0; j < p; ++j) d.beta.push_back(beta[j][0]);
  Matrix r = Y;
  const Matrix fitted = product(X, beta);
  for (int i = 0; i < n; ++i) r[i][0] -= fitted[i][0];
  const double quad = product(transpose(r), product(Ci, r))[0][0];
  d.quadratic = quad;
  std::vector<double> Cf(un * un);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Cf[i * un + j] = C[i][j];
  spatsa::cholesky_factor(Cf.data(), n, n);
  d.log_likelihood = -0.5 * (n * std::log(2.0 * M_PI) + spatsa::cholesky_log_determinant(Cf.data(), n, n) + quad);
  std::vector<Matrix> W;
  for (int e = 0; e < q; ++e) W.push_back(product(Ci, dC[e]));
  d.information = zeros(q, q);
  for (int a = 0; a < q; ++a)
    for (int b = 0; b < q; ++b) d.information[a][b] = 0.5 * trace(product(W[a], W[b]));
  return d;
}

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_POLISH_POLISH_FIXTURES_H
