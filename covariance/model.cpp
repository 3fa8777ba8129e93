// model.cpp -- the model's checks, its parameter slots and the working
// scale (covariance/model.h).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <limits>

#include "covariance/correlation.h"
#include "covariance/matern_table.h"
#include "covariance/model.h"

namespace spatsa {
namespace covariance {

namespace {

// Checks a described covariance model, maps its free parameters to and from a working vector, and
// keeps the values derived from the parameters in step with them. Accepted descriptions, working
// vectors and canonical forms all end in precompute, which rebuilds the list of free slots, the
// Matérn constant and table, and the cosine and sine of the angle. Failure is carried in ok_ and
// why_ of the returned model, not thrown from here. with_working and canonical change a copy, so
// the model they start from keeps its values.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180.0 / kPi;

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// The value of w[0 ..) for slot j on the natural scale.
double natural(int slot, double w) {
  // The angle maps linearly, so a working vector may carry it outside [0, 180) degrees; canonical
  // folds it back.
  return slot == kAngle ? w * kDegreesPerRadian : std::exp(w);
}

}  // namespace

Model Model::from_public(const spatsa_covariance_model& described, Purpose purpose) {
  Model m;
  auto refuse = [&m](const char* why) {
    m.ok_ = false;
    m.why_ = why;
    return m;
  };
  switch (described.family) {
    case SPATSA_COVARIANCE_EXPONENTIAL: m.family_ = Family::kExponential; break;
    case SPATSA_COVARIANCE_MATERN: m.family_ = Family::kMatern; break;
    case SPATSA_COVARIANCE_GAUSSIAN: m.family_ = Family::kGaussian; break;
    case SPATSA_COVARIANCE_SPHERICAL: m.family_ = Family::kSpherical; break;
    default: return refuse("unknown covariance family");
  }
  switch (described.distance) {
    case SPATSA_DISTANCE_PLANAR: m.metric_ = Metric::kPlanar; break;
    case SPATSA_DISTANCE_SPHERE: m.metric_ = Metric::kSphere; break;
    default: return refuse("unknown distance");
  }
  if (described.anisotropic != 0 && described.anisotropic != 1)
    return refuse("anisotropic must be 0 or 1");
  m.anisotropic_ = described.anisotropic == 1;
  if (m.anisotropic_ && m.metric_ == Metric::kSphere)
    return refuse("anisotropy is planar only");
  // Family and anisotropy must be set by now, since used(j) reads them. Under kEvaluate every slot
  // is fixed, so the working vector is empty.
  for (int j = 0; j < kSlots; ++j) {
    m.fixed_[j] = purpose == Purpose::kEvaluate || described.fixed[j] != 0;
    if (m.used(j)) m.value_[j] = described.parameter[j];
  }
  if (!positive_finite(m.value_[kRange])) return refuse("range must be finite and > 0");
  if (!positive_finite(m.value_[kPartialSill]))
    return refuse("partial sill must be finite and > 0");
  const double tau2 = m.value_[kNugget];
  if (!std::isfinite(tau2) || tau2 < 0.0) return refuse("nugget must be finite and >= 0");
  if (tau2 == 0.0 && !m.fixed_[kNugget])
    return refuse("a nugget of 0 must be fixed (its log is the working entry)");
  // Two finite terms can still overflow together: 1e308 + 1e308 is infinite.
  if (!std::isfinite(m.value_[kPartialSill] + tau2))
    return refuse("partial sill + nugget must be finite");
  if (m.family_ == Family::kMatern) {
    const double nu = m.value_[kSmoothness];
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(nu >= SPATSA_SMOOTHNESS_MIN && nu <= SPATSA_SMOOTHNESS_MAX))
      return refuse("smoothness must lie in [0.05, 25]");
  }
  if (m.anisotropic_) {
    const double angle = m.value_[kAngle];
    if (!(angle >= 0.0 && angle < 180.0)) return refuse("angle must lie in [0, 180) degrees");
    const double ratio = m.value_[kRatio];
    if (!(ratio >= 1.0 && std::isfinite(ratio)))
      return refuse("ratio must be finite and >= 1");
  }
  m.ok_ = true;
  if (!m.precompute()) m.ok_ = false;
  return m;
}

bool Model::used(int j) const {
  if (j < 0 || j >= kSlots) return false;
  if (j == kSmoothness) return family_ == Family::kMatern;
  if (j == kAngle || j == kRatio) return anisotropic_;
  return true;
}

// used(j) comes first: it rejects an index out of range before fixed_ is read.
bool Model::free(int j) const { return used(j) && !fixed_[j]; }

int Model::working_size() const { return working_count_; }

int Model::working_slot(int k) const { return working_slots_[k]; }

// The logs are finite because from_public refuses a free nugget of 0. An angle of 90 degrees
// becomes pi / 2.
void Model::working(double* w) const {
  for (int k = 0; k < working_count_; ++k) {
    const int j = working_slots_[k];
    w[k] = j == kAngle ? value_[j] / kDegreesPerRadian : std::log(value_[j]);
  }
}

Model Model::with_working(const double* w) const {
  Model m = *this;
  for (int k = 0; k < working_count_; ++k) {
    const int j = working_slots_[k];
    m.value_[j] = natural(j, w[k]);
    // exp(log nu) may round just past a limit that log nu itself meets.
    if (j == kSmoothness && w[k] >= std::log(SPATSA_SMOOTHNESS_MIN) &&
        w[k] <= std::log(SPATSA_SMOOTHNESS_MAX))
      m.value_[j] = std::fmin(std::fmax(m.value_[j], SPATSA_SMOOTHNESS_MIN),
                              SPATSA_SMOOTHNESS_MAX);
  }
  m.ok_ = m.precompute();
  return m;
}

bool Model::precompute() {
  auto refuse = [this](const char* why) {
    why_ = why;
    return false;
  };
  working_count_ = 0;
  // Slots are listed in ascending order, which is also the order of the entries in gradient's
  // output.
  for (int j = 0; j < kSlots; ++j)
    if (free(j)) working_slots_[working_count_++] = j;
  // exp() of a working entry that overflowed or underflowed.
  for (int j : {kRange, kPartialSill, kNugget})
    if (free(j) && !positive_finite(value_[j]))
      return refuse("a working entry left the finite positive numbers");
  if (!std::isfinite(value_[kPartialSill] + value_[kNugget]))
    return refuse("partial sill + nugget must be finite");
  if (family_ == Family::kMatern) {
    const double nu = value_[kSmoothness];
    if (!(nu >= SPATSA_SMOOTHNESS_MIN && nu <= SPATSA_SMOOTHNESS_MAX))
      return refuse("smoothness must lie in [0.05, 25]");
    matern_constant_ = matern_constant(nu);
    // A closed form with fixed nu needs no table; with nu free, gradient takes the smoothness
    // derivative from it.
    if (!matern_closed_form(nu) || free(kSmoothness)) {
      // A copy with unchanged nu keeps the table and the pieces already built in it.
      if (!matern_table_ || matern_table_->smoothness() != nu) {
        matern_table_ = MaternTable::create(nu);
        if (!matern_table_) return refuse("storage refused");
      }
    } else {
      matern_table_.reset();
    }
  } else {
    matern_table_.reset();
  }
  if (anisotropic_) {
    if (!std::isfinite(value_[kAngle])) return refuse("the angle must be finite");
    if (!positive_finite(value_[kRatio]))
      return refuse("a working entry left the finite positive numbers");
    const double radians = value_[kAngle] / kDegreesPerRadian;
    cos_angle_ = std::cos(radians);
    sin_angle_ = std::sin(radians);
  } else {
    cos_angle_ = 1.0;
    sin_angle_ = 0.0;
  }
  why_.clear();
  return true;
}

Model Model::canonical() const {
  Model m = *this;
  if (!ok_ || !anisotropic_) return m;
  double angle = value_[kAngle];
  // Range 10, ratio 0.5, angle 120 become range 20, ratio 2, angle 210, folded to 30 below; h /
  // phi is the same for every pair. The right-hand sides read this model, not m, whose range has
  // already changed.
  if (value_[kRatio] < 1.0) {
    // The minor axis is the longer one: it becomes the major axis, a
    // quarter turn on, with range phi / ratio and ratio 1 / ratio.
    m.value_[kRange] = value_[kRange] / value_[kRatio];
    m.value_[kRatio] = 1.0 / value_[kRatio];
    angle += 90.0;
  }
  // An axis has no sign, so angles 180 degrees apart are the same. fmod keeps the dividend's sign:
  // -30 stays -30 and the next line makes it 150.
  angle = std::fmod(angle, 180.0);
  if (angle < 0.0) angle += 180.0;
  if (angle >= 180.0) angle = 0.0;  // rounding of a tiny negative remainder
  m.value_[kAngle] = angle;
  m.ok_ = m.precompute();
  return m;
}

spatsa_covariance_model Model::to_public() const {
  spatsa_covariance_model described{};
  switch (family_) {
    case Family::kExponential: described.family = SPATSA_COVARIANCE_EXPONENTIAL; break;
    case Family::kMatern: described.family = SPATSA_COVARIANCE_MATERN; break;
    case Family::kGaussian: described.family = SPATSA_COVARIANCE_GAUSSIAN; break;
    case Family::kSpherical: described.family = SPATSA_COVARIANCE_SPHERICAL; break;
  }
  described.distance = metric_ == Metric::kSphere ? SPATSA_DISTANCE_SPHERE : SPATSA_DISTANCE_PLANAR;
  described.anisotropic = anisotropic_ ? 1 : 0;
  for (int j = 0; j < kSlots; ++j) {
    described.parameter[j] = value_[j];
    described.fixed[j] = fixed_[j] ? 1 : 0;
  }
  return described;
}

// k counts working entries, not slots. The bounds are the same logs with_working compares against,
// so an entry exactly on a bound is accepted.
void Model::working_limits(int k, double* lo, double* hi) const {
  const double inf = std::numeric_limits<double>::infinity();
  *lo = -inf;
  *hi = inf;
  if (working_slots_[k] == kSmoothness) {
    *lo = std::log(SPATSA_SMOOTHNESS_MIN);
    *hi = std::log(SPATSA_SMOOTHNESS_MAX);
  }
}

}  // namespace covariance
}  // namespace spatsa
