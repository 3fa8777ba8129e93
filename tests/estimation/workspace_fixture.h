// workspace_fixture.h -- a test-owned estimation workspace over a site
// table given row by row, and the log-likelihood that the score must be the
// gradient of.
#ifndef SPATSA_TESTS_ESTIMATION_WORKSPACE_FIXTURE_H
#define SPATSA_TESTS_ESTIMATION_WORKSPACE_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "estimation/estimation_internal.h"
#include "random/sampling.h"
#include "support/offset_arrays.h"

namespace spatsa_test {

// Site rows (x, z, y, covariates...), p = ncol - 2, subsample size m.
class OwnedWorkspace {
 public:
  OwnedWorkspace(const std::vector<std::vector<double>>& rows, int m)
      : n_(static_cast<int>(rows.size())),
        ncol_(static_cast<int>(rows.at(0).size())),
        p_(ncol_ - 2),
        m_(m),
        sites_(n_, ncol_),
        R_(m, m), C_(m, m), Cinv_(m, m), D_(m, m), dR_(m, m), X_(m, p_),
        sample_(m), e_(m), alpha_(m), g_(p_), step_(p_ + 3), score_(p_ + 3),
        beta_(p_), draw_scratch_(spatsa::sampling_scratch_last(m, n_)) {
    for (int i = 1; i <= n_; ++i)
      for (int j = 1; j <= ncol_; ++j) sites_[i][j] = rows[i - 1].at(j - 1);
    w_.sites = sites_;
    w_.n = n_;
    w_.ncol = ncol_;
    w_.p = p_;
    w_.m = m_;
    w_.sample = sample_;
    w_.R = R_;
    w_.C = C_;
    w_.Cinv = Cinv_;
    w_.D = D_;
    w_.dR = dR_;
    w_.X = X_;
    w_.e = e_;
    w_.alpha = alpha_;
    w_.g = g_;
    w_.step = step_;
    w_.score = score_;
    w_.inverse = spatsa::new_inverse_workspace(m);
    if (w_.inverse == nullptr) throw std::bad_alloc();
    w_.draw_scratch = draw_scratch_.get();  // indices 0..last
    theta_.beta = beta_;
  }
  ~OwnedWorkspace() { spatsa::delete_inverse_workspace(w_.inverse); }
  OwnedWorkspace(const OwnedWorkspace&) = delete;
  OwnedWorkspace& operator=(const OwnedWorkspace&) = delete;

  const spatsa::EstimationWorkspace& work() const { return w_; }
  spatsa::ParameterVector& theta() { return theta_; }
  int p() const { return p_; }
  int m() const { return m_; }
  int* sample() { return sample_; }
  double** sites() const { return sites_; }
  double** D() const { return D_; }
  double** R() const { return R_; }
  double** dR() const { return dR_; }
  double** Cinv() const { return Cinv_; }

  void set_sample(std::initializer_list<int> rows) {
    int a = 1;
    for (int r : rows) sample_[a++] = r;
  }
  void set_sample(const std::vector<int>& rows) {
    for (int a = 1; a <= m_; ++a) sample_[a] = rows.at(a - 1);
  }
  // theta = (beta[1..p], log range, log partial sill, log nugget).
  void set_theta(const std::vector<double>& entries) {
    for (int k = 1; k <= p_; ++k) theta_.beta[k] = entries.at(k - 1);
    theta_.log_range = entries.at(p_);
    theta_.log_partial_sill = entries.at(p_ + 1);
    theta_.log_nugget = entries.at(p_ + 2);
  }
  std::vector<double> theta_entries() const {
    std::vector<double> out;
    for (int k = 1; k <= p_; ++k) out.push_back(theta_.beta[k]);
    out.push_back(theta_.log_range);
    out.push_back(theta_.log_partial_sill);
    out.push_back(theta_.log_nugget);
    return out;
  }
  // U[1..p+3] at the current theta, as a 0-based vector.
  std::vector<double> score() {
    DVector U(p_ + 3);
    EXPECT_TRUE(spatsa::subsample_score(w_, theta_, U));
    std::vector<double> out;
    for (int k = 1; k <= p_ + 3; ++k) out.push_back(U[k]);
    return out;
  }

 private:
  int n_, ncol_, p_, m_;
  DMatrix sites_;
  DMatrix R_, C_, Cinv_, D_, dR_, X_;
  IVector sample_;
  DVector e_, alpha_, g_, step_, score_, beta_;
  IVector draw_scratch_;  // indices 0..last
  spatsa::EstimationWorkspace w_;
  spatsa::ParameterVector theta_;
};

// Gaussian log-likelihood of the sampled rows at (beta, log phi, log
// sigma2, log tau2), by a Cholesky factor written here, independent of the
// module:  -1/2 log|C| - 1/2 e^T C^-1 e - m/2 log(2 pi).
inline double subsample_loglik(double** sites, const std::vector<int>& rows,
                               const std::vector<double>& theta, int p) {
  const int m = static_cast<int>(rows.size());
  const double phi = std::exp(theta[p]);
  const double sigma2 = std::exp(theta[p + 1]);
  const double tau2 = std::exp(theta[p + 2]);
  std::vector<double> L(static_cast<std::size_t>(m) * m, 0.0);
  auto at = [&](int a, int b) -> double& { return L[static_cast<std::size_t>(a) * m + b]; };
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      const double* sa = sites[rows[a]];
      const double* sb = sites[rows[b]];
      const double d = std::hypot(sa[1] - sb[1], sa[2] - sb[2]);
      at(a, b) = sigma2 * std::exp(-d / phi) + (a == b ? tau2 : 0.0);
    }
  for (int j = 0; j < m; ++j) {
    for (int k = 0; k < j; ++k) at(j, j) -= at(j, k) * at(j, k);
    at(j, j) = std::sqrt(at(j, j));
    for (int i = j + 1; i < m; ++i) {
      for (int k = 0; k < j; ++k) at(i, j) -= at(i, k) * at(j, k);
      at(i, j) /= at(j, j);
    }
  }
  // Forward solve L w = e; e^T C^-1 e = w^T w.
  std::vector<double> w(m);
  double logdet = 0.0, quad = 0.0;
  for (int a = 0; a < m; ++a) {
    const double* s = sites[rows[a]];
    double mean = theta[0];
    for (int k = 1; k < p; ++k) mean += theta[k] * s[k + 3];
    double v = s[3] - mean;
    for (int k = 0; k < a; ++k) v -= at(a, k) * w[k];
    w[a] = v / at(a, a);
    quad += w[a] * w[a];
    logdet += 2.0 * std::log(at(a, a));
  }
  return -0.5 * logdet - 0.5 * quad - 0.5 * m * std::log(2.0 * M_PI);
}

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_ESTIMATION_WORKSPACE_FIXTURE_H
