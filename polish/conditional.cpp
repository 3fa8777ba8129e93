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

bool factor_conditional_with_derivatives(const Model& model, const Point* p, int c,
                                         const double* weight, double* K, double* dK,
                                         double* grad, int ld) {
  const int q = model.working_size();
  int nugget_entry = -1;
  for (int e = 0; e < q; ++e)
    if (model.working_slot(e) == covariance::kNugget) nugget_entry = e;
  const double sill = model.value(covariance::kPartialSill);
  const std::size_t square = static_cast<std::size_t>(ld) * ld;
  for (int a = 0; a <= c; ++a) {
    double* row = K + static_cast<std::size_t>(a) * ld;
    for (int b = 0; b < a; ++b) {
      row[b] = model.gradient(p[a], p[b], grad);
      for (int e = 0; e < q; ++e) {
        double* D = dK + e * square;
        D[static_cast<std::size_t>(a) * ld + b] = grad[e];
        D[static_cast<std::size_t>(b) * ld + a] = grad[e];
      }
    }
    const double nugget = model.nugget(weight ? weight[a] : 1.0);
    model.gradient(p[a], p[a], grad);
    row[a] = sill + nugget;
    for (int e = 0; e < q; ++e)
      dK[e * square + static_cast<std::size_t>(a) * ld + a] =
          e == nugget_entry ? nugget : grad[e];
  }
  return cholesky_factor(K, c + 1, ld);
}

}  // namespace polish
}  // namespace spatsa
