// dirichlet.cpp -- Dirichlet vectors by normalising independent gamma
// variates with shapes alpha[i] and rate 1, drawn in index order.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_random.h"

extern "C" int RDirichlet(double* p, double* alpha, int K) noexcept {
  if (K <= 0) return 0;
  double sum = 0.0;
  for (int i = 1; i <= K; ++i) {
    const double g = Rgamma(alpha[i], 1.0);
    p[i] = g;
    sum = sum + g;
  }
  for (int i = 1; i <= K; ++i) p[i] = p[i] / sum;
  return 0;
}
