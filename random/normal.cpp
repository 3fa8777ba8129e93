// normal.cpp -- standard and scaled normal deviates by the polar form of the
// Box-Muller transform (Marsaglia and Bray), each pair's second deviate kept
// as a spare for the next call.
//
// A signed draw is v = (r + r) / 32767.0 - 1.0 for one integer r of
// 0..32767: 2r - 32767 is odd, so v is never 0 and s = x^2 + y^2 is never 0.
// Pairs with s >= 1 are rejected (both integers drawn afresh).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "normal.h"

#include <cmath>

#include "spatsa_random.h"
#include "uniform.h"

namespace spatsa {

double spare_normal = 0.0;
std::int32_t spare_normal_ready = 0;
double rgasdev_spare = 0.0;
std::int32_t rgasdev_spare_ready = 0;

namespace {

double signed_draw() {
  const int r = draw_integer();
  return static_cast<double>(r + r) / 32767.0 - 1.0;
}

// Steps shared by both spares: x from the first integer, y from the second;
// *kept = x * f, returns y * f.
double polar_pair(double* kept) {
  double x, y, s;
  do {
    x = signed_draw();
    y = signed_draw();
    s = x * x + y * y;
  } while (s >= 1.0);
  const double f = std::sqrt((-2.0 * std::log(s)) / s);
  *kept = x * f;
  return y * f;
}

}  // namespace

double polar_normal_pair() {
  const double returned = polar_pair(&spare_normal);
  spare_normal_ready = 1;
  return returned;
}

double standard_normal() {
  if (spare_normal_ready != 0) {
    spare_normal_ready = 0;
    return spare_normal;
  }
  return polar_normal_pair();
}

}  // namespace spatsa

extern "C" {

double gasdev(void) noexcept { return spatsa::standard_normal(); }

double Rgasdev(double mean, double variance) noexcept {
  // The second argument is a variance: its square root scales the deviate.
  if (spatsa::rgasdev_spare_ready != 0) {
    spatsa::rgasdev_spare_ready = 0;
    return std::sqrt(variance) * spatsa::rgasdev_spare + mean;
  }
  const double z = spatsa::polar_pair(&spatsa::rgasdev_spare);
  spatsa::rgasdev_spare_ready = 1;
  return std::sqrt(variance) * z + mean;
}

}  // extern "C"
