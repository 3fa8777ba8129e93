// pair_covariance.cpp -- the cross-covariance of the scores of two
// subsamples under the model, and the subsample information as its case
// S' = S.
//
// For Gaussian y, Cov(r' A r, r' B r) = 2 tr(A Sigma B Sigma') and the
// linear and quadratic parts are uncorrelated, so with A_j = C_S^-1 dC_j
// C_S^-1 and B_k = C_T^-1 dC'_k C_T^-1:
//   Cov(U_S, U_T) coefficients  (C_S^-1 X_S)' Sigma (C_T^-1 X_T) = X_S' Sigma~ X_T,
//   Cov(U_S, U_T) covariance    1/2 tr(A_j Sigma B_k Sigma')
//                             = 1/2 tr(dC_j Sigma~ dC'_k Sigma~'),
// with Sigma~ = C_S^-1 Sigma C_T^-1, formed once per pair.  The traces are
// sums of elementwise products: tr(G K') with G = dC_j Sigma~ and
// K = Sigma~ dC'_k, so six matrix products make the whole block.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "linalg/dense_cholesky.h"
#include "linalg/dense_product.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

namespace {

std::size_t square(int m) { return static_cast<std::size_t>(m) * static_cast<std::size_t>(m); }

// Both blocks of M from Sigma~ (ms x mt, stride mt) of the pair (s, t).
// For the information (t is s, Sigma~ = C^-1, all symmetric), K_k =
// C^-1 dC_k is G_k transposed and is copied instead of multiplied.
void blocks_from_middle(const SubsampleModel& s, const SubsampleModel& t,
                        const double* middle, bool information, PairWork& work,
                        double* M) {
  const int ms = s.size(), mt = t.size(), p = s.coefficients(), d = p + 3;
  for (int i = 0; i < d * d; ++i) M[i] = 0.0;
  double* const pack = work.pack.data();

  // Coefficients: X_S' (Sigma~ X_T).
  if (work.small.size() < static_cast<std::size_t>(ms) * p)
    work.small.resize(static_cast<std::size_t>(ms) * p);
  multiply(ms, p, mt, middle, mt, t.design(), p, work.small.data(), p, pack);
  const double* const xs = s.design();
  for (int k = 0; k < p; ++k)
    for (int l = 0; l < p; ++l) {
      double sum = 0.0;
      for (int a = 0; a < ms; ++a)
        sum += xs[static_cast<std::size_t>(a) * p + k] * work.small[static_cast<std::size_t>(a) * p + l];
      M[k * d + l] = sum;
    }

  // Covariance parameters: G_j = dC_j Sigma~, K_k = Sigma~ dC'_k; the
  // nugget's derivative is tau2 I, so G_3 = K_3 = tau2 Sigma~.
  multiply(ms, mt, ms, s.range_derivative(), ms, middle, mt, work.g_range.data(), mt, pack);
  multiply(ms, mt, ms, s.sill_derivative(), ms, middle, mt, work.g_sill.data(), mt, pack);
  if (information) {
    const std::size_t lm = static_cast<std::size_t>(ms);
    for (std::size_t a = 0; a < lm; ++a)
      for (std::size_t b = 0; b < lm; ++b) {
        work.k_range[a * lm + b] = work.g_range[b * lm + a];
        work.k_sill[a * lm + b] = work.g_sill[b * lm + a];
      }
  } else {
    multiply(ms, mt, mt, middle, mt, t.range_derivative(), mt, work.k_range.data(), mt, pack);
    multiply(ms, mt, mt, middle, mt, t.sill_derivative(), mt, work.k_sill.data(), mt, pack);
  }
  const double* const G[3] = {work.g_range.data(), work.g_sill.data(), middle};
  const double* const K[3] = {work.k_range.data(), work.k_sill.data(), middle};
  const double gscale[3] = {1.0, 1.0, s.nugget()};
  const double kscale[3] = {1.0, 1.0, t.nugget()};
  const int count = ms * mt;
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k)
      M[(p + j) * d + p + k] = 0.5 * (gscale[j] * kscale[k] * dot(G[j], K[k], count));
}

}  // namespace

PairWork::PairWork(int capacity)
    : cross(square(capacity)), middle(square(capacity)), product(square(capacity)),
      g_range(square(capacity)), g_sill(square(capacity)), k_range(square(capacity)),
      k_sill(square(capacity)), pack(product_pack_doubles(std::max(capacity, 1))) {}

void pair_covariance(const SubsampleModel& s, const SubsampleModel& t,
                     PairWork& work, double* M) {
  const int ms = s.size(), mt = t.size();
  const double phi = s.range(), sigma2 = s.partial_sill(), tau2 = s.nugget();
  const int* const is = s.sample();
  const int* const it = t.sample();
  const double *const xs = s.x(), *const zs = s.z(), *const xt = t.x(), *const zt = t.z();
  double* const cross = work.cross.data();
  const std::size_t lt = static_cast<std::size_t>(mt);
  // Sigma[a][b] by the covariance's own formula (so that Sigma of S with
  // itself is C_S to the bit), the nugget where both are the same site.
  for (int a = 0; a < ms; ++a)
    for (int b = 0; b < mt; ++b) {
      const double dx = xs[a] - xt[b], dz = zs[a] - zt[b];
      const double c = sigma2 * std::exp(-(std::sqrt(dx * dx + dz * dz) / phi));
      cross[a * lt + b] = is[a] == it[b] ? c + tau2 : c;
    }
  multiply(ms, mt, ms, s.inverse(), ms, cross, mt, work.middle.data(), mt, work.pack.data());
  multiply(ms, mt, mt, work.middle.data(), mt, t.inverse(), mt, work.product.data(), mt,
           work.pack.data());
  blocks_from_middle(s, t, work.product.data(), false, work, M);
}

void subsample_information(const SubsampleModel& s, PairWork& work, double* I) {
  // Sigma = C_S, so Sigma~ = C_S^-1.  The blocks are symmetric up to
  // rounding; their two triangles are averaged.
  blocks_from_middle(s, s, s.inverse(), true, work, I);
  const int d = s.dimension();
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < a; ++b) I[a * d + b] = I[b * d + a] = 0.5 * (I[a * d + b] + I[b * d + a]);
}

}  // namespace spatsa
