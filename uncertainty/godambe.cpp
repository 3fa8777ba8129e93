// godambe.cpp -- H, V and J by Monte Carlo over given subsamples, and the
// sandwich H^-1 J H^-1.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "linalg/dense_product.h"
#include "uncertainty/parallel_tasks.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

namespace {

// What one worker computes in: a model for each member of a pair and the
// pair's scratch.
struct Worker {
  Worker(int m, int p) : s(m, p), t(m, p), pair(m) {}
  SubsampleModel s, t;
  PairWork pair;
};

bool all_finite(const double* v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

void GodambeStore::reset(int subsamples, int pairs, int dimension) {
  kh = subsamples;
  kj = pairs;
  d = dimension;
  const std::size_t dd = static_cast<std::size_t>(d) * d;
  scores.assign(static_cast<std::size_t>(kh) * d, 0.0);
  informations.assign(static_cast<std::size_t>(kh) * dd, 0.0);
  crosses.assign(static_cast<std::size_t>(kj) * dd, 0.0);
}

PiecesStatus godambe_tasks(const SiteStore& sites, const double* theta, int m,
                           const int* single, const int* pairs, int first, int count,
                           int threads, GodambeStore& store) {
  const int p = sites.p, d = p + 3, kh = store.kh, kj = store.kj;
  if (p < 1 || store.d != d || first < 0 || count < 0 ||
      static_cast<long long>(first) + count > static_cast<long long>(kh) + kj)
    return PiecesStatus::kInvalid;
  if (count == 0) return PiecesStatus::kOk;
  const std::size_t dd = static_cast<std::size_t>(d) * d;
  const int workers = worker_count(threads, count);
  try {
    std::vector<std::unique_ptr<Worker>> work;
    for (int w = 0; w < workers; ++w) work.emplace_back(new Worker(m, p));
    std::vector<PiecesStatus> verdict(static_cast<std::size_t>(count), PiecesStatus::kOk);

    // Tasks 0..kh-1 are the single subsamples, kh..kh+kj-1 the pairs.
    const bool done = run_tasks(count, workers, [&](int offset, int worker) {
      const int task = first + offset;
      Worker& w = *work[static_cast<std::size_t>(worker)];
      const std::size_t lm = static_cast<std::size_t>(m);
      if (task < kh) {
        if (!w.s.evaluate(sites, single + task * lm, m, theta)) {
          verdict[offset] = PiecesStatus::kNotPositive;
          return false;
        }
        double* const U = store.scores.data() + static_cast<std::size_t>(task) * d;
        double* const I = store.informations.data() + static_cast<std::size_t>(task) * dd;
        w.s.score(U);
        subsample_information(w.s, w.pair, I);
        if (!all_finite(U, d) || !all_finite(I, dd)) {
          verdict[offset] = PiecesStatus::kNotFinite;
          return false;
        }
        return true;
      }
      const std::size_t q = static_cast<std::size_t>(task - kh);
      if (!w.s.evaluate(sites, pairs + 2 * q * lm, m, theta) ||
          !w.t.evaluate(sites, pairs + (2 * q + 1) * lm, m, theta)) {
        verdict[offset] = PiecesStatus::kNotPositive;
        return false;
      }
      double* const M = store.crosses.data() + q * dd;
      pair_covariance(w.s, w.t, w.pair, M);
      if (!all_finite(M, dd)) {
        verdict[offset] = PiecesStatus::kNotFinite;
        return false;
      }
      return true;
    });
    if (!done) {
      // The first failing task in order, whatever the workers' timing.
      for (PiecesStatus v : verdict)
        if (v != PiecesStatus::kOk) return v;
      return PiecesStatus::kNotFinite;
    }
    return PiecesStatus::kOk;
  } catch (const std::bad_alloc&) {
    return PiecesStatus::kHeapRefused;
  }
}

PiecesStatus godambe_sums(const GodambeStore& store, GodambePieces& out) {
  const int d = store.d, kh = store.kh, kj = store.kj;
  const std::size_t dd = static_cast<std::size_t>(d) * d;
  try {
    // Sums in subsample order.
    out.dimension = d;
    out.H.assign(dd, 0.0);
    out.V.assign(dd, 0.0);
    out.J.assign(dd, 0.0);
    out.mean_score.assign(static_cast<std::size_t>(d), 0.0);
    for (int k = 0; k < kh; ++k) {
      const double* const I = store.informations.data() + static_cast<std::size_t>(k) * dd;
      for (std::size_t i = 0; i < dd; ++i) out.H[i] += I[i];
      for (int a = 0; a < d; ++a)
        out.mean_score[a] += store.scores[static_cast<std::size_t>(k) * d + a];
    }
    for (std::size_t i = 0; i < dd; ++i) out.H[i] /= kh;
    for (int a = 0; a < d; ++a) out.mean_score[a] /= kh;
    for (int k = 0; k < kh; ++k) {
      const double* const U = store.scores.data() + static_cast<std::size_t>(k) * d;
      for (int a = 0; a < d; ++a)
        for (int b = 0; b < d; ++b)
          out.V[a * d + b] += (U[a] - out.mean_score[a]) * (U[b] - out.mean_score[b]);
    }
    for (std::size_t i = 0; i < dd; ++i) out.V[i] /= (kh - 1);
    for (int q = 0; q < kj; ++q) {
      const double* const M = store.crosses.data() + static_cast<std::size_t>(q) * dd;
      for (int a = 0; a < d; ++a)
        for (int b = 0; b < d; ++b) out.J[a * d + b] += 0.5 * (M[a * d + b] + M[b * d + a]);
    }
    for (std::size_t i = 0; i < dd; ++i) out.J[i] /= kj;
    return PiecesStatus::kOk;
  } catch (const std::bad_alloc&) {
    return PiecesStatus::kHeapRefused;
  }
}

PiecesStatus godambe_pieces(const SiteStore& sites, const double* theta, int m,
                            const int* single, int kh, const int* pairs, int kj,
                            int threads, GodambePieces& out) {
  const int p = sites.p, d = p + 3;
  if (p < 1 || sites.n < 1 || m < 1 || m > sites.n || kh < 2 || kj < 1 ||
      threads < 1 || single == nullptr || pairs == nullptr || theta == nullptr)
    return PiecesStatus::kInvalid;
  try {
    GodambeStore store;
    store.reset(kh, kj, d);
    const PiecesStatus status =
        godambe_tasks(sites, theta, m, single, pairs, 0, kh + kj, threads, store);
    if (status != PiecesStatus::kOk) return status;
    return godambe_sums(store, out);
  } catch (const std::bad_alloc&) {
    return PiecesStatus::kHeapRefused;
  }
}

bool godambe_sandwich(const double* H, const double* J, int d, double* out) {
  const std::size_t dd = static_cast<std::size_t>(d) * d;
  std::vector<double> values(static_cast<std::size_t>(d)), Q(dd), inner(dd);
  if (!symmetric_eigen(H, d, values.data(), Q.data())) return false;
  // Positive definite, and not so close to singular that its inverse
  // means nothing.
  if (!(values[0] > 1e-12 * values[d - 1])) return false;
  // J is a mean of symmetrised cross-covariances: positive semidefinite in
  // the limit, but a finite mean of them need not be, and a direction of
  // negative J would give a negative variance.  Its negative eigenvalues
  // are set to 0 (the nearest positive semidefinite matrix).
  std::vector<double> j_values(static_cast<std::size_t>(d)), j_vectors(dd), clipped(dd, 0.0);
  if (!symmetric_eigen(J, d, j_values.data(), j_vectors.data())) return false;
  for (int a = 0; a < d; ++a) clipped[a * d + a] = j_values[a] > 0.0 ? j_values[a] : 0.0;
  std::vector<double> J_plus(dd);
  congruence(j_vectors.data(), clipped.data(), d, false, J_plus.data());
  // H^-1 J H^-1 = Q (L^-1 (Q' J Q) L^-1) Q', L = diag(lambda).
  congruence(Q.data(), J_plus.data(), d, true, inner.data());
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b) inner[a * d + b] = inner[a * d + b] / values[a] / values[b];
  congruence(Q.data(), inner.data(), d, false, out);
  return true;
}

}  // namespace spatsa
