// site_order.cpp -- the order in which local kriging visits the new sites:
// Z-order (Morton order) of their coordinates on a 2^21 x 2^21 grid over
// their bounding box.  Sites visited one after another then lie close
// together, so the tree's nodes and the neighbours' rows they read are
// mostly still in cache (a k-nearest search in visiting order measured
// about four times faster than in random order at 10^6 observed sites).
// A site's result does not depend on when it is visited.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "prediction/kriging.h"

namespace spatsa {
namespace prediction {

namespace {

constexpr int kBits = 21;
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

}  // namespace

void spatial_order(const NewSites& sites, OrderedSite* order) {
  double lo_x = HUGE_VAL, hi_x = -HUGE_VAL, lo_z = HUGE_VAL, hi_z = -HUGE_VAL;
  for (int j = 0; j < sites.count; ++j) {
    const double x = sites.x(j), z = sites.z(j);
    if (!std::isfinite(x) || !std::isfinite(z)) continue;
    lo_x = std::min(lo_x, x);
    hi_x = std::max(hi_x, x);
    lo_z = std::min(lo_z, z);
    hi_z = std::max(hi_z, z);
  }
  // Halved, so that the widths stay finite even for coordinates near
  // DBL_MAX (only the order matters here).
  const double half_x = hi_x / 2.0 - lo_x / 2.0, half_z = hi_z / 2.0 - lo_z / 2.0;
  for (int j = 0; j < sites.count; ++j) {
    const double x = sites.x(j), z = sites.z(j);
    order[j].index = j;
    if (!std::isfinite(x) || !std::isfinite(z)) {
      order[j].key = ~std::uint64_t{0};  // last: they are not searched for
      continue;
    }
    const std::uint64_t cx = cell(x / 2.0, lo_x / 2.0, half_x);
    const std::uint64_t cz = cell(z / 2.0, lo_z / 2.0, half_z);
    order[j].key = spread_bits(cx) | (spread_bits(cz) << 1);
  }
  std::sort(order, order + sites.count, [](const OrderedSite& a, const OrderedSite& b) {
    return a.key < b.key || (a.key == b.key && a.index < b.index);
  });
}

}  // namespace prediction
}  // namespace spatsa
