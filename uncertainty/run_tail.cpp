// run_tail.cpp -- the run's Monte Carlo variance recursion beyond the
// iterations taken one by one, at a cost that does not grow with niter.
//
// In the eigenbasis of H the recursion of monte_carlo_variance.cpp is, for
// one element (a, b), a linear map of the state z = (P_ab, X_ab, X_ba,
// S_ab, 1): with the gain a_i, f_a = 1 - a_i lambda_a, f_b likewise,
// g = f_a f_b and h = a_i^2 V~_ab,
//   P   <- g P + h
//   X_ab <- f_b X_ab + P(new),   X_ba <- f_a X_ba + P(new)
//   S   <- S + f_b X_ab + f_a X_ba + P(new)        (while averaging)
// so S_N = S_M + sum over j of (X_ab + X_ba - P)(j).
//
// Iterations at the constant gain (i <= t0) apply one and the same 5 x 5
// map: it is raised to the power of their count by repeated squaring,
// exactly up to rounding.
//
// Iterations with the gain a_i = c / i (c = 0.01 t0) are followed by the
// smooth functions that pass through the iterates: the ODE in t whose flow
// over [j - 1, j] is step j, with the rates rho = log f at the step's gain
// a(t + 1/2), each forcing scaled by rho / (e^rho - 1) (so that a frozen
// step is reproduced exactly) and the sum S by the midpoint rule,
// dS/dt = sigma(t + 1/2) ~ sigma + sigma' / 2.  Each of these is exact up
// to terms of relative order (c lambda)^2 / t^2 a step, which leaves a
// small relative error.  In s = log t, with p = t P and q = S / t, the
// system is nearly constant; it is stepped by the exponential midpoint rule
// (z <- exp(h G(s + h/2)) z, G frozen at the step's middle; 5 x 5
// exponentials by scaling and squaring) with h = 1 / kStepsPerUnit,
// shorter where c lambda / t is not small: at most about 2500 steps for
// niter up to INT_MAX.  Measured against the literal recursion (the
// literal part cut to 500..5000 iterations, tests/uncertainty): relative
// errors 1e-9..1e-8 for gain constants t0 = 100, up to 1e-5 for t0 of
// 10^4 and more, where c lambda in the hundreds makes the recursion stiff.
//
// Where a step's factor f is not positive at the start of the tail (an
// eigenvalue above 1 / (2 a_i)), the log rate does not exist: blocks of
// about i / 4096 iterations, each with the gain of its middle iteration,
// are raised to their length until it is (at most about 6000 blocks).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstring>

#include "estimation/estimation_internal.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

namespace {

constexpr int kSide = 5;
using Map = double[kSide][kSide];

constexpr double kStepsPerUnit = 128.0;
constexpr double kDriftSteps = 8.0;
constexpr double kBlockFraction = 1.0 / 4096.0;

// A B.
void multiply(const Map& A, const Map& B, Map& out) {
  Map r = {};
  for (int i = 0; i < kSide; ++i)
    for (int k = 0; k < kSide; ++k)
      for (int j = 0; j < kSide; ++j) r[i][j] += A[i][k] * B[k][j];
  std::memcpy(out, r, sizeof(Map));
}

void identity(Map& A) {
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) A[i][j] = i == j ? 1.0 : 0.0;
}

// A^k by repeated squaring.
void power(const Map& A, long long k, Map& out) {
  Map base, result;
  std::memcpy(base, A, sizeof(Map));
  identity(result);
  while (k > 0) {
    if (k & 1) multiply(result, base, result);
    k >>= 1;
    if (k > 0) multiply(base, base, base);
  }
  std::memcpy(out, result, sizeof(Map));
}

void apply(const Map& A, RunPairState& z) {
  const double in[kSide] = {z.P, z.X_ab, z.X_ba, z.S, 1.0};
  double out[kSide];
  for (int i = 0; i < kSide - 1; ++i) {
    double sum = 0.0;
    for (int k = 0; k < kSide; ++k) sum += A[i][k] * in[k];
    out[i] = sum;
  }
  z = {out[0], out[1], out[2], out[3]};
}

// exp(A) by scaling and squaring with a Taylor polynomial: ||A / 2^s|| <=
// 1/2 and 14 terms (remainder below 0.5^15 / 15!, far below rounding).
void exponential(const Map& A, Map& out) {
  double norm = 0.0;
  for (int i = 0; i < kSide; ++i) {
    double row = 0.0;
    for (int j = 0; j < kSide; ++j) row += std::fabs(A[i][j]);
    norm = std::max(norm, row);
  }
  int squarings = 0;
  if (norm > 0.5) squarings = static_cast<int>(std::ceil(std::log2(norm / 0.5)));
  const double scale = std::ldexp(1.0, -squarings);
  Map B, term, sum;
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) B[i][j] = A[i][j] * scale;
  identity(sum);
  identity(term);
  for (int k = 1; k <= 14; ++k) {
    multiply(term, B, term);
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) {
        term[i][j] /= k;
        sum[i][j] += term[i][j];
      }
  }
  for (int s = 0; s < squarings; ++s) multiply(sum, sum, sum);
  std::memcpy(out, sum, sizeof(Map));
}

// One iteration's map at gain a.
void step_map(double a, double la, double lb, double v, bool averaging, Map& M) {
  const double fa = 1.0 - a * la, fb = 1.0 - a * lb, g = fa * fb, h = a * a * v;
  for (auto& row : M)
    for (double& e : row) e = 0.0;
  M[0][0] = g;
  M[0][4] = h;
  M[4][4] = 1.0;
  if (averaging) {
    M[1][0] = g, M[1][1] = fb, M[1][4] = h;
    M[2][0] = g, M[2][2] = fa, M[2][4] = h;
    M[3][0] = g, M[3][1] = fb, M[3][2] = fa, M[3][3] = 1.0, M[3][4] = h;
  } else {
    M[1][1] = M[2][2] = M[3][3] = 1.0;  // X and S stay as they are (zero)
  }
}

// x / (e^x - 1), 1 at 0.
double rate_weight(double x) { return x == 0.0 ? 1.0 : x / std::expm1(x); }

// The generator in s = log t of (p, x, y, q, 1) = (t P, X_ab, X_ba, S / t,
// 1) at time t, for the gain c / i.
void generator(double t, double c, double la, double lb, double v, bool averaging, Map& G) {
  const double A = c / (t + 0.5);
  const double ra = std::log1p(-A * la), rb = std::log1p(-A * lb), rg = ra + rb;
  const double wa = rate_weight(ra), wb = rate_weight(rb);
  const double hP = A * A * v * rate_weight(rg);
  for (auto& row : G)
    for (double& e : row) e = 0.0;
  G[0][0] = 1.0 + t * rg;
  G[0][4] = t * t * hP;
  if (!averaging) return;
  const double half_step = 1.0 + 0.5 * rg;  // P(t + 1/2) = P (1 + rho/2) + hP / 2
  G[1][0] = wb * half_step;
  G[1][1] = t * rb;
  G[1][4] = 0.5 * wb * t * hP;
  G[2][0] = wa * half_step;
  G[2][2] = t * ra;
  G[2][4] = 0.5 * wa * t * hP;
  // dS/dt = sigma + sigma'/2, sigma = X_ab + X_ba - P; dq/ds = dS/dt - q.
  G[3][0] = (-1.0 + 0.5 * ((wa + wb) * half_step - rg)) / t;
  G[3][1] = 1.0 + 0.5 * rb;
  G[3][2] = 1.0 + 0.5 * ra;
  G[3][3] = -1.0;
  G[3][4] = 0.5 * (0.5 * (wa + wb) - 1.0) * hP;
}

// Iterations from + 1 .. to at the gain c / i, the same averaging state
// throughout.
void advance_falling(RunPairState& z, long long from, long long to, double c, double la,
                     double lb, double v, bool averaging) {
  const double top = std::max(std::fabs(la), std::fabs(lb));
  // Blocks while the log rate would not exist or the factors are far from 1.
  while (from < to && !(c / (static_cast<double>(from) + 0.5) * top <= 0.5)) {
    const long long block = std::min<long long>(
        to - from, std::max<long long>(1, static_cast<long long>(kBlockFraction * from)));
    const double middle = static_cast<double>(from) + 0.5 * (static_cast<double>(block) + 1.0);
    Map M, Mk;
    step_map(c / middle, la, lb, v, averaging, M);
    power(M, block, Mk);
    apply(Mk, z);
    from += block;
  }
  if (from >= to) return;
  // Steps in s of at most 1 / kStepsPerUnit, shorter where the
  // coefficients still drift (c lambda / t not small): the step count is
  // at most kStepsPerUnit (log to - log from) + kStepsPerUnit kDriftSteps / 2.
  const double s1 = std::log(static_cast<double>(to));
  double s = std::log(static_cast<double>(from));
  double p = z.P * static_cast<double>(from), q = z.S / static_cast<double>(from);
  double x = z.X_ab, y = z.X_ba;
  while (s < s1) {
    const double drift = c * top / std::exp(s);
    double h = 1.0 / (kStepsPerUnit * (1.0 + kDriftSteps * drift));
    if (s + h > s1 || s1 - (s + h) < 1e-3 * h) h = s1 - s;
    Map G, E;
    generator(std::exp(s + 0.5 * h), c, la, lb, v, averaging, G);
    if (!averaging) {
      // Only p moves: p <- e^{h g} p + h b (e^{h g} - 1) / (h g).
      const double hg = h * G[0][0];
      p = std::exp(hg) * p + h * G[0][4] / rate_weight(hg);
      s += h;
      continue;
    }
    for (auto& row : G)
      for (double& e : row) e *= h;
    exponential(G, E);
    const double in[kSide] = {p, x, y, q, 1.0};
    double out[kSide - 1];
    for (int i = 0; i < kSide - 1; ++i) {
      double sum = 0.0;
      for (int j = 0; j < kSide; ++j) sum += E[i][j] * in[j];
      out[i] = sum;
    }
    p = out[0], x = out[1], y = out[2], q = out[3];
    s += h;
  }
  const double t = static_cast<double>(to);
  z = {p / t, x, y, q * t};
}

}  // namespace

void advance_run_pair(RunPairState& z, double lambda_a, double lambda_b, double v,
                      long long from, long long to, const RunSchedule& run, bool averaged) {
  const long long first = averaged ? run.average_first : static_cast<long long>(to) + 1;
  const double c = kFullGain * static_cast<double>(run.t0);
  while (from < to) {
    const bool averaging = from + 1 >= first;
    // The next stretch: up to the end of the constant gain, the start of
    // the average, or the end.
    long long end = to;
    if (!averaging) end = std::min(end, first - 1);
    if (from < run.t0) end = std::min<long long>(end, run.t0);
    if (from < run.t0) {
      Map M, Mk;
      step_map(kFullGain, lambda_a, lambda_b, v, averaging, M);
      power(M, end - from, Mk);
      apply(Mk, z);
    } else {
      advance_falling(z, from, end, c, lambda_a, lambda_b, v, averaging);
    }
    from = end;
  }
}

}  // namespace spatsa
