// literal_estimation.cpp -- the literal attempt (see literal_estimation.h).
#include "support/literal_estimation.h"

#include <climits>
#include <cmath>
#include <limits>

#include "arrays/offset_storage.h"
#include "random/uniform.h"
#include "support/literal_linalg.h"
#include "support/literal_sampling.h"

namespace spatsa_literal {

using spatsa::EstimationWorkspace;
using spatsa::ParameterVector;

// Estimates a linear trend and an exponential covariance with nugget by stochastic approximation
// on random subsamples. The entry at the end copies the caller's table into 1-based rows,
// allocates one workspace and runs the driver, which makes attempts until niter are accepted or
// too many are rejected. An attempt draws a subsample into the workspace, computes the score
// there, moves theta by gain times score and has the move judged. The matrices are scratch
// overwritten by each attempt, and the three covariance parameters stay logarithms until the
// results are written out.
bool literal_subsample_score(const EstimationWorkspace& work, const ParameterVector& theta, double* U) {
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

  const double phi = std::exp(theta.log_range);
  const double sigma2 = std::exp(theta.log_partial_sill);
  const double tau2 = std::exp(theta.log_nugget);

  for (int a = 1; a <= m; ++a) {
    R[a][a] = 1.0;
    D[a][a] = 0.0;
    C[a][a] = tau2 + sigma2;
    dR[a][a] = 0.0;
    const double* site_a = sites[sample[a]];
    // Each pair is computed once and mirrored, so the matrices are exactly symmetric.
    for (int b = 1; b < a; ++b) {
      const double* site_b = sites[sample[b]];
      const double dx = site_a[1] - site_b[1];
      const double dz = site_a[2] - site_b[2];
      const double d = std::sqrt(dx * dx + dz * dz);
      D[a][b] = D[b][a] = d;
      const double r = std::exp(-(d / phi));
      R[a][b] = R[b][a] = r;
      C[a][b] = C[b][a] = r * sigma2;
      // Derivative of exp(-d/phi) with respect to phi, without the factor sigma2. With d = 2 and
      // phi = 2, r is about 0.368 and the entry about 0.184.
      dR[a][b] = dR[b][a] = ((d / phi) * r) / phi;
    }
  }

  // The inversion leaves LU factors in C, so the covariance is gone from here on; the sums below
  // read only Cinv, R and dR.
  literal_matrix_inverse(C, Cinv, m);

  for (int a = 1; a <= m; ++a) {
    const double* site = sites[sample[a]];
    X[a][1] = 1.0;
    // Site columns 1 and 2 are coordinates and 3 is the response, so covariate k = 2 comes from
    // column 4.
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

  // The q sums are quadratic forms in alpha and the t sums traces with Cinv; half of q - t is the
  // Gaussian log-likelihood's derivative for that covariance parameter.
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

  // C changes with phi as sigma2 * dR, hence the extra sigma2 here; its derivative is R for sigma2
  // and the identity for tau2.
  const double s_phi = (q_dR - t_dR) * (0.5 * sigma2);
  const double s_sigma2 = (q_R - t_R) * 0.5;
  const double s_tau2 = (q_I - t_I) * 0.5;

  for (int k = 1; k <= p; ++k) U[k] = g[k];
  // Chain rule for logarithms: the derivative in log phi is phi times the one in phi, and likewise
  // for the next two.
  U[p + 1] = s_phi * phi;
  U[p + 2] = s_sigma2 * sigma2;
  U[p + 3] = s_tau2 * tau2;
  return true;
}

spatsa::AttemptVerdict literal_attempt(const EstimationWorkspace& work, ParameterVector& theta,
                                       const spatsa::GainAndBound& schedule, int c) {
  const int p = work.p;
  double* const step = work.step;
  double* const U = work.score;
  literal_subset_sample(work.sample, work.m, work.n);
  literal_subsample_score(work, theta, U);
  for (int k = 1; k <= p + 3; ++k) step[k] = schedule.gain * U[k];
  // Theta moves before the verdict is known, so a rejected attempt leaves it displaced; the driver
  // then replaces it with a fresh random start.
  for (int k = 1; k <= p; ++k) theta.beta[k] += step[k];
  theta.log_range += step[p + 1];
  theta.log_partial_sill += step[p + 2];
  theta.log_nugget += step[p + 3];
  return spatsa::judge_attempt(step, theta, p, schedule.bound, c);
}

spatsa::DriverOutcome literal_stochastic_approximation(const EstimationWorkspace& work, int t0, int niter,
                                                       ParameterVector& theta) {
  const int p = work.p;
  int c = 0;
  spatsa::random_start(theta, p);
  int i = 1;
  while (i <= niter) {
    const spatsa::GainAndBound schedule = spatsa::gain_and_bound(i, t0);
    if (literal_attempt(work, theta, schedule, c) == spatsa::AttemptVerdict::kAccepted) {
      ++i;
      continue;
    }
    // The count covers the whole run and is not cleared by an acceptance. A rejection leaves i
    // alone, so the same iteration, with the same gain and bound, is tried again from the new
    // start.
    ++c;
    if (c >= spatsa::kMaxRejectedAttempts) return spatsa::DriverOutcome::kRestartCapHit;
    spatsa::random_start(theta, p);
  }
  return spatsa::DriverOutcome::kCompleted;
}

void literal_KVTc(double* data, int* ncol_in, int* n_in, int* m_in, int* t0_in, int* niter_in, int* burnin,
                  double* beta, double* phi, double* sigma2, double* tau2) {
  const int ncol = *ncol_in, n = *n_in, m = *m_in, t0 = *t0_in, niter = *niter_in;
  (void)*burnin;
  const int p = ncol - 2;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto not_a_number = [&] {
    for (int k = 0; k < p; ++k) beta[k] = nan;
    *phi = *sigma2 = *tau2 = nan;
  };
  // Three columns give p = 1, the intercept alone, and m may not exceed n because the sampled
  // sites are distinct. Refused arguments yield NaN in all outputs.
  if (n < 1 || ncol < 3 || m < 1 || m > n || niter < 1 || t0 < 1 || ncol == INT_MAX) {
    not_a_number();
    return;
  }
  EstimationWorkspace w;
  w.n = n;
  w.ncol = ncol;
  w.p = p;
  w.m = m;
  w.sites = spatsa::new_offset_matrix<double>(1, n, 1, ncol);
  // The input is column-major and 0-based: with n = 100, row 2 of column 3 is data[1 + 200].
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= ncol; ++j)
      w.sites[i][j] = data[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * n];
  spatsa::seed_from_clock();
  w.sample = spatsa::new_offset_vector<int>(1, m);
  w.R = spatsa::new_offset_matrix<double>(1, m, 1, m);
  w.C = spatsa::new_offset_matrix<double>(1, m, 1, m);
  w.Cinv = spatsa::new_offset_matrix<double>(1, m, 1, m);
  w.D = spatsa::new_offset_matrix<double>(1, m, 1, m);
  w.dR = spatsa::new_offset_matrix<double>(1, m, 1, m);
  w.X = spatsa::new_offset_matrix<double>(1, m, 1, p);
  w.e = spatsa::new_offset_vector<double>(1, m);
  w.alpha = spatsa::new_offset_vector<double>(1, m);
  w.g = spatsa::new_offset_vector<double>(1, p);
  double* coefficients = spatsa::new_offset_vector<double>(1, p);
  w.step = spatsa::new_offset_vector<double>(1, p + 3);
  w.score = spatsa::new_offset_vector<double>(1, p + 3);

  ParameterVector theta;
  theta.beta = coefficients;
  if (literal_stochastic_approximation(w, t0, niter, theta) == spatsa::DriverOutcome::kCompleted) {
    for (int k = 1; k <= p; ++k) beta[k - 1] = theta.beta[k];
    *phi = std::exp(theta.log_range);
    *sigma2 = std::exp(theta.log_partial_sill);
    *tau2 = std::exp(theta.log_nugget);
  } else {
    not_a_number();
  }

  spatsa::delete_offset_vector(w.sample, 1);
  spatsa::delete_offset_matrix(w.R, 1, m, 1);
  spatsa::delete_offset_matrix(w.C, 1, m, 1);
  spatsa::delete_offset_matrix(w.Cinv, 1, m, 1);
  spatsa::delete_offset_matrix(w.D, 1, m, 1);
  spatsa::delete_offset_matrix(w.dR, 1, m, 1);
  spatsa::delete_offset_matrix(w.X, 1, m, 1);
  spatsa::delete_offset_vector(w.e, 1);
  spatsa::delete_offset_vector(w.alpha, 1);
  spatsa::delete_offset_vector(w.g, 1);
  spatsa::delete_offset_vector(coefficients, 1);
  spatsa::delete_offset_vector(w.step, 1);
  spatsa::delete_offset_vector(w.score, 1);
  // The site table has n rows where the other matrices have m, so it is released with its own
  // bound.
  spatsa::delete_offset_matrix(w.sites, 1, n, 1);
}

}  // namespace spatsa_literal
