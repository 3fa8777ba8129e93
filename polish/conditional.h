// conditional.h -- internal: the conditional density of one site given its
// conditioning set, the piece every Vecchia likelihood of the module is
// made of.
//
// For a site t with conditioning set N (c sites), the covariance K of
// (N, t), t last, is factored K = L L^T.  Then with l = L[c][0..c-1] and
// d = L[c][c]:
//   b = K_NN^-1 k_Nt = L_N^-T l      (the kriging weights),
//   v = K_tt - k_tN b = d^2          (the conditional variance),
// and y_t | y_N ~ N(mu_t + b'(y_N - mu_N), v).
//
// Derivatives in the working entries: the partial sill's (log sigma2) is the
// process covariance, K - diag(nugget), and the nugget's (log tau2) is
// diag(nugget); neither needs a matrix of its own (vecchia_profile.cpp uses
// the two identities).  Every other free entry (log phi, log nu, the angle,
// log ratio) gets its derivative matrix.
#ifndef SPATSA_POLISH_CONDITIONAL_H
#define SPATSA_POLISH_CONDITIONAL_H

#include "covariance/model.h"

namespace spatsa {
namespace polish {

// How a model's working entries are differentiated: `matrix[f]` is the
// working entry of derivative matrix f (matrices of them), `sill` and
// `nugget` the entries of log sigma2 and log tau2 (-1 when fixed).
struct DerivativePlan {
  int q = 0;
  int matrices = 0;
  int matrix[covariance::kSlots] = {0, 0, 0, 0, 0, 0};
  int sill = -1, nugget = -1;
};
DerivativePlan plan_derivatives(const covariance::Model& model);

// Writes the covariance of points p[0..c] (the set, then the site) into the
// lower triangle of K (row stride ld >= c + 1): the process covariance
// sigma2 rho off the diagonal, sigma2 + nugget(weight[a]) on it (weight
// null: all 1), and factors it in place.  Returns false when K is not
// positive definite.
bool factor_conditional(const covariance::Model& model, const covariance::Point* p, int c,
                        const double* weight, double* K, int ld);

// The same, with each point's nugget written to nugget[0..c] and the lower
// triangles (diagonal included) of the plan's derivative matrices:
// dK[f * ld * ld + a * ld + b], b <= a, for matrix f.  grad_scratch holds
// the model's working_size() entries.
bool factor_conditional_with_derivatives(const covariance::Model& model, const DerivativePlan& plan,
                                         const covariance::Point* p, int c, const double* weight,
                                         double* K, double* dK, double* nugget,
                                         double* grad_scratch, int ld);

}  // namespace polish
}  // namespace spatsa

#endif  // SPATSA_POLISH_CONDITIONAL_H
