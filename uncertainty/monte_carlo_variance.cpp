// monte_carlo_variance.cpp -- the variance the finite run adds to the
// estimate, from the stochastic approximation linearised about the root.
//
// Near the root the step is theta_i - theta* = (I - a_i H)(theta_{i-1} -
// theta*) + a_i eps_i, eps_i of covariance V (the spread of the subsample
// score), independent between iterations.  In the eigenbasis of H the
// transition is diagonal, f = 1 - a_i lambda, so the variance P_i of the
// iterate follows P <- (f f') o P + a_i^2 V~ elementwise.  For the
// average of iterations first..N the sum S of the averaged errors is
// carried beside it: with X = Cov(S, e_i),
//   Cov(S_{i-1}, e_i) = X (column k times f_k) =: Y,
//   Var S_i = Var S_{i-1} + Y + Y' + P_i,   X <- Y + P_i.
// The recursion is used rather than the stationary (Lyapunov) solution,
// which does not exist when an eigenvalue of H is at most 1/2 for the
// 1/i gain, and which ignores the start.  The first kLiteralIterations
// iterations are taken one by one (so every run up to that length gives
// what it always gave); the rest in closed steps (run_tail.cpp).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>
#include <vector>

#include "estimation/estimation_internal.h"
#include "linalg/dense_product.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

bool monte_carlo_variance(const double* H, const double* V, int d,
                          const RunSchedule& run, double* last_iterate,
                          double* average, int literal_limit) {
  if (d < 1 || run.t0 < 1 || run.niter < 1 || run.chains < 1 ||
      run.average_first < 1 || run.average_first > run.niter || literal_limit < 1)
    return false;
  const std::size_t dd = static_cast<std::size_t>(d) * d;
  std::vector<double> lambda(static_cast<std::size_t>(d)), Q(dd);
  if (!symmetric_eigen(H, d, lambda.data(), Q.data()) || !(lambda[0] > 0.0)) return false;
  for (std::size_t i = 0; i < dd; ++i)
    if (!std::isfinite(V[i])) return false;

  // V~ = Q' V Q.
  std::vector<double> Vt(dd), T(dd, 0.0);
  congruence(Q.data(), V, d, true, Vt.data());

  // The start: uniform on an interval 4 wide in every coordinate,
  // independently, so 16/12 I, the same in any orthonormal basis.
  std::vector<double> P(dd, 0.0), S(dd, 0.0), X(dd, 0.0), f(static_cast<std::size_t>(d));
  for (int a = 0; a < d; ++a) P[a * d + a] = 4.0 / 3.0;
  const int literal = run.niter < literal_limit ? run.niter : literal_limit;
  for (int i = 1; i <= literal; ++i) {
    const double gain = gain_and_bound(i, run.t0).gain;
    for (int a = 0; a < d; ++a) f[a] = 1.0 - gain * lambda[a];
    const double g2 = gain * gain;
    for (int a = 0; a < d; ++a)
      for (int b = 0; b < d; ++b)
        P[a * d + b] = (f[a] * f[b]) * P[a * d + b] + g2 * Vt[a * d + b];
    if (average == nullptr || i < run.average_first) continue;
    // Y[a][b] = X[a][b] f[b]; Var S += Y + Y' + P; X = Y + P.
    for (int a = 0; a < d; ++a)
      for (int b = 0; b < d; ++b) T[a * d + b] = X[a * d + b] * f[b];
    for (int a = 0; a < d; ++a)
      for (int b = 0; b < d; ++b) {
        S[a * d + b] += (T[a * d + b] + T[b * d + a]) + P[a * d + b];
        X[a * d + b] = T[a * d + b] + P[a * d + b];
      }
  }
  // Element (b, a) follows the same recursion as (a, b) with the roles of
  // X_ab and X_ba swapped: each pair once, both elements set.
  if (literal < run.niter)
    for (int a = 0; a < d; ++a)
      for (int b = a; b < d; ++b) {
        RunPairState z{P[a * d + b], X[a * d + b], X[b * d + a], S[a * d + b]};
        advance_run_pair(z, lambda[a], lambda[b], Vt[a * d + b], literal, run.niter, run,
                         average != nullptr);
        T[a * d + b] = T[b * d + a] = z.P;  // P and S are read again below; X is not
        if (average != nullptr) S[a * d + b] = S[b * d + a] = z.S;
      }
  if (literal < run.niter) P = T;
  // Back from the eigenbasis; K chains' mean has 1/K of the variance, the
  // average of `count` iterates 1/count^2 of that of their sum.
  const double chains = static_cast<double>(run.chains);
  const double count = static_cast<double>(run.niter - run.average_first + 1);
  if (last_iterate != nullptr) {
    for (std::size_t i = 0; i < dd; ++i) P[i] /= chains;
    congruence(Q.data(), P.data(), d, false, last_iterate);
  }
  if (average != nullptr) {
    for (std::size_t i = 0; i < dd; ++i) S[i] /= count * count * chains;
    congruence(Q.data(), S.data(), d, false, average);
  }
  for (std::size_t i = 0; i < dd; ++i)
    if ((last_iterate != nullptr && !std::isfinite(last_iterate[i])) ||
        (average != nullptr && !std::isfinite(average[i])))
      return false;
  return true;
}

}  // namespace spatsa
