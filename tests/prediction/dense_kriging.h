// dense_kriging.h -- the prediction tests' reference: simple kriging of
// one new site from m observed sites by Gaussian elimination with partial
// pivoting on the full covariance in long double, for any covariance.
#ifndef SPATSA_TESTS_PREDICTION_DENSE_KRIGING_H
#define SPATSA_TESTS_PREDICTION_DENSE_KRIGING_H

#include <cmath>
#include <utility>
#include <vector>

namespace dense_reference {

struct Kriged {
  long double kriged;     // c0' C^-1 r
  long double explained;  // c0' C^-1 c0
};

// covariance(r, c): C of the observed sites r, c (nugget on the diagonal),
// cross(r): c0 of observed site r, residual(r): y_r - x_r' beta.
template <class Covariance, class Cross, class Residual>
Kriged solve(int m, Covariance covariance, Cross cross, Residual residual) {
  std::vector<std::vector<long double>> a(m, std::vector<long double>(m + 2));
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < m; ++c) a[r][c] = covariance(r, c);
    a[r][m] = cross(r);
    a[r][m + 1] = residual(r);
  }
  std::vector<long double> c0(m);
  for (int r = 0; r < m; ++r) c0[r] = a[r][m];
  for (int col = 0; col < m; ++col) {
    int pivot = col;
    for (int r = col + 1; r < m; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    std::swap(a[col], a[pivot]);
    for (int r = 0; r < m; ++r) {
      if (r == col) continue;
      const long double f = a[r][col] / a[col][col];
      for (int c = col; c < m + 2; ++c) a[r][c] -= f * a[col][c];
    }
  }
  Kriged k{0, 0};
  for (int r = 0; r < m; ++r) {
    k.kriged += c0[r] * (a[r][m + 1] / a[r][r]);
    k.explained += c0[r] * (a[r][m] / a[r][r]);
  }
  return k;
}

}  // namespace dense_reference

#endif  // SPATSA_TESTS_PREDICTION_DENSE_KRIGING_H
