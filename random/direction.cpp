// direction.cpp -- points uniform on the unit sphere: n standard normals
// (through the shared spare protocol) divided by their Euclidean length.
// Polar-method deviates are never 0, so the length is never 0.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>

#include "normal.h"
#include "spatsa_random.h"

extern "C" int uniform_direction(double* x, int n) noexcept {
  if (n <= 0) return 0;
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) {
    x[i] = spatsa::standard_normal();
    sum = sum + x[i] * x[i];
  }
  const double len = std::sqrt(sum);
  for (int i = 1; i <= n; ++i) x[i] = x[i] / len;
  return 0;
}
