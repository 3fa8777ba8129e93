// geometry.cpp -- where the model places a site and the distance it
// measures: planar (isotropic or geometrically anisotropic) or chordal on
// the sphere (covariance/model.h).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cfloat>
#include <cmath>

#include "covariance/model.h"

namespace spatsa {
namespace covariance {

namespace {
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
}  // namespace

double planar_length(double dx, double dz) {
  const double squared = dx * dx + dz * dz;
  // Below DBL_MIN the squares have lost digits (or vanished), above DBL_MAX
  // they have overflowed: hypot scales first (and gives 0 for a zero
  // difference).
  if (squared >= DBL_MIN && squared <= DBL_MAX) return std::sqrt(squared);
  return std::hypot(dx, dz);
}

bool Model::placeable(double x, double z) const {
  if (!std::isfinite(x) || !std::isfinite(z)) return false;
  return metric_ == Metric::kPlanar || (z >= -90.0 && z <= 90.0);
}

int first_unusable_site(const Model& model, const double* x, const double* z,
                        std::size_t stride, int n, const double* weights, bool* bad_weight) {
  for (int i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * stride;
    const bool weight_ok = weights == nullptr || (std::isfinite(weights[i]) && weights[i] > 0.0);
    if (!model.placeable(x[at], z[at]) || !weight_ok) {
      if (bad_weight) *bad_weight = !weight_ok;
      return i;
    }
  }
  return -1;
}

Point Model::place(double x, double z) const {
  if (metric_ == Metric::kPlanar) return Point{{x, z, 0.0}};
  // Longitude x, latitude z in degrees, to the point on the sphere of
  // radius R: |a - b| is then the chord 2 R sin(angle / 2).
  const double lon = x * kRadiansPerDegree, lat = z * kRadiansPerDegree;
  const double r = SPATSA_EARTH_RADIUS_KM;
  const double cos_lat = std::cos(lat);
  return Point{{r * cos_lat * std::cos(lon), r * cos_lat * std::sin(lon), r * std::sin(lat)}};
}

void Model::axes(const Point& a, const Point& b, double* major, double* minor) const {
  const double dx = b.c[0] - a.c[0], dz = b.c[1] - a.c[1];
  // The difference turned by -angle: its components along the major axis
  // (direction angle) and along the minor axis (angle + 90 degrees).
  *major = cos_angle_ * dx + sin_angle_ * dz;
  *minor = cos_angle_ * dz - sin_angle_ * dx;
}

Point Model::search_point(const Point& p) const {
  if (!anisotropic_) return p;
  const Point origin{{0.0, 0.0, 0.0}};
  double major, minor;
  axes(origin, p, &major, &minor);
  return Point{{major, value_[kRatio] * minor, 0.0}};
}

double Model::distance(const Point& a, const Point& b) const {
  if (metric_ == Metric::kSphere) {
    const double dx = b.c[0] - a.c[0], dy = b.c[1] - a.c[1], dz = b.c[2] - a.c[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);  // at most 2 R: no overflow
  }
  if (!anisotropic_) return planar_length(b.c[0] - a.c[0], b.c[1] - a.c[1]);
  double major, minor;
  axes(a, b, &major, &minor);
  return planar_length(major, value_[kRatio] * minor);
}

}  // namespace covariance
}  // namespace spatsa
