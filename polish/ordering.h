// ordering.h -- internal: orders of the sites for Vecchia's approximation,
// in which each site is conditioned on its nearest earlier sites.
//
// A maxmin order (each next site the one farthest from all sites before
// it) spreads the first sites over the whole region and fills in between
// them ever more finely, so that every conditioning set holds both far and
// near sites; it approximates the full likelihood much better than a random
// order (Guinness 2018).  The exact maxmin order costs O(n^2); the grid
// order below is an O(n log n) approximation of it.
//
// Points are covariance::Point (planar (x, z, 0), or 3-D points on the
// sphere, whose Euclidean distance is the chordal one); every coordinate
// finite.  Orders are permutations of 0..n-1: order[t] is the point at
// position t.  Nothing here throws: storage refused is a false return.
#ifndef SPATSA_POLISH_ORDERING_H
#define SPATSA_POLISH_ORDERING_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "covariance/model.h"
#include "random/stream.h"

namespace spatsa {
namespace polish {

// The stream of the orders' random draws.
constexpr std::uint64_t kOrderStream = (std::uint64_t{1} << 32) + 16;

// The grid maxmin order: nested cubic grids over the points' bounding cube,
// level L of side 2^-L of the cube (L = 0 .. 21).  At each level every cell
// that holds none of the points chosen so far contributes the point nearest
// its centre; the points chosen at a level follow those of the levels
// before it, their cells in the order of bit-reversed Morton codes (so that
// consecutive ones lie far apart).  The points left after the finest level
// (coincident or nearly so) come last, shuffled by the stream (seed,
// kOrderStream): the seed matters only for them.  One sort of the points' Morton codes and one pass over
// them per level: O(n log n).  Returns false when storage is refused.
bool grid_maxmin_order(const covariance::Point* points, std::size_t n, std::uint64_t seed,
                       std::vector<std::uint32_t>& order) noexcept;

// The same order in pieces: the first advance() codes and sorts the points
// (O(n log n)), each later one places one level (O(n)), the last the
// points left; the pieces give the order of grid_maxmin_order.  `points`
// must outlive the object.
class GridOrder {
 public:
  GridOrder(const covariance::Point* points, std::size_t n, std::uint64_t seed);
  // The same order of points the object takes over and keeps, instead of a
  // copy, in the sort's order while it works (24 bytes a point less), and
  // hands back in the order found (take_points()).
  GridOrder(std::vector<covariance::Point>&& points, std::uint64_t seed);
  // One piece; false when storage is refused (the object is then unusable).
  bool advance() noexcept;
  bool done() const { return level_ > kLevels + 1; }
  // The order, once done(); moved out.
  std::vector<std::uint32_t> take() { return std::move(order_); }
  // The points taken over, once done(): position t holds point take()[t].
  std::vector<covariance::Point> take_points() { return std::move(sorted_); }

  static constexpr int kLevels = 21;  // bits per axis: 3 * 21 = 63 bits of code

 private:
  void place_level(int level);
  const covariance::Point* points_;
  bool owned_ = false;  // sorted_ holds the points taken over
  std::size_t n_;
  RandomStream random_;
  int level_ = -1;  // -1: not sorted yet; kLevels + 2: done
  double lo_[3] = {0, 0, 0}, side_ = 0.0;
  std::size_t placed_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> coded_;
  std::vector<char> chosen_;
  std::vector<covariance::Point> sorted_;  // by rank in the sort; taken over: in the end, by place
  std::vector<std::uint32_t> order_;      // ranks while placing, points' indices once done
};

// The exact maxmin order: first the point nearest the points' mean, then
// each time the point whose distance to the nearest point already chosen is
// largest (the lower index among ties).  O(n^2): for checks of the grid
// order on a few thousand points.
bool exact_maxmin_order(const covariance::Point* points, std::size_t n,
                        std::vector<std::uint32_t>& order) noexcept;

// A uniformly random order (Fisher-Yates from the stream (seed, kOrderStream)).
bool random_order(std::size_t n, std::uint64_t seed, std::vector<std::uint32_t>& order) noexcept;

// The positions first .. last - 1 of `points` sorted by their Morton codes
// in the range's bounding cube (then by position): a walk through the
// range's points in which consecutive ones are near each other, so that
// work done for one after another finds its data in cache.  Throws
// std::bad_alloc.
void locality_walk(const covariance::Point* points, std::size_t first, std::size_t last,
                   std::vector<std::uint32_t>& walk);


}  // namespace polish
}  // namespace spatsa

#endif  // SPATSA_POLISH_ORDERING_H
