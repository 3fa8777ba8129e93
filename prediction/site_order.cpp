// site_order.cpp -- Z-order (Morton order) of planar points on a
// 2^21 x 2^21 grid over their bounding box: the order in which local
// kriging keeps the observed sites and visits the new ones.  Points next
// to each other in that order lie close together, so the tree's
// construction, its nodes and the neighbours' rows are mostly read from
// cache: at 10^6 observed sites the tree was built about three times
// faster over Z-ordered points, and a k-nearest search in visiting order
// was about four times faster than in random order.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "prediction/kriging.h"
#include "prediction/threads.h"
#include "spatsa_prediction.h"

namespace spatsa {
namespace prediction {

namespace {

constexpr int kBits = 21;
constexpr int kMaxPieces = SPATSA_PREDICT_MAX_THREADS;
constexpr double kCells = static_cast<double>((1u << kBits) - 1u);

// The low 21 bits of v spread to the even bit positions.
std::uint64_t spread_bits(std::uint64_t v) {
  v &= 0x1FFFFFu;
  v = (v | (v << 32)) & 0x001F00000000FFFFull;
  v = (v | (v << 16)) & 0x001F0000FF0000FFull;
  v = (v | (v << 8)) & 0x100F00F00F00F00Full;
  v = (v | (v << 4)) & 0x10C30C30C30C30C3ull;
  v = (v | (v << 2)) & 0x1249249249249249ull;
  return v;
}

// The cell of value on [lo, lo + width], 0..2^21-1.
std::uint64_t cell(double value, double lo, double width) {
  if (!(width > 0.0)) return 0;
  const double at = (value - lo) / width * kCells;
  return at <= 0.0 ? 0 : at >= kCells ? static_cast<std::uint64_t>(kCells)
                                       : static_cast<std::uint64_t>(at);
}

// (key, index) ascending; a type of its own, so that the sort inlines it.
struct Before {
  bool operator()(const OrderedSite& a, const OrderedSite& b) const {
    return a.key < b.key || (a.key == b.key && a.index < b.index);
  }
};

}  // namespace

void spatial_order(const double* x, const double* z, std::size_t stride,
                   int count, int workers, OrderedSite* order,
                   OrderedSite* scratch) {
  double lo_x = HUGE_VAL, hi_x = -HUGE_VAL, lo_z = HUGE_VAL, hi_z = -HUGE_VAL;
  for (int j = 0; j < count; ++j) {
    const double xj = x[j * stride], zj = z[j * stride];
    if (!std::isfinite(xj) || !std::isfinite(zj)) continue;
    lo_x = std::min(lo_x, xj);
    hi_x = std::max(hi_x, xj);
    lo_z = std::min(lo_z, zj);
    hi_z = std::max(hi_z, zj);
  }
  // Halved, so that the widths stay finite even for coordinates near
  // DBL_MAX (only the order matters here).
  const double half_x = hi_x / 2.0 - lo_x / 2.0, half_z = hi_z / 2.0 - lo_z / 2.0;

  // Pieces of at least 4096 points, keyed and sorted on their own, then
  // merged pair by pair.  (key, index) is a total order, so the result is
  // the same for any number of pieces.
  int pieces = count / 4096;
  if (pieces > workers) pieces = workers;
  if (pieces > kMaxPieces) pieces = kMaxPieces;
  if (pieces < 1) pieces = 1;
  long long bounds[kMaxPieces + 1];
  for (int q = 0; q <= pieces; ++q)
    bounds[q] = static_cast<long long>(count) * q / pieces;
  run_ranges(pieces, 1, pieces, [&](int, long long q, long long) {
    for (long long j = bounds[q]; j < bounds[q + 1]; ++j) {
      const double xj = x[j * stride], zj = z[j * stride];
      order[j].index = static_cast<int>(j);
      if (!std::isfinite(xj) || !std::isfinite(zj)) {
        order[j].key = ~std::uint64_t{0};  // last: they are not searched for
        continue;
      }
      order[j].key = spread_bits(cell(xj / 2.0, lo_x / 2.0, half_x)) |
                     (spread_bits(cell(zj / 2.0, lo_z / 2.0, half_z)) << 1);
    }
    std::sort(order + bounds[q], order + bounds[q + 1], Before());
  });
  OrderedSite* from = order;
  OrderedSite* to = scratch;
  while (pieces > 1) {
    const int pairs = pieces / 2;
    run_ranges(pairs + pieces % 2, 1, pairs, [&](int, long long q, long long) {
      const long long lo = bounds[2 * q];
      const long long mid = bounds[2 * q + 1];
      // The last piece of an odd count has no partner: it is copied.
      const long long hi = 2 * q + 2 <= pieces ? bounds[2 * q + 2] : mid;
      std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, Before());
    });
    const int merged = (pieces + 1) / 2;
    for (int q = 0; q < merged; ++q) bounds[q] = bounds[2 * q];
    bounds[merged] = count;
    pieces = merged;
    std::swap(from, to);
  }
  if (from != order) std::copy(from, from + count, order);
}

}  // namespace prediction
}  // namespace spatsa
