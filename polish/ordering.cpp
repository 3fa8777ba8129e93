// ordering.cpp -- the grid maxmin order (nested grids read off one sort of
// Morton codes), the exact maxmin order and the random order.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <utility>

#include "polish/ordering.h"
#include "random/stream.h"

namespace spatsa {
namespace polish {

namespace {

using covariance::Point;


// Spreads the low 21 bits of v so that bit i lands at bit 3 i.
std::uint64_t spread_bits(std::uint64_t v) {
  v &= 0x1fffff;
  v = (v | v << 32) & 0x1f00000000ffffULL;
  v = (v | v << 16) & 0x1f0000ff0000ffULL;
  v = (v | v << 8) & 0x100f00f00f00f00fULL;
  v = (v | v << 4) & 0x10c30c30c30c30c3ULL;
  v = (v | v << 2) & 0x1249249249249249ULL;
  return v;
}

double squared_distance(const Point& a, const Point& b) {
  const double d0 = a.c[0] - b.c[0], d1 = a.c[1] - b.c[1], d2 = a.c[2] - b.c[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// The low `bits` bits of v in reverse order.
std::uint64_t reverse_bits(std::uint64_t v, int bits) {
  std::uint64_t r = 0;
  for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1u) << (bits - 1 - b);
  return r;
}

// A grid coordinate g clamped to 0 .. top (NaN, from coordinates so far
// apart that their differences overflow, to 0).
std::uint64_t clamp_cell(double g, double top) {
  if (!(g > 0.0)) return 0;
  return static_cast<std::uint64_t>(g < top ? g : top);
}

void shuffle(std::uint32_t* first, std::size_t count, RandomStream& random) {
  for (std::size_t i = count; i > 1; --i)
    std::swap(first[i - 1], first[random.below(i)]);
}

// v rearranged in place so that place t holds what place from(t) held,
// following each cycle of the permutation `from` once (`seen`, all 0 on
// entry and on return, marks the places done): no second copy of v.
template <class From>
void rearrange(std::vector<Point>& v, std::vector<char>& seen, From from) {
  const std::size_t n = v.size();
  for (std::size_t start = 0; start < n; ++start) {
    if (seen[start]) continue;
    const Point first = v[start];
    std::size_t t = start;
    for (;;) {
      seen[t] = 1;
      const std::size_t s = from(t);
      if (s == start) {
        v[t] = first;
        break;
      }
      v[t] = v[s];
      t = s;
    }
  }
  std::fill(seen.begin(), seen.end(), 0);
}

}  // namespace

GridOrder::GridOrder(const Point* points, std::size_t n, std::uint64_t seed)
    : points_(points), n_(n), random_(seed, kOrderStream) {}

GridOrder::GridOrder(std::vector<Point>&& points, std::uint64_t seed)
    : points_(nullptr), owned_(true), n_(points.size()), random_(seed, kOrderStream), sorted_(std::move(points)) {}

bool GridOrder::advance() noexcept {
  try {
    if (done()) return true;
    const std::size_t n = n_;
    const Point* points = owned_ ? sorted_.data() : points_;
    if (level_ < 0) {
      order_.assign(n, 0);
      if (n == 0) {
        level_ = kLevels + 2;
        return true;
      }
      double hi[3];
      for (int d = 0; d < 3; ++d) lo_[d] = hi[d] = points[0].c[d];
      for (std::size_t i = 1; i < n; ++i)
        for (int d = 0; d < 3; ++d) {
          lo_[d] = std::min(lo_[d], points[i].c[d]);
          hi[d] = std::max(hi[d], points[i].c[d]);
        }
      side_ = 0.0;
      for (int d = 0; d < 3; ++d) side_ = std::max(side_, hi[d] - lo_[d]);
      // The cube centred on the bounding box, so that the coarse cells'
      // centres are the region's.  (Extents beyond the largest double leave
      // the cube infinite and every point in cell 0: still a permutation.)
      for (int d = 0; d < 3; ++d) lo_[d] = 0.5 * lo_[d] + 0.5 * hi[d] - 0.5 * side_;
      const double cells = static_cast<double>(std::uint64_t{1} << kLevels);
      const double scale = side_ > 0.0 ? cells / side_ : 0.0;
      // The points sorted by Morton code (then by index): the cells of
      // every level are runs of this array.
      coded_.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t code = 0;
        for (int d = 0; d < 3; ++d) {
          const std::uint64_t cell = clamp_cell(std::floor((points[i].c[d] - lo_[d]) * scale), cells - 1.0);
          code |= spread_bits(cell) << (2 - d);
        }
        coded_[i] = {code, static_cast<std::uint32_t>(i)};
      }
      std::sort(coded_.begin(), coded_.end());
      // Flags and points by rank in that sort: each level's pass reads them
      // in sequence.
      chosen_.assign(n, 0);
      if (owned_) {
        rearrange(sorted_, chosen_, [this](std::size_t r) { return coded_[r].second; });
      } else {
        sorted_.resize(n);
        for (std::size_t r = 0; r < n; ++r) sorted_[r] = points[coded_[r].second];
      }
      level_ = 0;
      return true;
    }
    if (level_ <= kLevels && placed_ < n) {
      place_level(level_);
      ++level_;
      return true;
    }
    // Points sharing the finest cells with points already chosen.
    const std::size_t rest_start = placed_;
    for (std::size_t r = 0; r < n; ++r)
      if (!chosen_[r]) order_[placed_++] = static_cast<std::uint32_t>(r);
    shuffle(order_.data() + rest_start, placed_ - rest_start, random_);
    // Ranks to the points' indices (and the points taken over to their
    // places in the order).
    if (owned_) {
      std::fill(chosen_.begin(), chosen_.end(), 0);
      rearrange(sorted_, chosen_, [this](std::size_t t) { return order_[t]; });
    } else {
      sorted_ = {};
    }
    for (std::size_t t = 0; t < n; ++t) order_[t] = coded_[order_[t]].second;
    level_ = kLevels + 2;
    coded_ = {};
    chosen_ = {};
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void GridOrder::place_level(int level) {
  const std::size_t n = n_;
  const int shift = 3 * (kLevels - level);
  const double width = side_ / static_cast<double>(std::uint64_t{1} << level);
  const std::size_t level_start = placed_;
  for (std::size_t run = 0; run < n;) {
    const std::uint64_t cell = coded_[run].first >> shift;
    std::size_t end = run + 1;
    while (end < n && (coded_[end].first >> shift) == cell) ++end;
    bool taken = false;
    for (std::size_t r = run; r < end && !taken; ++r) taken = chosen_[r] != 0;
    if (!taken) {
      // The cell's centre, from the cell's corner in the first point's grid
      // coordinates.
      Point centre{{0.0, 0.0, 0.0}};
      const Point& first = sorted_[run];
      for (int d = 0; d < 3; ++d) {
        const double corner = side_ > 0.0 ? std::floor((first.c[d] - lo_[d]) / width) : 0.0;
        centre.c[d] = lo_[d] + (std::min(corner, std::ldexp(1.0, level) - 1.0) + 0.5) * width;
      }
      std::size_t best = run;
      double best_distance = std::numeric_limits<double>::infinity();
      for (std::size_t r = run; r < end; ++r) {
        const double d2 = squared_distance(sorted_[r], centre);
        if (d2 < best_distance) {
          best_distance = d2;
          best = r;
        }
      }
      chosen_[best] = 1;
      order_[placed_++] = static_cast<std::uint32_t>(best);  // its rank, until done
    }
    run = end;
  }
  // Within the level, cells in the order of their bit-reversed Morton codes:
  // consecutive cells lie far apart (as in a van der Corput sequence), so
  // every stretch of the level is spread over the region.  Ties (none but
  // for cells clamped at the cube's edge) by the point's index, the rank
  // carried beside it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spread;
  spread.reserve(placed_ - level_start);
  for (std::size_t r = level_start; r < placed_; ++r) {
    const Point& q = sorted_[order_[r]];
    std::uint64_t key = 0;
    for (int d = 0; d < 3; ++d) {
      const double g = side_ > 0.0 ? std::floor((q.c[d] - lo_[d]) / width) : 0.0;
      const std::uint64_t c = clamp_cell(g, std::ldexp(1.0, level) - 1.0);
      key |= spread_bits(reverse_bits(c, level)) << (2 - d);
    }
    spread.push_back({key, std::uint64_t{coded_[order_[r]].second} << 32 | order_[r]});
  }
  std::sort(spread.begin(), spread.end());
  for (std::size_t r = level_start; r < placed_; ++r)
    order_[r] = static_cast<std::uint32_t>(spread[r - level_start].second & 0xffffffffu);
}

bool grid_maxmin_order(const Point* points, std::size_t n, std::uint64_t seed,
                       std::vector<std::uint32_t>& order) noexcept {
  GridOrder grid(points, n, seed);
  while (!grid.done())
    if (!grid.advance()) return false;
  order = grid.take();
  return true;
}

void locality_walk(const Point* points, std::size_t first, std::size_t last,
                   std::vector<std::uint32_t>& walk) {
  walk.clear();
  if (last <= first) return;
  double lo[3], hi[3];
  for (int d = 0; d < 3; ++d) lo[d] = hi[d] = points[first].c[d];
  for (std::size_t i = first + 1; i < last; ++i)
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], points[i].c[d]);
      hi[d] = std::max(hi[d], points[i].c[d]);
    }
  double side = 0.0;
  for (int d = 0; d < 3; ++d) side = std::max(side, hi[d] - lo[d]);
  const double cells = static_cast<double>(std::uint64_t{1} << GridOrder::kLevels);
  const double scale = side > 0.0 ? cells / side : 0.0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> coded(last - first);
  for (std::size_t i = first; i < last; ++i) {
    std::uint64_t code = 0;
    for (int d = 0; d < 3; ++d)
      code |= spread_bits(clamp_cell(std::floor((points[i].c[d] - lo[d]) * scale), cells - 1.0)) << (2 - d);
    coded[i - first] = {code, static_cast<std::uint32_t>(i)};
  }
  std::sort(coded.begin(), coded.end());
  walk.resize(coded.size());
  for (std::size_t r = 0; r < coded.size(); ++r) walk[r] = coded[r].second;
}

bool exact_maxmin_order(const Point* points, std::size_t n,
                        std::vector<std::uint32_t>& order) noexcept {
  try {
    order.assign(n, 0);
    if (n == 0) return true;
    Point mean{{0.0, 0.0, 0.0}};
    for (std::size_t i = 0; i < n; ++i)
      for (int d = 0; d < 3; ++d) mean.c[d] += points[i].c[d];
    for (int d = 0; d < 3; ++d) mean.c[d] /= static_cast<double>(n);
    std::vector<double> nearest(n);
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
      nearest[i] = squared_distance(points[i], mean);
      if (nearest[i] < nearest[next]) next = i;
    }
    std::vector<char> chosen(n, 0);
    std::fill(nearest.begin(), nearest.end(), std::numeric_limits<double>::infinity());
    for (std::size_t t = 0; t < n; ++t) {
      order[t] = static_cast<std::uint32_t>(next);
      chosen[next] = 1;
      const Point& added = points[next];
      std::size_t farthest = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (chosen[i]) continue;
        nearest[i] = std::min(nearest[i], squared_distance(points[i], added));
        if (farthest == n || nearest[i] > nearest[farthest]) farthest = i;
      }
      next = farthest;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool random_order(std::size_t n, std::uint64_t seed, std::vector<std::uint32_t>& order) noexcept {
  try {
    order.resize(n);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    RandomStream random(seed, kOrderStream);
    shuffle(order.data(), n, random);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace polish
}  // namespace spatsa
