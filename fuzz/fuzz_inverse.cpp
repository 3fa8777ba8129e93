// fuzz_inverse.cpp -- matrix_inverse, matrix_inverse_diag and
// matrix_logdet.
//
// Hostile matrices (the whole mix, orders -2..10): the three routines must
// agree with each other bit for bit -- the same log |det| from
// matrix_inverse, matrix_logdet and the pivots of matrix_inverse_diag, the
// same inverse from both inverse routines -- and the inverse must be
// exactly symmetric, whatever NaN or infinity flows through it.
//
// Well-conditioned matrices (strictly diagonally dominant, symmetric,
// scaled by a power of two): the inverse is checked against lubksb solves
// of a separate factorisation, and against A inv = I.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "spatsa_linalg.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::same_bits;
using spatsa_fuzz::Matrix;
using spatsa_fuzz::Vector;

namespace {

// The three routines on copies of one hostile matrix.
void hostile(FuzzInput& in) {
  const int n = in.integer(-2, 10);
  Matrix original(n), a(n), b(n), c(n), inv(n), inv_diag(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) original[i][j] = in.value();
  a.copy_from(original);
  b.copy_from(original);
  c.copy_from(original);
  Vector<double> diag(n);

  const double log_det = matrix_inverse(a.get(), inv.get(), n);
  const double log_det_alone = matrix_logdet(b.get(), n);
  const int status = matrix_inverse_diag(c.get(), inv_diag.get(), diag.get(), n);

  FUZZ_CHECK(status == 0, "matrix_inverse_diag returns 0 with its scratch");
  FUZZ_CHECK(same_bits(log_det, log_det_alone), "matrix_logdet = matrix_inverse");
  double from_pivots = 0.0;
  for (int i = 1; i <= n; ++i) from_pivots += std::log(std::fabs(diag[i]));
  FUZZ_CHECK(same_bits(log_det, from_pivots), "log |det| = sum of log |pivots|");
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      FUZZ_CHECK(same_bits(inv[i][j], inv[j][i]), "inverse exactly symmetric");
      FUZZ_CHECK(same_bits(inv[i][j], inv_diag[i][j]), "both inverses agree");
      FUZZ_CHECK(same_bits(a[i][j], c[i][j]), "both leave the same factors");
    }
}

// A well-conditioned symmetric matrix against independent solves.
void well_conditioned(FuzzInput& in) {
  const int n = in.integer(1, 10);
  const int exponent = in.integer(-60, 60);
  Matrix original(n), a(n), f(n), inv(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j < i; ++j) original[i][j] = original[j][i] = in.moderate() / 256.0;
  for (int i = 1; i <= n; ++i) {
    // Off-diagonal sum (each within +-1) plus a margin of at least 1:
    // strictly dominant, so ||A^-1||_inf <= 1 before scaling.
    double off = 0.0;
    for (int j = 1; j <= n; ++j)
      if (j != i) off += std::fabs(original[i][j]);
    original[i][i] = (in.flag() ? -1.0 : 1.0) * (off + 1.0 + std::fabs(in.moderate()));
  }
  // Scaling by 2^exponent is exact, and so is the scaled inverse.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) original[i][j] = std::ldexp(original[i][j], exponent);
  a.copy_from(original);
  f.copy_from(original);

  const double log_det = matrix_inverse(a.get(), inv.get(), n);
  FUZZ_CHECK(std::isfinite(log_det), "finite log |det| of a dominant matrix");

  // Independent columns of the inverse from a factorisation of the copy.
  Vector<int> pivots(n);
  double parity;
  ludcmp(f.get(), n, pivots.get(), &parity);
  Matrix solved(n);
  Vector<double> column(n);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) column[i] = 0.0;
    column[j] = 1.0;
    lubksb(f.get(), n, pivots.get(), column.get());
    for (int i = 1; i <= n; ++i) solved[i][j] = column[i];
  }

  // ||A^-1|| is at most 2^-exponent: measure everything on that scale.
  const double scale = std::ldexp(1.0, -exponent);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const double expected = (solved[i][j] + solved[j][i]) * 0.5;
      FUZZ_CHECK(std::fabs(inv[i][j] - expected) <= 1e-12 * scale,
                 "inverse = symmetrised lubksb solves");
      double product = 0.0;
      for (int k = 1; k <= n; ++k) product += original[i][k] * inv[k][j];
      FUZZ_CHECK(std::fabs(product - (i == j ? 1.0 : 0.0)) <= 1e-9,
                 "A inv = I for a well-conditioned A");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  if (in.flag())
    well_conditioned(in);
  else
    hostile(in);
  return 0;
}
