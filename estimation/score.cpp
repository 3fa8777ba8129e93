// score.cpp -- the working score of one subsample under the exponential
// covariance model with nugget.
//
// For y ~ N(X beta, C), C = sigma2 R + tau2 I, R[a][b] = exp(-d_ab / phi),
// the log-likelihood gradient is
//   d/d beta = X^T C^-1 (y - X beta),
//   d/d psi  = 1/2 (alpha^T dC/dpsi alpha - trace(C^-1 dC/dpsi)),
// alpha = C^-1 (y - X beta), with dC/dphi = sigma2 dR (dR = dR/dphi),
// dC/dsigma2 = R, dC/dtau2 = I; the chain rule d/d log psi = psi d/d psi
// carries the three covariance entries to the log scale.
//
// The order of every sum and product below is part of the results (a
// faster form of this computation must reproduce them bit for bit): sums
// start at 0.0 and run in ascending index, double sums with a outside and b
// inside over the full matrices, products grouped left to right as written.
#include <cmath>

#include "estimation/estimation_internal.h"
#include "spatsa_linalg.h"

namespace spatsa {

namespace {

// Whether every entry of C = sigma2 R + tau2 I is finite, judged from R
// (intact after the inversion) and the two variances.
bool covariance_is_finite(double** R, int m, double sigma2, double tau2) {
  if (!std::isfinite(sigma2) || !std::isfinite(tau2) ||
      !std::isfinite(tau2 + sigma2))
    return false;
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b < a; ++b)
      if (!std::isfinite(R[a][b])) return false;
  return true;
}

}  // namespace

bool subsample_score(const EstimationWorkspace& work,
                     const ParameterVector& theta, double* U) {
  double** const sites = work.sites;
  const int* const sample = work.sample;
  const int m = work.m;
  const int p = work.p;
  double** const D = work.D;
  double** const R = work.R;
  double** const C = work.C;
  double** const Cinv = work.Cinv;
  double** const dR = work.dR;
  double** const X = work.X;
  double* const e = work.e;
  double* const alpha = work.alpha;
  double* const g = work.g;
  const double* const beta = theta.beta;

  // Natural values of the state as it stands before this attempt's step.
  const double phi = std::exp(theta.log_range);
  const double sigma2 = std::exp(theta.log_partial_sill);
  const double tau2 = std::exp(theta.log_nugget);

  // Distances, correlations, covariance and dR/dphi, one computation per
  // unordered pair, stored in both triangles.
  for (int a = 1; a <= m; ++a) {
    R[a][a] = 1.0;
    D[a][a] = 0.0;
    C[a][a] = tau2 + sigma2;
    dR[a][a] = 0.0;
    const double* site_a = sites[sample[a]];
    for (int b = 1; b < a; ++b) {
      const double* site_b = sites[sample[b]];
      const double dx = site_a[1] - site_b[1];
      const double dz = site_a[2] - site_b[2];
      const double d = std::sqrt(dx * dx + dz * dz);
      D[a][b] = D[b][a] = d;
      const double r = std::exp(-(d / phi));
      R[a][b] = R[b][a] = r;
      C[a][b] = C[b][a] = r * sigma2;
      dR[a][b] = dR[b][a] = ((d / phi) * r) / phi;
    }
  }

  // C holds LU factors from here on.  The log-determinant itself is not
  // needed, but NaN from a finite C means the inverse's scratch was refused
  // and Cinv was not written.  (A C with non-finite entries gives NaN
  // genuinely; the score is then non-finite whatever Cinv holds, and the
  // driver rejects the attempt.)
  const double log_det = matrix_inverse(C, Cinv, m);
  if (std::isnan(log_det) && covariance_is_finite(R, m, sigma2, tau2))
    return false;

  // Design rows (intercept, covariates) and residuals.
  for (int a = 1; a <= m; ++a) {
    const double* site = sites[sample[a]];
    X[a][1] = 1.0;
    for (int k = 2; k <= p; ++k) X[a][k] = site[k + 2];
    double trend = 0.0;
    for (int k = 1; k <= p; ++k) trend += beta[k] * X[a][k];
    e[a] = site[3] - trend;
  }

  for (int a = 1; a <= m; ++a) {
    double sum = 0.0;
    for (int b = 1; b <= m; ++b) sum += Cinv[a][b] * e[b];
    alpha[a] = sum;
  }

  for (int k = 1; k <= p; ++k) {
    double sum = 0.0;
    for (int a = 1; a <= m; ++a) sum += alpha[a] * X[a][k];
    g[k] = sum;
  }

  // Quadratic forms alpha^T M alpha and traces of Cinv M for M = dR, R, I.
  double q_dR = 0.0, t_dR = 0.0, q_R = 0.0, t_R = 0.0;
  for (int a = 1; a <= m; ++a) {
    for (int b = 1; b <= m; ++b) {
      q_dR += dR[a][b] * alpha[a] * alpha[b];
      t_dR += Cinv[a][b] * dR[b][a];
      q_R += R[a][b] * alpha[a] * alpha[b];
      t_R += Cinv[a][b] * R[b][a];
    }
  }
  double q_I = 0.0, t_I = 0.0;
  for (int a = 1; a <= m; ++a) {
    q_I += alpha[a] * alpha[a];
    t_I += Cinv[a][a];
  }

  // Scores on the natural scale.
  const double s_phi = (q_dR - t_dR) * (0.5 * sigma2);
  const double s_sigma2 = (q_R - t_R) * 0.5;
  const double s_tau2 = (q_I - t_I) * 0.5;

  for (int k = 1; k <= p; ++k) U[k] = g[k];
  U[p + 1] = s_phi * phi;
  U[p + 2] = s_sigma2 * sigma2;
  U[p + 3] = s_tau2 * tau2;
  return true;
}

}  // namespace spatsa
