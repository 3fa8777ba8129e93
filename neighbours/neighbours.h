// neighbours.h -- internal: nearest neighbours of planar sites, the one
// place the module searches for them.
//
// A thin owner of a k-d tree (nanoflann, built once) over points the caller
// keeps: point i lies at (x[i * stride], z[i * stride]), so a row-major
// site table is indexed where it stands, without a copy.  The caller keeps
// that storage alive and unchanged for the life of the index, and every
// coordinate finite (a NaN coordinate has no place in a tree).
//
// Queries are const and may run on many threads at once.  Ties: of points
// at the same distance, the one with the lower index comes first; at the
// k-th place a tie is settled by the tree's fixed traversal, so the set is
// always the same for the same input, but compare distances, not indices,
// against a brute-force search.
#ifndef SPATSA_NEIGHBOURS_NEIGHBOURS_H
#define SPATSA_NEIGHBOURS_NEIGHBOURS_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace spatsa {

struct PlanarPoints {
  const double* x = nullptr;
  const double* z = nullptr;
  std::size_t stride = 1;  // in doubles, between consecutive points
  std::size_t count = 0;
};

class NeighbourIndex {
 public:
  // Builds the tree over `points` (count < 2^32); nullptr when storage is
  // refused.  Never throws.
  static std::unique_ptr<NeighbourIndex> build(const PlanarPoints& points) noexcept;

  ~NeighbourIndex();
  NeighbourIndex(const NeighbourIndex&) = delete;
  NeighbourIndex& operator=(const NeighbourIndex&) = delete;

  std::size_t size() const noexcept;

  // The min(k, size()) points nearest to (qx, qz), nearest first: their
  // 0-based indices in index[] and squared distances in squared_distance[]
  // (both of room k).  Returns how many were written; 0 for k = 0 or a
  // query that is not finite.
  std::size_t nearest(double qx, double qz, std::size_t k, std::uint32_t* index,
                      double* squared_distance) const noexcept;

  // The same among the points i with label[i] < limit only (label: one
  // entry per point): the min(k, admitted) of them nearest to (qx, qz),
  // found in one search, nearest first.  For the earlier points of an
  // order (label the position, limit the query's own), without asking for
  // more neighbours and discarding the later ones.
  std::size_t nearest_below(double qx, double qz, std::size_t k, const std::uint32_t* label,
                            std::uint32_t limit, std::uint32_t* index,
                            double* squared_distance) const noexcept;

  // Bytes the tree itself holds (not the points).
  std::size_t bytes() const noexcept;

 private:
  struct Tree;
  explicit NeighbourIndex(std::unique_ptr<Tree> tree) noexcept;
  std::unique_ptr<Tree> tree_;
};

}  // namespace spatsa

#endif  // SPATSA_NEIGHBOURS_NEIGHBOURS_H
