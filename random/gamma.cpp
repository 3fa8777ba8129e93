// gamma.cpp -- gamma variates with shape a and rate b by rejection.
//
// Shape below 1: Ahrens and Dieter's algorithm GS (1974), with the constant
// 2.718282 standing for e exactly as written (not e to full precision).
// Shape 1 or more: rejection from an exponential envelope with mean a; the
// proposal a * E, E = -ln(u), is accepted with probability
// (E * e^(1 - E))^(a - 1).
// Both produce a variate with rate 1, which is divided by b.  Acceptance is
// strict: a proposal whose acceptance value equals v is rejected.  Each
// attempt draws u (again while u is 0.0 or 1.0), then v (ends not rejected).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <limits>

#include "spatsa_random.h"
#include "uniform.h"

namespace spatsa {
namespace {

constexpr double kGsE = 2.718282;  // e as the GS algorithm is written

double gamma_shape_below_one(double a) {
  const double c = (a + kGsE) / kGsE;
  for (;;) {
    const double u = open_unit_draw();
    const double p = u * c;
    if (p <= 1.0) {
      const double x = std::exp(std::log(p) * (1.0 / a));  // p^(1/a)
      const double v = unit_draw();
      if (std::exp(-x) > v) return x;
    } else {
      const double x = -std::log((c - p) / a);
      const double v = unit_draw();
      if (std::exp(std::log(x) * (a - 1.0)) > v) return x;  // x^(a-1) > v
    }
  }
}

double acceptance_shape_one_or_more(double e_draw, double a) {
  return std::exp((std::log(e_draw) - (e_draw - 1.0)) * (a - 1.0));
}

double gamma_shape_one_or_more(double a) {
  for (;;) {
    const double e_draw = -std::log(open_unit_draw());
    const double v = unit_draw();
    if (acceptance_shape_one_or_more(e_draw, a) > v) return a * e_draw;
  }
}

// With 15-bit draws E takes only the values -ln(r / 32767), r = 1..32766,
// and the acceptance value peaks at the r next to 32767 / e (about 12054).
// For a shape above about 2.3e12 even that peak underflows to 0.0, which no
// v (the smallest is 0.0) lies below: no proposal could ever be accepted.
// Below 1e12 the peak is far from underflow, so the test is skipped there.
constexpr double kShapeCheckedForAcceptance = 1e12;

bool some_proposal_can_pass(double a) {
  if (a < kShapeCheckedForAcceptance) return true;
  for (int r = 12049; r <= 12060; ++r) {
    const double e_draw = -std::log(static_cast<double>(r) / 32767.0);
    if (acceptance_shape_one_or_more(e_draw, a) > 0.0) return true;
  }
  return false;
}

}  // namespace
}  // namespace spatsa

extern "C" double Rgamma(double a, double b) noexcept {
  if (a <= 0.0) return -1.0;
  if (b <= 0.0) return -1.0;
  // A NaN or infinite shape (and a finite one so large that no proposal is
  // acceptable) would never end the rejection loop.
  if (!std::isfinite(a) || !spatsa::some_proposal_can_pass(a))
    return std::numeric_limits<double>::quiet_NaN();
  const double x = a < 1.0 ? spatsa::gamma_shape_below_one(a)
                           : spatsa::gamma_shape_one_or_more(a);
  return x / b;  // b is a rate: a divisor, not a scale
}
