// growing_index.h -- internal: nearest neighbours among the points added
// so far, for searches that must see only the earlier points of an order
// (the Vecchia approximation's conditioning sets).
//
// A k-d tree that grows one point at a time (nanoflann's dynamic adaptor,
// a logarithmic family of static trees) over points the caller keeps:
// point i lies at (x[i * stride], z[i * stride]).  Points are added in
// their index order, 0, 1, 2, ...; the caller keeps the storage alive and
// unchanged and every coordinate finite.  Queries are const; adding is
// not, so a growing index belongs to one thread at a time.  Ties are as in
// neighbours.h: compare distances, not indices, with a brute-force search.
#ifndef SPATSA_NEIGHBOURS_GROWING_INDEX_H
#define SPATSA_NEIGHBOURS_GROWING_INDEX_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "neighbours/neighbours.h"

namespace spatsa {

class GrowingNeighbourIndex {
 public:
  // An index over `points` (count < 2^32) holding none of them yet;
  // nullptr when storage is refused.  Never throws.
  static std::unique_ptr<GrowingNeighbourIndex> create(const PlanarPoints& points) noexcept;

  ~GrowingNeighbourIndex();
  GrowingNeighbourIndex(const GrowingNeighbourIndex&) = delete;
  GrowingNeighbourIndex& operator=(const GrowingNeighbourIndex&) = delete;

  // Points added so far: 0..added()-1.
  std::size_t added() const noexcept;

  // Adds point added() (the next in index order).  Returns false when all
  // points are in or storage is refused (the index is then unchanged or,
  // after a refusal inside the library, unusable: stop using it).
  bool add_next() noexcept;

  // The min(k, added()) added points nearest to (qx, qz), nearest first:
  // their 0-based indices in index[] and squared distances in
  // squared_distance[] (both of room k).  Returns how many were written;
  // 0 for k = 0, no point added or a query that is not finite.
  std::size_t nearest(double qx, double qz, std::size_t k, std::uint32_t* index,
                      double* squared_distance) const noexcept;

 private:
  struct Tree;
  explicit GrowingNeighbourIndex(std::unique_ptr<Tree> tree) noexcept;
  std::unique_ptr<Tree> tree_;
};

}  // namespace spatsa

#endif  // SPATSA_NEIGHBOURS_GROWING_INDEX_H
