// neighbour_sets.h -- internal: the conditioning sets of Vecchia's
// approximation: for every position t of an order, the k nearest points at
// earlier positions (all of them while t <= k).
//
// Points are given in their order (points[t] is the point at position t);
// sets hold positions.  Distances are Euclidean in the points' coordinates
// (planar, or chordal for 3-D points on the sphere).  The search runs over
// prefix trees: positions in [2^j, 2^(j+1)) are looked up in a static k-d
// tree over positions [0, 2^(j+1)), of which at least half are earlier, by
// one query that admits only earlier points (NeighbourIndex::nearest_below).
// The trees over all prefixes hold 2n points in all: O(n log n).  Each
// position's set depends on the points only, so the sets are the same for
// any number of threads, any piece sizes and either way of keeping them.
//
// Two ways of keeping them.  Whole: n * k positions (4 k bytes a site), found
// once.  In pieces: only the sets of the positions a piece of work reads
// (NeighbourSets::cover), found again whenever they are asked for, from the
// search's own storage: the Morton walk of all positions (4 bytes a site)
// and the tree of one prefix level at a time (its points copied in Morton
// order with their positions and the tree's index: about 36 bytes a point,
// so at most 36 n bytes for the last level).  A pass over every position in
// increasing pieces builds each level's tree once, which is what a
// likelihood evaluation does: in pieces, each evaluation pays the search
// again.
#ifndef SPATSA_POLISH_NEIGHBOUR_SETS_H
#define SPATSA_POLISH_NEIGHBOUR_SETS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "covariance/model.h"

namespace spatsa {
namespace polish {

class OrderedNeighbourSearch;

// The sets: position t's set is of(t)[0 .. size(t) - 1], nearest first
// (positions ascending while t <= k).  Whole sets hold every position
// (index: n * k, first 0, last n); sets in pieces hold the positions
// [first, last) of the last cover() and find others on request (the
// window is a cache of what the points determine: cover() is const).
struct NeighbourSets {
  std::size_t n = 0;
  int k = 0;
  mutable std::vector<std::uint32_t> index;  // (last - first) * k
  mutable std::size_t first = 0, last = 0;
  std::shared_ptr<OrderedNeighbourSearch> finder;  // in pieces only

  int size(std::size_t t) const { return t < static_cast<std::size_t>(k) ? static_cast<int>(t) : k; }
  const std::uint32_t* of(std::size_t t) const {
    return index.data() + (t - first) * static_cast<std::size_t>(k);
  }
  bool in_pieces() const { return finder != nullptr; }

  // Makes the sets of positions [from, to) readable through of(), on
  // `threads` workers: nothing to do for whole sets or a range already
  // held; in pieces, the window is replaced by that range's sets (its
  // storage 4 k (to - from) bytes).  False when storage is refused.  Call
  // it before the workers that read the sets start, never beside them.
  bool cover(std::size_t from, std::size_t to, int threads) const;

  // Storage held now: the sets, or the window and the search's trees.
  double bytes() const;
};

// The search, run in pieces.  `points` (n of them, in order) must outlive
// the search (and sets in pieces made from it) and stay unchanged; `sphere`
// says the points are 3-D (else the third coordinate is ignored and the
// search is planar).
class OrderedNeighbourSearch {
 public:
  // in_pieces: the sets will be kept in pieces (take() after prepare()),
  // else whole.
  OrderedNeighbourSearch(const covariance::Point* points, std::size_t n, int k, bool sphere,
                         bool in_pieces = false);
  ~OrderedNeighbourSearch();

  // Sorts the positions in space once (O(n log n)) and, for whole sets,
  // claims their storage (n * k positions); false when storage is refused.
  bool prepare() noexcept;

  // Whole sets: finds the sets of up to `positions` more positions on
  // `threads` workers; false when storage is refused.  Sets in pieces:
  // done() after one call, which finds nothing.
  bool advance(std::size_t positions, int threads) noexcept;

  bool done() const { return next_ == n_; }
  std::size_t next() const { return next_; }

  // The sets, once done(); moved out.  Sets in pieces take the search's
  // storage into a search of their own (this one is then spent).
  NeighbourSets take();

  // The sets of positions [from, to) into out[(t - from) * k ...], on
  // `threads` workers; false when storage is refused.  Increasing ranges
  // reuse the tree of their level; a range of an earlier level builds its
  // tree again.
  bool find(std::size_t from, std::size_t to, int threads, std::uint32_t* out) noexcept;

  // Storage of the Morton walk and of the tree now held.
  double bytes() const;

 private:
  struct Prefix;
  bool build_prefix(std::size_t end);
  const covariance::Point* points_;
  std::size_t n_;
  int k_;
  bool sphere_, in_pieces_;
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
