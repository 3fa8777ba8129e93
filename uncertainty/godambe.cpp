// godambe.cpp -- H, V and J by Monte Carlo over given subsamples, and the
// sandwich H^-1 J H^-1.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "linalg/dense_product.h"
#include "engine/model_subsample.h"
#include "uncertainty/parallel_tasks.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

namespace {

// What one worker computes in under the original exponential: a model for
// each member of a pair and the pair's scratch.
struct Worker {
  Worker(int m, int p) : s(m, p), t(m, p), pair(m) {}
  SubsampleModel s, t;
  PairWork pair;
  // The pointers are borrowed and start null; godambe_tasks sets them when it makes the worker,
  // before any task runs, because single and cross dereference sites without a check.
  const SiteStore* sites = nullptr;
  const double* theta = nullptr;
  bool single(const int* sample, int m, double* U, double* I) {
    if (!s.evaluate(*sites, sample, m, theta)) return false;
    s.score(U);
    subsample_information(s, pair, I);
    return true;
  }
  // Both members are evaluated before the covariance because pair_covariance reads s and t
  // together; this is why a worker holds two models. If the first fails, the second is not tried
  // and M is left as it was.
  bool cross(const int* first, const int* second, int m, double* M) {
    if (!s.evaluate(*sites, first, m, theta) || !t.evaluate(*sites, second, m, theta))
      return false;
    pair_covariance(s, t, pair, M);
    return true;
  }
};

// The same under any covariance model, with weights.
struct ModelWorker {
  // q, the model's working size, sizes the covariance part of the score, so U has p + q entries
  // here where the exponential has p + 3.
  ModelWorker(int m, int p, int q) : s(m, p, q), t(m, p, q), pair(m, q) {}
  ModelSubsample s, t;
  ModelPairWork pair;
  const SiteStore* sites = nullptr;
  const double* beta = nullptr;
  const covariance::Model* model = nullptr;
  const double* weights = nullptr;
  bool single(const int* sample, int m, double* U, double* I) {
    if (!s.evaluate(*sites, sample, m, beta, *model, weights)) return false;
    s.score(U);
    // The information comes from the evaluated model itself here, so the pair scratch serves cross
    // alone.
    s.information(I);
    return true;
  }
  bool cross(const int* first, const int* second, int m, double* M) {
    if (!s.evaluate(*sites, first, m, beta, *model, weights) ||
        !t.evaluate(*sites, second, m, beta, *model, weights))
      return false;
    model_pair_covariance(s, t, *model, weights, pair, M);
    return true;
  }
};

bool all_finite(const double* v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

// Must run before any task, since tasks write through raw offsets into these arrays. Subsample k
// owns d scores from k * d and d * d informations from k * d * d; pair q owns d * d entries of
// crosses. With d = 5, subsample 2 has its scores at 10..14 and its information at 50..74.
void GodambeStore::reset(int subsamples, int pairs, int dimension) {
  kh = subsamples;
  kj = pairs;
  d = dimension;
  const std::size_t dd = static_cast<std::size_t>(d) * d;
  scores.assign(static_cast<std::size_t>(kh) * d, 0.0);
  informations.assign(static_cast<std::size_t>(kh) * dd, 0.0);
  crosses.assign(static_cast<std::size_t>(kj) * dd, 0.0);
}

namespace {

// Tasks first .. first + count - 1 of the store on workers made by `make`.
template <class MakeWorker>
PiecesStatus run_godambe_tasks(int m, int d, const int* single, const int* pairs, int first,
                               int count, int threads, GodambeStore& store, MakeWorker make) {
  const int kh = store.kh, kj = store.kj;
  // A store reset for another dimension would put every offset below in the wrong place. The sum
  // is taken in long long so that a large first plus count cannot overflow int and pass the range
  // check.
  if (store.d != d || first < 0 || count < 0 ||
      static_cast<long long>(first) + count > static_cast<long long>(kh) + kj)
    return PiecesStatus::kInvalid;
  if (count == 0) return PiecesStatus::kOk;
  const std::size_t dd = static_cast<std::size_t>(d) * d;
  const int workers = worker_count(threads, count);
  try {
    // Each worker has its own models and scratch, so tasks running at once share none. They are
    // built here on the calling thread, where a failed allocation reaches the catch below.
    std::vector<decltype(make())> work;
    for (int w = 0; w < workers; ++w) work.emplace_back(make());
    // One slot per task, so workers record failures in separate elements and need no lock.
    std::vector<PiecesStatus> verdict(static_cast<std::size_t>(count), PiecesStatus::kOk);

    // Tasks 0..kh-1 are the single subsamples, kh..kh+kj-1 the pairs.
    const bool done = run_tasks(count, workers, [&](int offset, int worker) {
      // Offsets count from this call's first task, task numbers over the whole store. With kh =
      // 10, first = 8 and count = 4, offsets 0 and 1 are single subsamples 8 and 9, and offsets 2
      // and 3 are pairs 0 and 1. A run can therefore be split over several calls.
      const int task = first + offset;
      auto& w = *work[static_cast<std::size_t>(worker)];
      const std::size_t lm = static_cast<std::size_t>(m);
      if (task < kh) {
        double* const U = store.scores.data() + static_cast<std::size_t>(task) * d;
        double* const I = store.informations.data() + static_cast<std::size_t>(task) * dd;
        if (!w.single(single + task * lm, m, U, I)) {
          verdict[offset] = PiecesStatus::kNotPositive;
          return false;
        }
        if (!all_finite(U, d) || !all_finite(I, dd)) {
          verdict[offset] = PiecesStatus::kNotFinite;
          return false;
        }
        return true;
      }
      const std::size_t q = static_cast<std::size_t>(task - kh);
      double* const M = store.crosses.data() + q * dd;
      // Pair q takes 2 * m consecutive indices, the first member's and then the second's. With m =
      // 50, pair 3 starts at 300 and its second member at 350.
      if (!w.cross(pairs + 2 * q * lm, pairs + (2 * q + 1) * lm, m, M)) {
        verdict[offset] = PiecesStatus::kNotPositive;
        return false;
      }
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
      // Reached when run_tasks reports failure although no task recorded a verdict.
      return PiecesStatus::kNotFinite;
    }
    return PiecesStatus::kOk;
  } catch (const std::bad_alloc&) {
    return PiecesStatus::kHeapRefused;
  }
}

}  // namespace

PiecesStatus godambe_tasks(const SiteStore& sites, const double* theta, int m,
                           const int* single, const int* pairs, int first, int count,
                           int threads, GodambeStore& store) {
  const int p = sites.p;
  if (p < 1) return PiecesStatus::kInvalid;
  // The dimension is p trend coefficients and three covariance parameters.
  return run_godambe_tasks(m, p + 3, single, pairs, first, count, threads, store, [&] {
    std::unique_ptr<Worker> w(new Worker(m, p));
    w->sites = &sites;
    w->theta = theta;
    return w;
  });
}

PiecesStatus model_godambe_tasks(const SiteStore& sites, const double* beta,
                                 const covariance::Model& model, const double* weights, int m,
                                 const int* single, const int* pairs, int first, int count,
                                 int threads, GodambeStore& store) {
  const int p = sites.p, q = model.working_size();
  if (p < 1 || !model.ok()) return PiecesStatus::kInvalid;
  return run_godambe_tasks(m, p + q, single, pairs, first, count, threads, store, [&] {
    std::unique_ptr<ModelWorker> w(new ModelWorker(m, p, q));
    w->sites = &sites;
    w->beta = beta;
    w->model = &model;
    w->weights = weights;
    return w;
  });
}

// Call once every task has been run: a slot no task has filled still holds the zeros from reset
// and would count in the means. The sums run in one thread and in index order, so their rounding
// does not depend on how the tasks were shared out.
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
    // A second pass, because the deviations need the finished mean score. Two scores of 1 and 3
    // have mean 2 and give V = (1 + 1) / 1 = 2.
    for (int k = 0; k < kh; ++k) {
      const double* const U = store.scores.data() + static_cast<std::size_t>(k) * d;
      for (int a = 0; a < d; ++a)
        for (int b = 0; b < d; ++b)
          out.V[a * d + b] += (U[a] - out.mean_score[a]) * (U[b] - out.mean_score[b]);
    }
    // The sample covariance divides by kh - 1, so kh must be at least 2; godambe_pieces refuses
    // less.
    for (std::size_t i = 0; i < dd; ++i) out.V[i] /= (kh - 1);
    for (int q = 0; q < kj; ++q) {
      const double* const M = store.crosses.data() + static_cast<std::size_t>(q) * dd;
      // Cov(U_S, U_T) of one pair need not be symmetric, so each entry is averaged with its
      // mirror: off-diagonal entries 2 and 4 both add 3. godambe_sandwich needs this, as it takes
      // J's symmetric eigendecomposition.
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
  // At least two single subsamples are needed for the divisor kh - 1 and at least one pair for the
  // divisor kj.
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

// Returns false when an eigendecomposition fails or H is not well enough conditioned, and out is
// then untouched, as only the last step writes it. A std::bad_alloc from the vectors passes to the
// caller.
bool godambe_sandwich(const double* H, const double* J, int d, double* out) {
  const std::size_t dd = static_cast<std::size_t>(d) * d;
  std::vector<double> values(static_cast<std::size_t>(d)), Q(dd), inner(dd);
  // The test below takes values[0] as the smallest eigenvalue and values[d - 1] as the largest.
  // Eigenvalues 1e-3 and 1e10 are refused, as 1e-3 is below 1e-12 * 1e10 = 1e-2. Written as a
  // negated comparison, it also refuses NaN.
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
  // With false, congruence forms V D V', rebuilding J from its clipped eigenvalues; with true, as
  // in the next call, it forms Q' J Q.
  congruence(j_vectors.data(), clipped.data(), d, false, J_plus.data());
  // H^-1 J H^-1 = Q (L^-1 (Q' J Q) L^-1) Q', L = diag(lambda).
  congruence(Q.data(), J_plus.data(), d, true, inner.data());
  // Dividing entry (a, b) by both eigenvalues applies L^-1 on each side without a matrix product:
  // 6 with eigenvalues 2 and 3 becomes 1.
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b) inner[a * d + b] = inner[a * d + b] / values[a] / values[b];
  congruence(Q.data(), inner.data(), d, false, out);
  return true;
}

}  // namespace spatsa
