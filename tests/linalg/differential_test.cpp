// The blocked factorisation and the all-columns inverse against the literal
// algorithms (support/literal_linalg.h), byte for byte: factors, exchange
// record, parity, inverse, pivots and log-determinant, for every kernel set
// this processor runs.  A NaN matches any NaN (its payload is not part of
// the results); everything else, the sign of zero included, must be equal.
//
// The matrices are chosen for what breaks an ordering: every order from 1
// to 130 (across the edges of every blocking), a few large ones, and kinds
// that exercise the non-sum steps -- ties in the pivot search, exact zero
// pivots, rows and columns of zeros, entries over hundreds of decades,
// NaN and infinity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "linalg/dense_fixtures.h"
#include "linalg/inverse.h"
#include "linalg/lu.h"
#include "linalg/ordered_kernels.h"
#include "spatsa_linalg.h"
#include "support/literal_linalg.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;
using spatsa_test::DVector;
using spatsa_test::IVector;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool same(double x, double y) {
  if (std::isnan(x) && std::isnan(y)) return true;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

std::vector<const spatsa::OrderedKernels*> kernel_sets() {
  std::vector<const spatsa::OrderedKernels*> sets{&spatsa::baseline_kernels()};
  if (spatsa::avx2_kernels() != nullptr) sets.push_back(spatsa::avx2_kernels());
  return sets;
}

// ---- matrix kinds ---------------------------------------------------------

enum class Kind {
  kCovariance,    // exponential covariance plus nugget, duplicated site
  kUniform,       // entries uniform on (-1, 1)
  kIntegers,      // small integers, -0.0 among the zeros: ties and exact zeros
  kSingular,      // integer rows with the last a sum of two others
  kRankDeficient, // product of n x r and r x n factors, r about n / 2
  kWideRange,     // magnitudes from about 1e-300 to 1e300, subnormals too
  kTies,          // entries of +-1 and 0: equal scaled candidates everywhere
  kZeroLines,     // uniform with rows and columns of zeros
  kNonFinite,     // uniform with a few NaN, +inf and -inf entries
};

const char* name(Kind kind) {
  switch (kind) {
    case Kind::kCovariance: return "covariance";
    case Kind::kUniform: return "uniform";
    case Kind::kIntegers: return "integers";
    case Kind::kSingular: return "singular";
    case Kind::kRankDeficient: return "rank-deficient";
    case Kind::kWideRange: return "wide-range";
    case Kind::kTies: return "ties";
    case Kind::kZeroLines: return "zero-lines";
    case Kind::kNonFinite: return "non-finite";
  }
  return "?";
}

DMatrix make(Kind kind, int n, unsigned seed) {
  std::mt19937_64 engine(seed * 7919u + static_cast<unsigned>(n));
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> small(-4, 4);
  std::uniform_int_distribution<int> index(1, n);
  DMatrix a(n, n);
  switch (kind) {
    case Kind::kCovariance: {
      const spatsa_test::CovarianceModel model{0.5 + (seed % 7), 1.0 + 0.25 * (seed % 5), 0.05 + 0.1 * (seed % 3)};
      return spatsa_test::exponential_covariance(n, model, seed + static_cast<unsigned>(n));
    }
    case Kind::kUniform:
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a[i][j] = unit(engine);
      break;
    case Kind::kIntegers:
    case Kind::kSingular:
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
          const int v = small(engine);
          a[i][j] = v == 0 && (engine() & 1) ? -0.0 : v;
        }
      if (kind == Kind::kSingular && n >= 3)
        for (int j = 1; j <= n; ++j) a[n][j] = a[1][j] + a[2][j];
      break;
    case Kind::kRankDeficient: {
      const int r = n / 2 > 0 ? n / 2 : 1;
      DMatrix left(n, r), right(r, n);
      for (int i = 1; i <= n; ++i)
        for (int k = 1; k <= r; ++k) left[i][k] = unit(engine);
      for (int k = 1; k <= r; ++k)
        for (int j = 1; j <= n; ++j) right[k][j] = unit(engine);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
          double s = 0.0;
          for (int k = 1; k <= r; ++k) s += left[i][k] * right[k][j];
          a[i][j] = s;
        }
      break;
    }
    case Kind::kWideRange: {
      std::uniform_int_distribution<int> decade(-300, 300);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a[i][j] = unit(engine) * std::pow(10.0, decade(engine));
      // A subnormal now and then.
      a[index(engine)][index(engine)] = 3.0e-310;
      break;
    }
    case Kind::kTies: {
      std::uniform_int_distribution<int> sign(-1, 1);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a[i][j] = sign(engine);
      break;
    }
    case Kind::kZeroLines:
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a[i][j] = unit(engine);
      for (int z = 0; z < 1 + n / 20; ++z) {
        const int row = index(engine), column = index(engine);
        for (int j = 1; j <= n; ++j) a[row][j] = 0.0;
        for (int i = 1; i <= n; ++i) a[i][column] = 0.0;
      }
      break;
    case Kind::kNonFinite: {
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a[i][j] = unit(engine);
      const double specials[] = {kNaN, kInf, -kInf};
      for (int z = 0; z < 1 + n / 40; ++z) a[index(engine)][index(engine)] = specials[(seed + z) % 3];
      break;
    }
  }
  return a;
}

// ---- the comparison -------------------------------------------------------

struct Mismatch {
  std::string what;
  int i = 0, j = 0;
  double fast = 0.0, literal = 0.0;
};

// First differing element of two n x n matrices, if any.
bool find_difference(const char* what, const DMatrix& fast, const DMatrix& literal, Mismatch* out) {
  for (int i = 1; i <= fast.rows(); ++i)
    for (int j = 1; j <= fast.cols(); ++j)
      if (!same(fast[i][j], literal[i][j])) {
        *out = {what, i, j, fast[i][j], literal[i][j]};
        return true;
      }
  return false;
}

// Runs every fast routine with `kernels` on copies of `input` and returns
// the first difference from the literal results.
bool differs(const spatsa::OrderedKernels& kernels, const DMatrix& input, Mismatch* out) {
  const int n = input.rows();
  // Literal results.
  DMatrix lit_factors(input);
  IVector lit_pivots(n);
  double lit_parity = 0.0;
  spatsa_literal::literal_ludcmp(lit_factors, n, lit_pivots, &lit_parity);
  DMatrix lit_inv(n, n);
  spatsa_literal::literal_inverse_from_factors(lit_factors, n, lit_pivots, lit_inv);
  double lit_logdet = 0.0;
  for (int i = 1; i <= n; ++i) lit_logdet += std::log(std::fabs(lit_factors[i][i]));

  // Factorisation.
  DMatrix factors(input);
  IVector pivots(n);
  double parity = 0.0;
  EXPECT_TRUE(spatsa::lu_factor_with(kernels, factors, n, pivots, &parity));
  if (find_difference("factors", factors, lit_factors, out)) return true;
  for (int j = 1; j <= n; ++j)
    if (pivots[j] != lit_pivots[j]) {
      *out = {"pivot record", j, 0, static_cast<double>(pivots[j]), static_cast<double>(lit_pivots[j])};
      return true;
    }
  if (!same(parity, lit_parity)) {
    *out = {"parity", 0, 0, parity, lit_parity};
    return true;
  }

  // Inverse and log-determinant.
  DMatrix a(input), inv(n, n);
  const double logdet = spatsa::matrix_inverse_with(kernels, a, inv, n);
  if (!same(logdet, lit_logdet)) {
    *out = {"log-determinant", 0, 0, logdet, lit_logdet};
    return true;
  }
  if (find_difference("factors left by the inverse", a, lit_factors, out)) return true;
  if (find_difference("inverse", inv, lit_inv, out)) return true;

  // The pivots variant and the log-determinant alone.
  DMatrix b(input), inv_b(n, n);
  DVector diag(n);
  EXPECT_EQ(spatsa::matrix_inverse_diag_with(kernels, b, inv_b, diag, n), 0);
  if (find_difference("inverse of the pivots variant", inv_b, lit_inv, out)) return true;
  for (int i = 1; i <= n; ++i)
    if (!same(diag[i], lit_factors[i][i])) {
      *out = {"pivots", i, i, diag[i], lit_factors[i][i]};
      return true;
    }
  DMatrix c(input);
  const double logdet_only = spatsa::matrix_logdet_with(kernels, c, n);
  if (!same(logdet_only, lit_logdet)) {
    *out = {"log-determinant alone", 0, 0, logdet_only, lit_logdet};
    return true;
  }
  return false;
}

void check(Kind kind, int n, unsigned seed, int* failures) {
  const DMatrix input = make(kind, n, seed);
  for (const spatsa::OrderedKernels* kernels : kernel_sets()) {
    Mismatch m;
    if (differs(*kernels, input, &m)) {
      ++*failures;
      if (*failures <= 5)
        ADD_FAILURE() << name(kind) << " n=" << n << " seed=" << seed << " kernels=" << kernels->name << ": "
                      << m.what << " (" << m.i << ", " << m.j << ") fast " << m.fast << " literal " << m.literal;
    }
  }
}

const Kind kAllKinds[] = {Kind::kCovariance, Kind::kUniform,   Kind::kIntegers, Kind::kSingular,
                          Kind::kRankDeficient, Kind::kWideRange, Kind::kTies,     Kind::kZeroLines,
                          Kind::kNonFinite};

// Every order from 1 to 130 (the edges of every blocking lie below 130):
// every kind up to 48 and at every third order, three kinds in turn at the
// others, so that each kind meets every residue of the blockings.
TEST(LiteralAgreement, EveryOrderUpTo130) {
  int failures = 0, matrices = 0;
  const int kinds = static_cast<int>(sizeof kAllKinds / sizeof kAllKinds[0]);
  for (int n = 1; n <= 130; ++n)
    for (int k = 0; k < kinds; ++k) {
      if (n > 48 && n % 3 != 0 && k % 3 != n % 3) continue;
      check(kAllKinds[k], n, 1u, &failures);
      ++matrices;
    }
  EXPECT_EQ(failures, 0) << "of " << matrices << " matrices";
}

TEST(LiteralAgreement, MoreSeedsOfTheKindsWithTiesZerosAndNonFiniteValues) {
  const Kind kinds[] = {Kind::kIntegers, Kind::kSingular, Kind::kTies, Kind::kZeroLines, Kind::kNonFinite,
                        Kind::kCovariance};
  int failures = 0, matrices = 0;
  for (unsigned seed = 2; seed <= 4; ++seed)
    for (int n = 1; n <= 72; ++n)
      for (Kind kind : kinds) {
        check(kind, n, seed, &failures);
        ++matrices;
      }
  EXPECT_EQ(failures, 0) << "of " << matrices << " matrices";
}

TEST(LiteralAgreement, LargeOrders) {
  struct Case {
    Kind kind;
    int n;
  };
  const Case cases[] = {{Kind::kCovariance, 200}, {Kind::kUniform, 257},   {Kind::kTies, 264},
                        {Kind::kZeroLines, 300},  {Kind::kNonFinite, 190}, {Kind::kCovariance, 400},
                        {Kind::kCovariance, 800}};
  int failures = 0;
  for (const Case& c : cases) check(c.kind, c.n, 9u, &failures);
  EXPECT_EQ(failures, 0);
}

// With a multiplier that is not finite (0 x inf is NaN, so the zeros in
// front of a unit vector's first nonzero position may not be multiplied in)
// the inverse forms L^-1 with the exact bounds instead of the blocked
// product; its results must agree as well, at orders on both sides of the
// blocking.
TEST(LiteralAgreement, InfiniteMultiplierTakesTheExactBoundsPath) {
  for (int n : {3, 17, 40, 90}) {
    DMatrix a = make(Kind::kUniform, n, 5u);
    a[n][1] = kInf;  // the multiplier of row n in column 1 is infinite
    int failures = 0;
    for (const spatsa::OrderedKernels* kernels : kernel_sets()) {
      Mismatch m;
      if (differs(*kernels, a, &m)) {
        ++failures;
        ADD_FAILURE() << "n=" << n << " " << kernels->name << ": " << m.what << " (" << m.i << ", " << m.j
                      << ") fast " << m.fast << " literal " << m.literal;
      }
    }
    EXPECT_EQ(failures, 0);
  }
}

// The exported routines use the selected set; they must agree as well.
TEST(LiteralAgreement, ExportedRoutinesMatchTheLiteralOnes) {
  for (int n : {1, 2, 9, 33, 100}) {
    const DMatrix input = make(Kind::kCovariance, n, 3u);
    DMatrix lit_a(input), lit_inv(n, n), a(input), inv(n, n);
    const double lit = spatsa_literal::literal_matrix_inverse(lit_a, lit_inv, n);
    const double fast = matrix_inverse(a, inv, n);
    EXPECT_TRUE(same(fast, lit));
    Mismatch m;
    EXPECT_FALSE(find_difference("inverse", inv, lit_inv, &m)) << n;
    EXPECT_FALSE(find_difference("factors", a, lit_a, &m)) << n;
    DMatrix f(input);
    IVector pivots(n);
    double parity;
    ludcmp(f, n, pivots, &parity);
    EXPECT_FALSE(find_difference("ludcmp", f, lit_a, &m)) << n;
  }
}

}  // namespace
