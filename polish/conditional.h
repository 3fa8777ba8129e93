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
#ifndef SPATSA_POLISH_CONDITIONAL_H
#define SPATSA_POLISH_CONDITIONAL_H

#include "covariance/model.h"

namespace spatsa {
namespace polish {

// Writes the covariance of points p[0..c] (the set, then the site) into the
// lower triangle of K (row stride ld >= c + 1): the process covariance
// sigma2 rho off the diagonal, sigma2 + nugget(weight[a]) on it (weight
// null: all 1), and factors it in place.  Returns false when K is not
// positive definite.
bool factor_conditional(const covariance::Model& model, const covariance::Point* p, int c,
                        const double* weight, double* K, int ld);

// The same, and the derivatives of K in every working entry of the model:
// dK[e * ld * ld + a * ld + b] for entry e, both triangles.
bool factor_conditional_with_derivatives(const covariance::Model& model,
                                         const covariance::Point* p, int c,
                                         const double* weight, double* K, double* dK,
                                         double* grad_scratch, int ld);

}  // namespace polish
}  // namespace spatsa

#endif  // SPATSA_POLISH_CONDITIONAL_H
