// fuzz_cholesky.cpp -- choldc on hostile and on positive-definite matrices,
// with the factor written to a second matrix or back into the input.
//
// Whatever the entries: the result is 0 or 1, the diagonal and upper
// triangle of `a` are never changed, and on failure `lower` is untouched.
// On a well-conditioned positive-definite matrix (B B^T + n I) the call
// succeeds and L L^T reproduces the matrix.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "spatsa_linalg.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::same_bits;
using spatsa_fuzz::Matrix;

namespace {

constexpr double kGuard = -31415.75;

void hostile(FuzzInput& in) {
  const int n = in.integer(-2, 10);
  const bool in_place = in.flag();
  Matrix a(n), original(n), lower(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      a[i][j] = in.value();
      lower[i][j] = kGuard;
    }
  original.copy_from(a);

  const int status = choldc(a.get(), n, in_place ? a.get() : lower.get());
  FUZZ_CHECK(status == 0 || status == 1, "choldc returns 0 or 1");
  if (status == 1 || !in_place) {
    for (int i = 1; i <= n; ++i)
      for (int j = i; j <= n; ++j)
        FUZZ_CHECK(same_bits(a[i][j], original[i][j]),
                   "diagonal and upper triangle never changed");
  }
  if (status == 1 && !in_place) {
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j)
        FUZZ_CHECK(same_bits(lower[i][j], kGuard), "lower untouched on failure");
  }
  if (status == 0 && n > 0) {
    double** factor = in_place ? a.get() : lower.get();
    for (int i = 1; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j)
        FUZZ_CHECK(same_bits(factor[i][j], 0.0), "zeros above the diagonal");
  }
}

void positive_definite(FuzzInput& in) {
  const int n = in.integer(1, 10);
  const bool in_place = in.flag();
  Matrix b(n), a(n), original(n), lower(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) b[i][j] = in.moderate() / 256.0;  // within +-1
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = i == j ? static_cast<double>(n) : 0.0;
      for (int k = 1; k <= n; ++k) s += b[i][k] * b[j][k];
      a[i][j] = s;
    }
  original.copy_from(a);

  double** factor = in_place ? a.get() : lower.get();
  FUZZ_CHECK(choldc(a.get(), n, factor) == 0, "B B^T + n I is positive definite");
  // |entries| <= 2n, so rounding stays far below this.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += factor[i][k] * factor[j][k];
      FUZZ_CHECK(std::fabs(s - original[i][j]) <= 1e-12 * n, "L L^T = A");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  if (in.flag())
    positive_definite(in);
  else
    hostile(in);
  return 0;
}
