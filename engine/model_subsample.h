// model_subsample.h -- internal: one subsample's Gaussian model under any
// covariance model (covariance/model.h), with weights on the nuggets: its
// score and Fisher information in the working vector (beta, then the
// model's free working entries).  The generalisation of SubsampleModel
// (uncertainty_internal.h), which keeps the original exponential's
// arithmetic for the entries whose results are fixed.
//
// y_S ~ N(X_S beta, C_S), C_S[a][b] = model covariance (a != b),
// C_S[a][a] = sigma2 + tau2 / w_a; dC_k the derivative of C_S in working
// entry k of the model (covariance::Model::gradient; for log tau2 the
// diagonal tau2 / w_a).
//   U_S = (X' C^-1 r, 1/2 (alpha' dC_k alpha - tr(C^-1 dC_k))),  alpha = C^-1 r
//   I_S = blockdiag(X' C^-1 X, 1/2 tr(W_j W_k)),  W_k = C^-1 dC_k
// Every sum runs in a fixed order: the same result on any thread.
#ifndef SPATSA_ENGINE_MODEL_SUBSAMPLE_H
#define SPATSA_ENGINE_MODEL_SUBSAMPLE_H

#include <cstddef>
#include <vector>

#include "covariance/model.h"
#include "engine/engine_internal.h"

namespace spatsa {

class ModelSubsample {
 public:
  // Storage for subsamples of up to `capacity` sites, p coefficients and q
  // working entries of the model.  Throws std::bad_alloc when refused.
  ModelSubsample(int capacity, int p, int q);

  // The model of sample[0..m-1] (distinct 0-based rows of `sites`) at the
  // trend beta[0..p-1] and `model` (its working_size() == q); weights null
  // or indexed by row.  false when C_S is not positive definite.
  bool evaluate(const SiteStore& sites, const int* sample, int m, const double* beta,
                const covariance::Model& model, const double* weights);

  int dimension() const { return p_ + q_; }

  // U[0 .. p+q-1].  May hold non-finite values for residuals beyond the
  // arithmetic's range.
  void score(double* U) const;

  // I[(p+q) x (p+q)], row-major, symmetric.
  void information(double* I);

  // What the pair cross-covariance reads of an evaluated subsample.
  int size() const { return m_; }
  int coefficients() const { return p_; }
  int working_entries() const { return q_; }
  const int* sample() const { return sample_.data(); }                  // m rows
  const covariance::Point* points() const { return point_.data(); }     // m, placed
  const double* inverse() const { return inverse_.data(); }             // m x m
  const double* derivative(int k) const {                               // m x m
    return derivative_.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(m_) * m_;
  }
  const double* design() const { return design_.data(); }               // m x p

 private:
  int capacity_, p_, q_, m_ = 0;
  std::vector<double> design_, residual_, alpha_, covariance_, inverse_work_, inverse_;
  std::vector<double> derivative_;  // q blocks of m x m (capacity^2 each)
  std::vector<double> gradient_, product_, pack_;
  std::vector<covariance::Point> point_;
  std::vector<int> sample_;
};

}  // namespace spatsa

#endif  // SPATSA_ENGINE_MODEL_SUBSAMPLE_H
