// fuzz_lu.cpp -- ludcmp and lubksb on matrices and right-hand sides from
// the hostile mix (zeros of both signs, denormals, huge values, infinities,
// NaN, arbitrary bit patterns), orders -2..12.
//
// Beyond the sanitizers, the run fails when the factorisation breaks what
// it promises whatever the entries: parity is +1 or -1, every pivot row of
// step j lies in j..n, no stored pivot is zero, and a second factorisation
// of the same matrix gives the same bits.
#include <cstdint>
#include <cstring>

#include "spatsa_linalg.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::same_bits;
using spatsa_fuzz::Matrix;
using spatsa_fuzz::Vector;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int n = in.integer(-2, 12);
  Matrix a(n), again(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a[i][j] = in.value();
  again.copy_from(a);

  Vector<int> pivots(n), pivots_again(n);
  double parity = 0.0, parity_again = 0.0;
  ludcmp(a.get(), n, pivots.get(), &parity);
  ludcmp(again.get(), n, pivots_again.get(), &parity_again);

  FUZZ_CHECK(parity == 1.0 || parity == -1.0, "parity is +1 or -1");
  FUZZ_CHECK(same_bits(parity, parity_again), "factorisation is repeatable");
  for (int j = 1; j <= n; ++j) {
    FUZZ_CHECK(pivots[j] >= j && pivots[j] <= n, "pivot row within j..n");
    FUZZ_CHECK(pivots[j] == pivots_again[j], "factorisation is repeatable");
    FUZZ_CHECK(a[j][j] != 0.0, "no stored pivot is zero");
    for (int k = 1; k <= n; ++k)
      FUZZ_CHECK(same_bits(a[j][k], again[j][k]), "factorisation is repeatable");
  }

  // Any number of right-hand sides on the same factors.
  const int solves = in.integer(0, 3);
  Vector<double> b(n);
  for (int s = 0; s < solves; ++s) {
    for (int i = 1; i <= n; ++i) b[i] = in.value();
    lubksb(a.get(), n, pivots.get(), b.get());
  }
  return 0;
}
