// beta.cpp -- beta variates with parameters 1 and a by inversion:
// 1 - u^(1/a) has density a (1 - y)^(a - 1) on (0, 1).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>

#include "spatsa_random.h"
#include "uniform.h"

extern "C" double Rbeta(double a) noexcept {
  const double u = spatsa::open_unit_draw();
  return 1.0 - std::exp(std::log(u) * (1.0 / a));
}
