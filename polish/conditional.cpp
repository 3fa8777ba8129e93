// conditional.cpp -- the covariance of a site and its conditioning set, its
// derivatives and its Cholesky factor.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cstddef>

#include "linalg/dense_cholesky.h"
#include "polish/conditional.h"

namespace spatsa {
namespace polish {

using covariance::Model;
using covariance::Point;

DerivativePlan plan_derivatives(const Model& model) {
  DerivativePlan plan;
  plan.q = model.working_size();
  for (int e = 0; e < plan.q; ++e) {
    const int slot = model.working_slot(e);
    if (slot == covariance::kPartialSill)
      plan.sill = e;
    else if (slot == covariance::kNugget)
      plan.nugget = e;
    else
      plan.matrix[plan.matrices++] = e;
  }
  return plan;
}

bool factor_conditional(const Model& model, const Point* p, int c, const double* weight,
                        double* K, int ld) {
  const double sill = model.value(covariance::kPartialSill);
  for (int a = 0; a <= c; ++a) {
    double* row = K + static_cast<std::size_t>(a) * ld;
    for (int b = 0; b < a; ++b) row[b] = model.covariance(p[a], p[b]);
    row[a] = sill + model.nugget(weight ? weight[a] : 1.0);
  }
  return cholesky_factor(K, c + 1, ld);
}

bool factor_conditional_with_derivatives(const Model& model, const DerivativePlan& plan,
                                         const Point* p, int c, const double* weight, double* K,
                                         double* dK, double* nugget, double* grad, int ld) {
  const double sill = model.value(covariance::kPartialSill);
  const std::size_t square = static_cast<std::size_t>(ld) * ld;
  for (int a = 0; a <= c; ++a) {
    const std::size_t at = static_cast<std::size_t>(a) * ld;
    double* row = K + at;
    for (int b = 0; b < a; ++b) {
      row[b] = model.gradient(p[a], p[b], grad);
      for (int f = 0; f < plan.matrices; ++f) dK[f * square + at + b] = grad[plan.matrix[f]];
    }
    nugget[a] = model.nugget(weight ? weight[a] : 1.0);
    row[a] = sill + nugget[a];
    // On the diagonal the process covariance is sigma2 rho(0) = sigma2
    // whatever phi, nu, the angle or the ratio: their derivatives are 0.
    for (int f = 0; f < plan.matrices; ++f) dK[f * square + at + a] = 0.0;
  }
  return cholesky_factor(K, c + 1, ld);
}

}  // namespace polish
}  // namespace spatsa
