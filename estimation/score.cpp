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
// The order of every sum and product below is part of the results: sums
// start at 0.0 and run in ascending index, double sums with a outside and b
// inside over the full matrices, products grouped left to right as written.
// Within that, the passes are arranged for speed without changing a bit:
//  - d / phi is formed once per pair and serves both the correlation and
//    the derivative;
//  - the traces take dR[a][b] and R[a][b] in place of dR[b][a] and R[b][a]
//    (both triangles hold the same value), so every double sum walks its
//    matrices row by row, and they run in the same pass as alpha, whose row
//    sums are independent of them;
//  - the inverse works in scratch made once per estimation call.
#include <cmath>
#include <cstdlib>
#include <new>

#include "estimation/estimation_internal.h"
#include "linalg/dense_work.h"
#include "linalg/ordered_kernels.h"

namespace spatsa {

InverseWorkspace* new_inverse_workspace(int m) {
  void* storage = std::malloc(sizeof(InverseWorkspace));
  if (storage == nullptr) return nullptr;
  // The constructor takes its own scratch; it cannot throw.
  InverseWorkspace* workspace = new (storage) InverseWorkspace(m);
  if (workspace->ok()) return workspace;
  delete_inverse_workspace(workspace);
  return nullptr;
}

void delete_inverse_workspace(InverseWorkspace* workspace) {
  if (workspace == nullptr) return;
  workspace->~InverseWorkspace();
  std::free(workspace);
}

bool subsample_score(const EstimationWorkspace& work,
                     const ParameterVector& theta, double* U) {
  if (work.inverse == nullptr) return false;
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
    double* const Da = D[a];
    double* const Ra = R[a];
    double* const Ca = C[a];
    double* const dRa = dR[a];
    for (int b = 1; b < a; ++b) {
      const double* site_b = sites[sample[b]];
      const double dx = site_a[1] - site_b[1];
      const double dz = site_a[2] - site_b[2];
      const double d = std::sqrt(dx * dx + dz * dz);
      const double scaled = d / phi;
      const double r = std::exp(-scaled);
      Da[b] = D[b][a] = d;
      Ra[b] = R[b][a] = r;
      Ca[b] = C[b][a] = r * sigma2;
      dRa[b] = dR[b][a] = (scaled * r) / phi;
    }
  }

  // C holds LU factors from here on; the log-determinant is not needed.
  symmetric_inverse_in(selected_kernels(), *work.inverse, C, Cinv);

  // Design rows (intercept, covariates) and residuals.
  for (int a = 1; a <= m; ++a) {
    const double* site = sites[sample[a]];
    X[a][1] = 1.0;
    for (int k = 2; k <= p; ++k) X[a][k] = site[k + 2];
    double trend = 0.0;
    for (int k = 1; k <= p; ++k) trend += beta[k] * X[a][k];
    e[a] = site[3] - trend;
  }

  // alpha = Cinv e, row by row, and in the same walk over Cinv the traces
  // of Cinv dR and Cinv R (each its own running sum, in (a, b) order).
  double t_dR = 0.0, t_R = 0.0;
  for (int a = 1; a <= m; ++a) {
    const double* const Cinv_a = Cinv[a];
    const double* const dRa = dR[a];
    const double* const Ra = R[a];
    double sum = 0.0;
    for (int b = 1; b <= m; ++b) {
      const double c = Cinv_a[b];
      sum += c * e[b];
      t_dR += c * dRa[b];
      t_R += c * Ra[b];
    }
    alpha[a] = sum;
  }

  for (int k = 1; k <= p; ++k) {
    double sum = 0.0;
    for (int a = 1; a <= m; ++a) sum += alpha[a] * X[a][k];
    g[k] = sum;
  }

  // Quadratic forms alpha^T dR alpha and alpha^T R alpha, in (a, b) order.
  double q_dR = 0.0, q_R = 0.0;
  for (int a = 1; a <= m; ++a) {
    const double* const dRa = dR[a];
    const double* const Ra = R[a];
    const double alpha_a = alpha[a];
    for (int b = 1; b <= m; ++b) {
      q_dR += dRa[b] * alpha_a * alpha[b];
      q_R += Ra[b] * alpha_a * alpha[b];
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
