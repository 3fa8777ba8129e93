// neighbour_sets.h -- internal: the conditioning sets of Vecchia's
// approximation: for every position t of an order, the k nearest points at
// earlier positions (all of them while t <= k).
//
// Points are given in their order (points[t] is the point at position t);
// sets hold positions.  Distances are Euclidean in the points' coordinates
// (planar, or chordal for 3-D points on the sphere).  The search runs over
// prefix trees: positions in [2^j, 2^(j+1)) are looked up in a static k-d
// tree over positions [0, 2^(j+1)), of which at least half are earlier, by
// a query for a few more than k neighbours, of which the earlier ones are
// kept; a query that finds fewer than k earlier ones is repeated with twice
// as many.  The trees over all prefixes hold 2n points in all: O(n log n).
// Each position's set depends on the points only, so the sets are the same
// for any number of threads and any piece sizes.
#ifndef SPATSA_POLISH_NEIGHBOUR_SETS_H
#define SPATSA_POLISH_NEIGHBOUR_SETS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "covariance/model.h"

namespace spatsa {
namespace polish {

// The sets: position t's set is index[t * k .. t * k + size(t) - 1],
// nearest first (positions ascending while t <= k).
struct NeighbourSets {
  std::size_t n = 0;
  int k = 0;
  std::vector<std::uint32_t> index;  // n * k
  int size(std::size_t t) const { return t < static_cast<std::size_t>(k) ? static_cast<int>(t) : k; }
  const std::uint32_t* of(std::size_t t) const { return index.data() + t * static_cast<std::size_t>(k); }
};

// The search, run in pieces.  `points` (n of them, in order) must outlive
// the search and stay unchanged; `sphere` says the points are 3-D (else the
// third coordinate is ignored and the search is planar).
class OrderedNeighbourSearch {
 public:
  OrderedNeighbourSearch(const covariance::Point* points, std::size_t n, int k, bool sphere);
  ~OrderedNeighbourSearch();

  // Claims the storage of the sets (n * k positions) and sorts the
  // positions in space once (O(n log n)); false when storage is refused.
  bool prepare() noexcept;

  // Finds the sets of up to `positions` more positions (at least one tree
  // level's build is done whenever it is needed) on `threads` workers;
  // false when storage is refused.
  bool advance(std::size_t positions, int threads) noexcept;

  bool done() const { return next_ == n_; }
  std::size_t next() const { return next_; }

  // The sets, once done(); moved out.
  NeighbourSets take() { return std::move(sets_); }

 private:
  struct Prefix;
  const covariance::Point* points_;
  std::size_t n_;
  int k_;
  bool sphere_;
  std::size_t next_ = 0;
  NeighbourSets sets_;
  std::unique_ptr<Prefix> prefix_;
  std::vector<std::uint32_t> morton_;  // every position, in Morton order
};

// All sets in one call (for tests and hosts that need no pieces).
bool ordered_neighbour_sets(const covariance::Point* points, std::size_t n, int k, bool sphere,
                            int threads, NeighbourSets& sets) noexcept;

}  // namespace polish
}  // namespace spatsa

#endif  // SPATSA_POLISH_NEIGHBOUR_SETS_H
