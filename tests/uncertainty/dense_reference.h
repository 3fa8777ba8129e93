// dense_reference.h -- the uncertainty formulas written out literally on
// small dense matrices (Gauss-Jordan inverse, triple-loop products), as
// the reference the module's rearranged forms must agree with; and small
// row-major site tables.
#ifndef SPATSA_TESTS_UNCERTAINTY_DENSE_REFERENCE_H
#define SPATSA_TESTS_UNCERTAINTY_DENSE_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "uncertainty/uncertainty_internal.h"

namespace spatsa_test {

using Matrix = std::vector<std::vector<double>>;

inline Matrix zeros(int r, int c) { return Matrix(r, std::vector<double>(c, 0.0)); }

// The inner size is taken from b.size(), so a must have that many columns; b needs at least one
// row, because its width is read from b[0].
inline Matrix product(const Matrix& a, const Matrix& b) {
  Matrix c = zeros(static_cast<int>(a.size()), static_cast<int>(b[0].size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b[0].size(); ++j)
      for (std::size_t k = 0; k < b.size(); ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

inline Matrix transpose(const Matrix& a) {
  Matrix t = zeros(static_cast<int>(a[0].size()), static_cast<int>(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a[0].size(); ++j) t[j][i] = a[i][j];
  return t;
}

inline double trace(const Matrix& a) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i][i];
  return s;
}

// Gauss-Jordan with partial pivoting.
// -1/2 (n log 2 pi + log det C + r' C^-1 r) by an unblocked Cholesky
// factorisation written here.
inline double gaussian_log_likelihood(const Matrix& C, const std::vector<double>& r) {
  const int n = static_cast<int>(r.size());
  std::vector<double> L(static_cast<std::size_t>(n) * n, 0.0), w(n);
  double log_det = 0.0, quad = 0.0;
  // Going row by row works because entry (i, j) reads only earlier columns of rows i and j, and
  // row j < i is already complete.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = C[i][j];
      for (int k = 0; k < j; ++k) v -= L[i * n + k] * L[j * n + k];
      // C must be positive definite: the square root needs v > 0 on the diagonal, and the entries
      // below it divide by that root.
      L[i * n + j] = i == j ? std::sqrt(v) : v / L[j * n + j];
    }
  for (int i = 0; i < n; ++i) {
    double v = r[i];
    for (int k = 0; k < i; ++k) v -= L[i * n + k] * w[k];
    w[i] = v / L[i * n + i];
    // With C = L L' and L w = r, the quadratic form r' C^-1 r is the sum of the w[i]^2, so no
    // inverse is formed; log det C is likewise twice the sum of log L_ii.
    quad += w[i] * w[i];
    log_det += 2.0 * std::log(L[i * n + i]);
  }
  return -0.5 * (n * std::log(2.0 * M_PI) + log_det + quad);
}

// The argument is taken by value because the elimination reduces it to the identity while the same
// row operations turn inv into the inverse.
inline Matrix inverse(Matrix a) {
  const int n = static_cast<int>(a.size());
  Matrix inv = zeros(n, n);
  for (int i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (int c = 0; c < n; ++c) {
    // The search starts at row c, since the rows above already hold finished pivots and swapping
    // one down would undo its column. Both matrices must swap the same rows.
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    std::swap(inv[c], inv[pivot]);
    // The pivot is copied first because a[c][c] itself becomes 1 during the division; f below is
    // copied for the same reason, as a[r][c] turns to zero midway through its row.
    const double d = a[c][c];
    for (int j = 0; j < n; ++j) a[c][j] /= d, inv[c][j] /= d;
    for (int r = 0; r < n; ++r) {
      // Subtracting the pivot row from itself would wipe it out.
      if (r == c) continue;
      const double f = a[r][c];
      for (int j = 0; j < n; ++j) a[r][j] -= f * a[c][j], inv[r][j] -= f * inv[c][j];
    }
  }
  return inv;
}

// A row-major table: x, z uniform in [0, side]^2, y standard normal, p - 1
// standard normal covariates.
inline std::vector<double> random_rows(int n, int p, double side, std::uint64_t seed) {
  // The table depends only on the arguments: one generator feeds both distributions, so changing
  // the order of the draws below changes every seeded table.
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, side);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> rows(static_cast<std::size_t>(n) * (p + 2));
  for (int i = 0; i < n; ++i) {
    double* r = rows.data() + static_cast<std::size_t>(i) * (p + 2);
    r[0] = u(gen);
    r[1] = u(gen);
    r[2] = g(gen);
    for (int k = 1; k < p; ++k) r[k + 2] = g(gen);
  }
  return rows;
}

// The store is handed a pointer into rows, so the vector must outlive it and must not be resized
// meanwhile. The site count follows from the width: 24 values with p = 2 make 24 / 4 = 6 sites.
inline spatsa::SiteStore store_of(const std::vector<double>& rows, int p) {
  return {rows.data(), static_cast<int>(rows.size() / (p + 2)), p + 2, p};
}

// The pieces of one subsample written out: covariance, its derivatives on
// the log scale, design rows, residuals.
struct LiteralSubsample {
  Matrix C, Cinv, dC[3], X;
  std::vector<double> r;
  std::vector<int> rows;
};

inline double distance(const spatsa::SiteStore& s, int a, int b) {
  const double* ra = s.rows + static_cast<std::size_t>(a) * s.ncol;
  const double* rb = s.rows + static_cast<std::size_t>(b) * s.ncol;
  return std::hypot(ra[0] - rb[0], ra[1] - rb[1]);
}

inline LiteralSubsample literal(const spatsa::SiteStore& s, const std::vector<int>& rows,
                                const std::vector<double>& theta) {
  const int m = static_cast<int>(rows.size()), p = s.p;
  // theta holds the p trend coefficients first, then the logs of range, partial sill and nugget,
  // so exponentiating keeps all three positive.
  const double phi = std::exp(theta[p]), sigma2 = std::exp(theta[p + 1]),
               tau2 = std::exp(theta[p + 2]);
  LiteralSubsample out;
  out.rows = rows;
  out.C = zeros(m, m);
  for (auto& d : out.dC) d = zeros(m, m);
  out.X = zeros(m, p);
  out.r.assign(m, 0.0);
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b < m; ++b) {
      const double d = distance(s, rows[a], rows[b]);
      const double R = std::exp(-d / phi);
      // The nugget goes by position in the subsample, not by distance: two different sites at the
      // same place share sigma2 but not tau2.
      out.C[a][b] = sigma2 * R + (a == b ? tau2 : 0.0);
      // The chain rule on the log scale gives d/d(log phi) exp(-d / phi) = exp(-d / phi) d / phi;
      // the derivatives for log sigma2 and log tau2 are just their own terms of C.
      out.dC[0][a][b] = sigma2 * R * d / phi;
      out.dC[1][a][b] = sigma2 * R;
      out.dC[2][a][b] = a == b ? tau2 : 0.0;
    }
    const double* row = s.rows + static_cast<std::size_t>(rows[a]) * s.ncol;
    out.X[a][0] = 1.0;
    // Columns 0 to 2 hold x, z and y, so covariate k sits in column k + 2; the first one, k = 1,
    // is column 3.
    for (int k = 1; k < p; ++k) out.X[a][k] = row[k + 2];
    double trend = 0.0;
    for (int k = 0; k < p; ++k) trend += out.X[a][k] * theta[k];
    out.r[a] = row[2] - trend;
  }
  out.Cinv = inverse(out.C);
  return out;
}

// The score has p entries X' C^-1 r for the trend, then three entries 1/2 (r' A_j r - tr(C^-1
// dC_j)) with A_j = C^-1 dC_j C^-1, in the order of theta.
inline std::vector<double> literal_score(const LiteralSubsample& s, int p) {
  const int m = static_cast<int>(s.r.size());
  Matrix r = zeros(m, 1);
  for (int a = 0; a < m; ++a) r[a][0] = s.r[a];
  std::vector<double> U;
  const Matrix g = product(transpose(s.X), product(s.Cinv, r));
  for (int k = 0; k < p; ++k) U.push_back(g[k][0]);
  for (int j = 0; j < 3; ++j) {
    const Matrix A = product(s.Cinv, product(s.dC[j], s.Cinv));
    const double q = product(transpose(r), product(A, r))[0][0];
    U.push_back(0.5 * (q - trace(product(s.Cinv, s.dC[j]))));
  }
  return U;
}

// Cov(U_S, U_T), d x d: (C_S^-1 X_S)' Sigma (C_T^-1 X_T) and
// 1/2 tr(A_j Sigma B_k Sigma').
inline Matrix literal_cross(const spatsa::SiteStore& st, const LiteralSubsample& s,
                            const LiteralSubsample& t, const std::vector<double>& theta) {
  const int p = st.p, d = p + 3;
  const double phi = std::exp(theta[p]), sigma2 = std::exp(theta[p + 1]),
               tau2 = std::exp(theta[p + 2]);
  const int ms = static_cast<int>(s.rows.size()), mt = static_cast<int>(t.rows.size());
  // Sigma is the covariance between the sites of S and those of T, so it may be rectangular. A
  // site present in both adds the nugget wherever it stands, because row numbers are compared, not
  // positions.
  Matrix Sigma = zeros(ms, mt);
  for (int a = 0; a < ms; ++a)
    for (int b = 0; b < mt; ++b)
      Sigma[a][b] = sigma2 * std::exp(-distance(st, s.rows[a], t.rows[b]) / phi) +
                    (s.rows[a] == t.rows[b] ? tau2 : 0.0);
  // The blocks between trend and covariance parameters stay zero: they would be odd moments of a
  // centred Gaussian vector.
  Matrix M = zeros(d, d);
  // When s and t are the same subsample, Sigma equals C and this block reduces to X' C^-1 X, so
  // the whole matrix becomes the Fisher information.
  const Matrix beta = product(transpose(product(s.Cinv, s.X)),
                              product(Sigma, product(t.Cinv, t.X)));
  for (int k = 0; k < p; ++k)
    for (int l = 0; l < p; ++l) M[k][l] = beta[k][l];
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) {
      const Matrix A = product(s.Cinv, product(s.dC[j], s.Cinv));
      const Matrix B = product(t.Cinv, product(t.dC[k], t.Cinv));
      M[p + j][p + k] = 0.5 * trace(product(product(A, Sigma), product(B, transpose(Sigma))));
    }
  return M;
}

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_UNCERTAINTY_DENSE_REFERENCE_H
