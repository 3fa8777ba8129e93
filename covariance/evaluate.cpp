// evaluate.cpp -- the process covariance of two placed sites, its
// derivatives in the working entries, and whole blocks of it
// (covariance/model.h).
//
// With u = h / phi and g(u) = u rho'(u) (covariance/correlation.h):
//   dC / d log phi    = -sigma2 g(u)
//   dC / d log sigma2 = C
//   dC / d angle      = sigma2 g(u) d log h / d angle
//                     = sigma2 g(u) a b (1 - r^2) / h^2
//   dC / d log ratio  = sigma2 g(u) r^2 b^2 / h^2
// where h^2 = a^2 + r^2 b^2, a and b the difference's components along the
// major and minor axes (a' = b and b' = -a in the angle, radians).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>

#include "covariance/correlation.h"
#include "covariance/matern_table.h"
#include "covariance/model.h"

namespace spatsa {
namespace covariance {

double Model::covariance(const Point& a, const Point& b) const {
  const double u = distance(a, b) / value_[kRange];
  const double rho = matern_table_ ? matern_table_->correlation(u)
                                   : correlation(family_, value_[kSmoothness], matern_constant_, u);
  return value_[kPartialSill] * rho;
}

double Model::gradient(const Point& a, const Point& b, double* grad) const {
  const double sigma2 = value_[kPartialSill];
  double major = 0.0, minor = 0.0, h;
  if (anisotropic_) {
    axes(a, b, &major, &minor);
    h = planar_length(major, value_[kRatio] * minor);
  } else {
    h = distance(a, b);
  }
  const double u = h / value_[kRange];
  double slope, smoothness = 0.0;
  const double rho =
      !matern_table_ ? correlation_with_slope(family_, value_[kSmoothness], matern_constant_, u, &slope)
      : free(kSmoothness) ? matern_table_->correlation_with_derivatives(u, &slope, &smoothness)
                          : matern_table_->correlation_with_slope(u, &slope);
  const double c = sigma2 * rho;
  for (int k = 0; k < working_count_; ++k) {
    switch (working_slots_[k]) {
      case kRange:
        grad[k] = -sigma2 * slope;
        break;
      case kPartialSill:
        grad[k] = c;
        break;
      case kNugget:
        grad[k] = 0.0;
        break;
      case kSmoothness:
        grad[k] = sigma2 * smoothness;
        break;
      case kAngle: {
        const double r = value_[kRatio];
        grad[k] = h == 0.0 || slope == 0.0 ? 0.0 : sigma2 * slope * (major / h) * (minor / h) * (1.0 - r * r);
        break;
      }
      case kRatio: {
        const double rb = value_[kRatio] * minor;
        grad[k] = h == 0.0 || slope == 0.0 ? 0.0 : sigma2 * slope * (rb / h) * (rb / h);
        break;
      }
    }
  }
  return c;
}

void Model::covariance_matrix(const Point* p, int m, const double* weight, double* C,
                              int ld) const {
  const double sill = value_[kPartialSill];
  for (int i = 0; i < m; ++i) {
    double* row = C + static_cast<std::size_t>(i) * ld;
    for (int j = 0; j < i; ++j) {
      const double v = covariance(p[i], p[j]);
      row[j] = v;
      C[static_cast<std::size_t>(j) * ld + i] = v;
    }
    row[i] = sill + nugget(weight ? weight[i] : 1.0);
  }
}

void Model::cross_covariance(const Point& a, const Point* p, int m, double* c) const {
  for (int i = 0; i < m; ++i) c[i] = covariance(a, p[i]);
}

}  // namespace covariance
}  // namespace spatsa
