// estimate_variance.cpp -- the subsamples drawn once, in order, from the
// fit's scheme; the pieces, the sandwich and the run's Monte Carlo
// variance from them.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cstddef>
#include <new>
#include <vector>

#include "random/stream.h"
#include "spatsa_uncertainty.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

void draw_uniform_subsample(RandomStream& stream, int n, int m, int* out) {
  // Floyd: for j = n - m .. n - 1 take t uniform in 0..j, or j itself when
  // t is already taken.  Every m-subset is equally likely.
  int count = 0;
  for (int j = n - m; j < n; ++j) {
    const int t = static_cast<int>(stream.below(static_cast<std::uint64_t>(j) + 1));
    bool taken = false;
    for (int a = 0; a < count && !taken; ++a) taken = out[a] == t;
    out[count++] = taken ? j : t;
  }
}

int status_of(PiecesStatus status) {
  switch (status) {
    case PiecesStatus::kOk: return SPATSA_UNCERTAINTY_OK;
    case PiecesStatus::kInvalid: return SPATSA_UNCERTAINTY_INVALID;
    case PiecesStatus::kNotPositive:
    case PiecesStatus::kNotFinite: return SPATSA_UNCERTAINTY_NOT_POSITIVE;
    case PiecesStatus::kHeapRefused: return SPATSA_UNCERTAINTY_HEAP;
  }
  return SPATSA_UNCERTAINTY_INVALID;
}

int estimate_variance(const SiteStore& sites, int m, const SubsampleSource& draw,
                      const double* theta, const RunSchedule& run, bool averaged,
                      int kh, int kj, std::uint64_t seed, int threads,
                      EstimateVariance& out) {
  const int d = sites.p + 3;
  try {
    const std::size_t lm = static_cast<std::size_t>(m);
    std::vector<int> single(static_cast<std::size_t>(kh) * lm);
    std::vector<int> pairs(2 * static_cast<std::size_t>(kj) * lm);
    RandomStream stream(seed, kSubsampleStream);
    for (int k = 0; k < kh; ++k) draw(stream, single.data() + k * lm);
    for (int q = 0; q < 2 * kj; ++q) draw(stream, pairs.data() + q * lm);

    const PiecesStatus status = godambe_pieces(sites, theta, m, single.data(), kh,
                                               pairs.data(), kj, threads, out.pieces);
    if (status != PiecesStatus::kOk) return status_of(status);
    const std::size_t dd = static_cast<std::size_t>(d) * d;
    out.sandwich.assign(dd, 0.0);
    out.run_variance.assign(dd, 0.0);
    if (!godambe_sandwich(out.pieces.H.data(), out.pieces.J.data(), d, out.sandwich.data()))
      return SPATSA_UNCERTAINTY_NOT_POSITIVE;
    if (!monte_carlo_variance(out.pieces.H.data(), out.pieces.V.data(), d, run,
                              averaged ? nullptr : out.run_variance.data(),
                              averaged ? out.run_variance.data() : nullptr))
      return SPATSA_UNCERTAINTY_NOT_POSITIVE;
    return SPATSA_UNCERTAINTY_OK;
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

}  // namespace spatsa
