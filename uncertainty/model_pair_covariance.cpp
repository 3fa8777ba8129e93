// model_pair_covariance.cpp -- Cov(U_S, U_T) of two subsamples' scores
// under any covariance model, with weights (uncertainty_internal.h).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cstddef>

#include "engine/model_subsample.h"
#include "linalg/dense_product.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

namespace {
std::size_t square(int m) { return static_cast<std::size_t>(m) * static_cast<std::size_t>(m); }
}  // namespace

ModelPairWork::ModelPairWork(int capacity, int q)
    : cross(square(capacity)), middle(square(capacity)), product(square(capacity)),
      transposed(square(capacity)), left(static_cast<std::size_t>(q) * square(capacity)),
      right(static_cast<std::size_t>(q) * square(capacity)),
      pack(product_pack_doubles(capacity)) {}

void model_pair_covariance(const ModelSubsample& s, const ModelSubsample& t,
                           const covariance::Model& model, const double* weights,
                           ModelPairWork& work, double* M) {
  const int m = s.size(), p = s.coefficients(), q = s.working_entries(), d = p + q;
  const std::size_t lm = static_cast<std::size_t>(m), block = square(m);
  // Sigma = Cov(y_S, y_T): the process covariance, and the nugget where
  // both members are the same site.
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      double v = model.covariance(s.points()[a], t.points()[b]);
      if (s.sample()[a] == t.sample()[b])
        v += model.nugget(weights ? weights[s.sample()[a]] : 1.0);
      work.cross[a * lm + b] = v;
    }
  // Sigma~ = C_S^-1 Sigma C_T^-1, and its transpose.
  multiply(m, m, m, s.inverse(), m, work.cross.data(), m, work.product.data(), m,
           work.pack.data());
  multiply(m, m, m, work.product.data(), m, t.inverse(), m, work.middle.data(), m,
           work.pack.data());
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) work.transposed[b * lm + a] = work.middle[a * lm + b];
  for (int i = 0; i < d * d; ++i) M[i] = 0.0;
  // Coefficient block X_S' Sigma~ X_T.
  for (int j = 0; j < p; ++j)
    for (int k = 0; k < p; ++k) {
      double sum = 0.0;
      for (int a = 0; a < m; ++a) {
        double row = 0.0;
        for (int b = 0; b < m; ++b)
          row += work.middle[a * lm + b] * t.design()[b * static_cast<std::size_t>(p) + k];
        sum += s.design()[a * static_cast<std::size_t>(p) + j] * row;
      }
      M[j * d + k] = sum;
    }
  // Covariance block 1/2 tr(dC_j Sigma~ dC'_k Sigma~'), through
  // L_j = dC_j Sigma~ and R_k = dC'_k Sigma~'.
  for (int k = 0; k < q; ++k) {
    multiply(m, m, m, s.derivative(k), m, work.middle.data(), m,
             work.left.data() + static_cast<std::size_t>(k) * block, m, work.pack.data());
    multiply(m, m, m, t.derivative(k), m, work.transposed.data(), m,
             work.right.data() + static_cast<std::size_t>(k) * block, m, work.pack.data());
  }
  for (int j = 0; j < q; ++j)
    for (int k = 0; k < q; ++k) {
      const double* L = work.left.data() + static_cast<std::size_t>(j) * block;
      const double* R = work.right.data() + static_cast<std::size_t>(k) * block;
      double sum = 0.0;
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) sum += L[a * lm + b] * R[b * lm + a];
      M[(p + j) * d + p + k] = 0.5 * sum;
    }
}

}  // namespace spatsa
