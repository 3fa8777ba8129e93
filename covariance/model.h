// model.h -- internal: the one place the module's newer entries (engine,
// polish, prediction, uncertainty, log-likelihood, simulation) ask for the
// covariance of two sites and its derivatives in the working parameters.
// The families, distances, parameter slots and the working scale are those
// of include/spatsa_covariance.h.  KVTc keeps its own literal exponential.
//
// Use: Model::from_public() once per call (it checks, and precomputes the
// constants: cos/sin of the angle, the Matérn normalising constant), then
// Point place() for every site once, then covariance() / gradient() for
// pairs of placed points (or the block helpers below for a whole matrix).
// Everything here is const after construction and may be read from many
// threads at once.  Nothing here throws; from_public(), with_working() and
// canonical() allocate only the Matérn's table (covariance/matern_table.h,
// shared by copies and rebuilt only when nu changes), whose pieces are
// filled on first use.
//
// Entries that estimate nothing (prediction, the covariance values entry)
// build with Purpose::kEvaluate: fixed[] is not read, every slot counts as
// fixed (working_size() == 0) and tau2 = 0 is taken as given.
#ifndef SPATSA_COVARIANCE_MODEL_H
#define SPATSA_COVARIANCE_MODEL_H

#include <cstddef>
#include <memory>
#include <string>

#include "spatsa_covariance.h"

namespace spatsa {
namespace covariance {

enum class Family { kExponential, kMatern, kGaussian, kSpherical };
enum class Metric { kPlanar, kSphere };

constexpr int kRange = SPATSA_PARAMETER_RANGE;
constexpr int kPartialSill = SPATSA_PARAMETER_PARTIAL_SILL;
constexpr int kNugget = SPATSA_PARAMETER_NUGGET;
constexpr int kSmoothness = SPATSA_PARAMETER_SMOOTHNESS;
constexpr int kAngle = SPATSA_PARAMETER_ANGLE;
constexpr int kRatio = SPATSA_PARAMETER_RATIO;
constexpr int kSlots = SPATSA_PARAMETER_COUNT;

// A site as the model measures it: planar (x, z, 0) in the table's units,
// or on the sphere the point (X, Y, Z) in km on the sphere of radius
// SPATSA_EARTH_RADIUS_KM, so that the chordal distance is |a - b|.
struct Point {
  double c[3];
};

class MaternTable;

enum class Purpose { kEstimate, kEvaluate };

class Model {
 public:
  // The model of `described`, checked (spatsa_covariance_check's rules; with
  // kEvaluate, fixed[] is not read and tau2 = 0 is legal).  On a refused
  // described, ok() is false and why() says why.
  static Model from_public(const spatsa_covariance_model& described,
                           Purpose purpose = Purpose::kEstimate);

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

  Family family() const { return family_; }
  Metric metric() const { return metric_; }
  bool anisotropic() const { return anisotropic_; }

  // Slot j on the natural scale (phi, sigma2, tau2, nu, angle in degrees,
  // ratio); used(j): the model reads the slot; free(j): used and estimated.
  double value(int j) const { return value_[j]; }
  bool used(int j) const;
  bool free(int j) const;

  // The working vector: the free slots in slot order, on the working scale
  // (log phi, log sigma2, log tau2, log nu, angle in radians, log ratio).
  int working_size() const;
  int working_slot(int k) const;  // the slot of working entry k
  void working(double* w) const;  // w[0 .. working_size() - 1]
  // A copy with the free slots set from w (fixed slots kept); ok() false
  // when a value leaves the limits (a non-finite exp, nu outside its
  // limits).  Ratio below 1 and angles outside [0, 180) are legal on the
  // working scale; canonical() maps them to ratio >= 1, angle in [0, 180)
  // with phi the major axis's range, the same covariance.
  Model with_working(const double* w) const;
  Model canonical() const;
  spatsa_covariance_model to_public() const;

  // Whether (x, z) is a site this model can place: both finite, and on the
  // sphere a latitude in [-90, 90] (any finite longitude).
  bool placeable(double x, double z) const;

  // The site (x, z) -- or (longitude, latitude) in degrees -- placed for
  // this model's distance (placeable() sites only).
  Point place(double x, double z) const;

  // Where a neighbour search places p: a point whose Euclidean distance to
  // another's is distance() of the two (up to rounding): p itself, or with
  // anisotropy (major, ratio * minor), its coordinates along the axes.
  // Planar models use c[0], c[1] (c[2] = 0), the sphere all three.
  Point search_point(const Point& p) const;

  // The distance h(a, b) that rho takes (anisotropy applied).
  double distance(const Point& a, const Point& b) const;

  // The process covariance sigma2 rho(h / phi) (no nugget).
  double covariance(const Point& a, const Point& b) const;

  // The process covariance and its derivatives with respect to every
  // working entry k (grad[0 .. working_size() - 1]; the nugget's entry is
  // 0: the nugget is on the diagonal only, see nugget()).  The Matérn
  // derivative in log nu is the table's (a central difference at its
  // nodes: the derivative of K_nu in its order has no cheap closed form);
  // every other derivative is analytic.
  double gradient(const Point& a, const Point& b, double* grad) const;

  // Site i's nugget tau2 / weight (weight 1 without weights); while tau2 is
  // free, this is also its derivative in log tau2.
  double nugget(double weight) const { return value_[kNugget] / weight; }

  // Block helpers.  The m x m covariance of y at points p[0 .. m-1]: the
  // process covariance off the diagonal, sigma2 + nugget(weight[i]) on it
  // (weights null: all 1), written to both triangles of C (row i at
  // C[i * ld], ld >= m).
  void covariance_matrix(const Point* p, int m, const double* weight, double* C,
                         int ld) const;
  // The process covariances of point a with p[0 .. m-1], written to c[].
  void cross_covariance(const Point& a, const Point* p, int m, double* c) const;

  // The working scale's hard limits of working entry k: [lo, hi] with
  // infinities where none (log nu within the smoothness limits; every
  // other entry unbounded: exp() of it must only stay finite and nonzero).
  void working_limits(int k, double* lo, double* hi) const;

 private:
  bool ok_ = false;
  std::string why_;
  Family family_ = Family::kExponential;
  Metric metric_ = Metric::kPlanar;
  bool anisotropic_ = false;
  double value_[kSlots] = {0, 0, 0, 0.5, 0, 1};
  bool fixed_[kSlots] = {false, false, false, false, false, false};
  // Precomputed by from_public / with_working.
  double cos_angle_ = 1.0, sin_angle_ = 0.0;
  double matern_constant_ = 0.0;  // 2^(1 - nu) / Gamma(nu)
  // The Matérn's table at nu: present for a Bessel form, and for a closed
  // form while nu is estimated (its smoothness derivative).
  std::shared_ptr<const MaternTable> matern_table_;

  int working_count_ = 0;
  int working_slots_[kSlots] = {0, 0, 0, 0, 0, 0};

  // Sets the working slots and the constants above from value_ / fixed_;
  // false (with why_) where a value leaves its limits.
  bool precompute();
  // The anisotropic coordinates of b - a: along the major axis and along
  // the minor one (not yet multiplied by ratio).
  void axes(const Point& a, const Point& b, double* major, double* minor) const;
};

// The first of n sites (x[i * stride], z[i * stride]) that `model` cannot
// place, or whose weight (weights null: none) is not finite and > 0; -1
// when every site is usable.  *bad_weight says which of the two failed.
int first_unusable_site(const Model& model, const double* x, const double* z,
                        std::size_t stride, int n, const double* weights, bool* bad_weight);

// The Euclidean length of (dx, dz), from the squares where they neither
// overflow nor underflow, with hypot otherwise.
double planar_length(double dx, double dz);

}  // namespace covariance
}  // namespace spatsa

#endif  // SPATSA_COVARIANCE_MODEL_H
