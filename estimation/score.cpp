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
//    the derivative; the pairs are written below the diagonal row by row
//    and copied above it in tiles;
//  - the traces take dR[a][b] and R[a][b] in place of dR[b][a] and R[b][a],
//    and alpha takes Cinv[b][a] in place of Cinv[a][b] (these matrices are
//    exactly symmetric), so every pass walks its matrices row by row; the
//    row sums of alpha advance side by side, and the four double sums share
//    one walk, each still one running sum in (a, b) order;
//  - the inverse works in scratch made once per estimation call.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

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

namespace {

// m[b][a] = m[a][b] for b < a, in square tiles.
void mirror_lower_triangle(double** matrix, int m) {
  constexpr int kTile = 32;
  for (int a0 = 1; a0 <= m; a0 += kTile) {
    const int a1 = a0 + kTile - 1 < m ? a0 + kTile - 1 : m;
    for (int b0 = 1; b0 <= a1; b0 += kTile) {
      const int b1 = b0 + kTile - 1 < a1 ? b0 + kTile - 1 : a1;
      for (int b = b0; b <= b1; ++b) {
        double* const row_b = matrix[b];
        for (int a = (a0 > b + 1 ? a0 : b + 1); a <= a1; ++a) row_b[a] = matrix[a][b];
      }
    }
  }
}

}  // namespace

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
  // unordered pair, written below the diagonal row by row and then copied
  // above it tile by tile (the same values in both triangles, without a
  // store per column).  Until the residuals are formed, e and alpha hold
  // the sampled sites' two coordinates side by side.
  const OrderedKernels& kernels = selected_kernels();
  double* const x = e;
  double* const z = alpha;
  for (int a = 1; a <= m; ++a) {
    x[a] = sites[sample[a]][1];
    z[a] = sites[sample[a]][2];
  }
  for (int a = 1; a <= m; ++a) {
    R[a][a] = 1.0;
    D[a][a] = 0.0;
    C[a][a] = tau2 + sigma2;
    dR[a][a] = 0.0;
    double* const Ra = R[a];
    double* const dRa = dR[a];
    // Three passes over the row, so that no exponential waits on a
    // division in flight: the distances and d / phi (kept in dR's row for
    // the moment), the exponentials, then C and dR = ((d / phi) r) / phi.
    kernels.distances(a - 1, x[a], z[a], x + 1, z + 1, phi, D[a] + 1, dRa + 1);
    for (int b = 1; b < a; ++b) Ra[b] = std::exp(-dRa[b]);
    kernels.covariances(a - 1, Ra + 1, sigma2, phi, C[a] + 1, dRa + 1);
  }
  mirror_lower_triangle(D, m);
  mirror_lower_triangle(R, m);
  mirror_lower_triangle(C, m);
  mirror_lower_triangle(dR, m);

  // C holds LU factors from here on; the log-determinant is not needed.
  symmetric_inverse_in(kernels, *work.inverse, C, Cinv);

  // Design rows (intercept, covariates) and residuals.
  for (int a = 1; a <= m; ++a) {
    const double* site = sites[sample[a]];
    X[a][1] = 1.0;
    for (int k = 2; k <= p; ++k) X[a][k] = site[k + 2];
    double trend = 0.0;
    for (int k = 1; k <= p; ++k) trend += beta[k] * X[a][k];
    e[a] = site[3] - trend;
  }

  // alpha = Cinv e: alpha[a] = sum over b of Cinv[a][b] e[b], ascending b,
  // for all a at once (Cinv is exactly symmetric, so row b holds
  // Cinv[a][b] for every a).
  for (int a = 1; a <= m; ++a) alpha[a] = 0.0;
  for (int b = 1; b <= m; ++b) {
    const double* const Cinv_b = Cinv[b];
    const double e_b = e[b];
    for (int a = 1; a <= m; ++a) alpha[a] += Cinv_b[a] * e_b;
  }

  for (int k = 1; k <= p; ++k) {
    double sum = 0.0;
    for (int a = 1; a <= m; ++a) sum += alpha[a] * X[a][k];
    g[k] = sum;
  }

  // The traces of Cinv dR and Cinv R and the quadratic forms alpha^T dR
  // alpha and alpha^T R alpha: four running sums in one walk, each in
  // (a, b) order.
  double q_dR = 0.0, t_dR = 0.0, q_R = 0.0, t_R = 0.0;
  for (int a = 1; a <= m; ++a) {
    const double* const Cinv_a = Cinv[a];
    const double* const dRa = dR[a];
    const double* const Ra = R[a];
    const double alpha_a = alpha[a];
    for (int b = 1; b <= m; ++b) {
      q_dR += dRa[b] * alpha_a * alpha[b];
      t_dR += Cinv_a[b] * dRa[b];
      q_R += Ra[b] * alpha_a * alpha[b];
      t_R += Cinv_a[b] * Ra[b];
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
