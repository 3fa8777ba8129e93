// model_subsample.cpp -- one subsample's covariance under any model, its
// inverse, the derivatives in the model's working entries, the score and
// the Fisher information (engine/model_subsample.h).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cstddef>

#include "linalg/dense_cholesky.h"
#include "linalg/dense_product.h"
#include "engine/model_subsample.h"

namespace spatsa {

namespace {

// Evaluates the Gaussian likelihood's derivatives for one subsample of sites. evaluate() fills the
// design, residuals, covariance and its derivatives, inverts the covariance and stores alpha_, the
// inverse times the residuals. score() and information() only read those results, so they need a
// successful evaluate() first. Matrices are packed for the current size m and not for the
// capacity, so every offset depends on the m last evaluated.
std::size_t square(int m) { return static_cast<std::size_t>(m) * static_cast<std::size_t>(m); }

}  // namespace

// Everything is sized for the capacity once, so evaluating a smaller subsample just uses the front
// of each array. gradient_ keeps one element even when q is 0, so that its data() is a real
// address.
ModelSubsample::ModelSubsample(int capacity, int p, int q)
    : capacity_(capacity), p_(p), q_(q),
      design_(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(p)),
      residual_(static_cast<std::size_t>(capacity)),
      alpha_(static_cast<std::size_t>(capacity)),
      covariance_(square(capacity)), inverse_work_(positive_inverse_doubles(capacity)),
      inverse_(square(capacity)),
      derivative_(static_cast<std::size_t>(q) * square(capacity)),
      gradient_(static_cast<std::size_t>(q > 0 ? q : 1)),
      product_(static_cast<std::size_t>(q) * square(capacity)),
      pack_(product_pack_doubles(capacity)),
      point_(static_cast<std::size_t>(capacity)),
      sample_(static_cast<std::size_t>(capacity)) {}

bool ModelSubsample::evaluate(const SiteStore& sites, const int* sample, int m,
                              const double* beta, const covariance::Model& model,
                              const double* weights) {
  // Refusing here leaves the previous evaluation intact, whereas a failed inverse further down has
  // already overwritten it.
  if (m < 1 || m > capacity_ || model.working_size() != q_ || !model.ok()) return false;
  m_ = m;
  const int p = p_;
  const std::size_t ncol = static_cast<std::size_t>(sites.ncol), lm = static_cast<std::size_t>(m);
  const std::size_t block = square(m);
  for (int a = 0; a < m; ++a) {
    const double* row = sites.rows + static_cast<std::size_t>(sample[a]) * ncol;
    double* const xa = design_.data() + static_cast<std::size_t>(a) * p;
    xa[0] = 1.0;
    // A site's row holds x, z, the response and then the covariates, so design column 1 reads
    // row[3]. Column 0 is the intercept.
    for (int k = 1; k < p; ++k) xa[k] = row[k + 2];
    double trend = 0.0;
    for (int k = 0; k < p; ++k) trend += xa[k] * beta[k];
    residual_[a] = row[2] - trend;
    point_[a] = model.place(row[0], row[1]);
    sample_[a] = sample[a];
  }
  const double sill = model.value(covariance::kPartialSill);
  for (int a = 0; a < m; ++a) {
    // Each pair is computed once and mirrored, which makes the matrices exactly symmetric, as the
    // sums in score() assume.
    for (int b = 0; b < a; ++b) {
      const double c = model.gradient(point_[a], point_[b], gradient_.data());
      covariance_[a * lm + b] = covariance_[b * lm + a] = c;
      for (int k = 0; k < q_; ++k) {
        double* const dC = derivative_.data() + static_cast<std::size_t>(k) * block;
        dC[a * lm + b] = dC[b * lm + a] = gradient_[k];
      }
    }
    // Weights are indexed by the site's row in the store, not by its position a in the subsample.
    const double nugget = model.nugget(weights ? weights[sample[a]] : 1.0);
    covariance_[a * lm + a] = sill + nugget;
    for (int k = 0; k < q_; ++k) {
      const int slot = model.working_slot(k);
      // The working entries of the variances are logs, so each derivative is the variance itself;
      // the other parameters do not affect the diagonal. With sill 2 and nugget 0.5 the diagonal
      // is 2.5 and its derivatives are 2 and 0.5.
      derivative_[static_cast<std::size_t>(k) * block + a * lm + a] =
          slot == covariance::kPartialSill ? sill : slot == covariance::kNugget ? nugget : 0.0;
    }
  }
  // ModelChain::attempt turns this false into a step of infinite length, and so into a rejection.
  if (!symmetric_positive_inverse(covariance_.data(), m, m, inverse_work_.data(),
                                  inverse_.data(), m, nullptr))
    return false;
  for (int a = 0; a < m; ++a) alpha_[a] = dot(inverse_.data() + a * lm, residual_.data(), m);
  return true;
}

void ModelSubsample::score(double* U) const {
  const int m = m_, p = p_;
  const std::size_t lm = static_cast<std::size_t>(m), block = square(m);
  for (int k = 0; k < p; ++k) {
    double sum = 0.0;
    for (int a = 0; a < m; ++a) sum += design_[a * static_cast<std::size_t>(p) + k] * alpha_[a];
    U[k] = sum;
  }
  // 1/2 (alpha' dC alpha - tr(C^-1 dC)); the trace as the sum of the
  // elementwise product (both symmetric).
  for (int k = 0; k < q_; ++k) {
    const double* const dC = derivative_.data() + static_cast<std::size_t>(k) * block;
    double quadratic = 0.0;
    for (int a = 0; a < m; ++a) quadratic += alpha_[a] * dot(dC + a * lm, alpha_.data(), m);
    // One dot over m * m elements works because both matrices are stored without gaps. For a
    // single site with C = 2.5, dC = 2 and residual 1, alpha is 0.4, the quadratic 0.32 and the
    // trace 0.8, giving -0.24.
    U[p + k] = 0.5 * (quadratic - dot(inverse_.data(), dC, m * m));
  }
}

// Not const, because the products W_k are written to product_.
void ModelSubsample::information(double* I) {
  const int m = m_, p = p_, d = p_ + q_;
  const std::size_t lm = static_cast<std::size_t>(m), block = square(m);
  // The blocks between coefficients and covariance entries are not written below, so this is what
  // makes them zero.
  for (int i = 0; i < d * d; ++i) I[i] = 0.0;
  // X' C^-1 X.
  for (int j = 0; j < p; ++j)
    for (int k = 0; k <= j; ++k) {
      double sum = 0.0;
      for (int a = 0; a < m; ++a) {
        // row is element (a, k) of C^-1 X; the outer sum then applies column j of the design.
        double row = 0.0;
        for (int b = 0; b < m; ++b)
          row += inverse_[a * lm + b] * design_[b * static_cast<std::size_t>(p) + k];
        sum += design_[a * static_cast<std::size_t>(p) + j] * row;
      }
      I[j * d + k] = I[k * d + j] = sum;
    }
  // W_k = C^-1 dC_k, then 1/2 tr(W_j W_k) = 1/2 sum_ab W_j[a][b] W_k[b][a].
  for (int k = 0; k < q_; ++k)
    multiply(m, m, m, inverse_.data(), m, derivative_.data() + static_cast<std::size_t>(k) * block,
             m, product_.data() + static_cast<std::size_t>(k) * block, m, pack_.data());
  for (int j = 0; j < q_; ++j)
    for (int k = 0; k <= j; ++k) {
      const double* Wj = product_.data() + static_cast<std::size_t>(j) * block;
      const double* Wk = product_.data() + static_cast<std::size_t>(k) * block;
      // W_j is in general not symmetric, so the second factor must be read with its indices
      // swapped; an elementwise product would give a different sum.
      double sum = 0.0;
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) sum += Wj[a * lm + b] * Wk[b * lm + a];
      // With p = 3 and q = 2, the pair j = 1, k = 0 fills elements 23 and 19 of the 5 x 5 matrix.
      I[(p + j) * d + p + k] = I[(p + k) * d + p + j] = 0.5 * sum;
    }
}

}  // namespace spatsa
