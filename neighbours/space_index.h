// space_index.h -- internal: nearest neighbours of points in three
// dimensions, for sites on the sphere placed as points (X, Y, Z) in space,
// whose Euclidean (chordal) distance ranks them as the great-circle
// distance does.
//
// As neighbours.h, in three dimensions: a k-d tree built once over points
// the caller keeps (point i at xyz[i * stride + 0 .. 2]), const queries
// that may run on many threads at once, the same tie rule.
#ifndef SPATSA_NEIGHBOURS_SPACE_INDEX_H
#define SPATSA_NEIGHBOURS_SPACE_INDEX_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace spatsa {

struct SpacePoints {
  const double* xyz = nullptr;  // point i at xyz[i * stride], three coordinates
  std::size_t stride = 3;       // in doubles, >= 3
  std::size_t count = 0;
};

class SpaceNeighbourIndex {
 public:
  // Builds the tree over `points` (count < 2^32, every coordinate finite);
  // nullptr when storage is refused.  Never throws.
  static std::unique_ptr<SpaceNeighbourIndex> build(const SpacePoints& points) noexcept;

  ~SpaceNeighbourIndex();
  SpaceNeighbourIndex(const SpaceNeighbourIndex&) = delete;
  SpaceNeighbourIndex& operator=(const SpaceNeighbourIndex&) = delete;

  std::size_t size() const noexcept;

  // The min(k, size()) points nearest to query[0 .. 2], nearest first:
  // indices in index[], squared distances in squared_distance[] (room k
  // each).  Returns how many were written; 0 for k = 0 or a query that is
  // not finite.
  std::size_t nearest(const double* query, std::size_t k, std::uint32_t* index,
                      double* squared_distance) const noexcept;

  // As NeighbourIndex::nearest_below: the nearest among the points i with
  // label[i] < limit only, in one search.
  std::size_t nearest_below(const double* query, std::size_t k, const std::uint32_t* label,
                            std::uint32_t limit, std::uint32_t* index,
                            double* squared_distance) const noexcept;

  // Bytes the tree itself holds (not the points).
  std::size_t bytes() const noexcept;

 private:
  struct Tree;
  explicit SpaceNeighbourIndex(std::unique_ptr<Tree> tree) noexcept;
  std::unique_ptr<Tree> tree_;
};

// As GrowingNeighbourIndex (growing_index.h), in three dimensions: the
// nearest among the points added so far, points added in index order; one
// thread at a time while adding.
class GrowingSpaceIndex {
 public:
  // An index over `points` (count < 2^32) holding none of them yet;
  // nullptr when storage is refused.  Never throws.
  static std::unique_ptr<GrowingSpaceIndex> create(const SpacePoints& points) noexcept;

  ~GrowingSpaceIndex();
  GrowingSpaceIndex(const GrowingSpaceIndex&) = delete;
  GrowingSpaceIndex& operator=(const GrowingSpaceIndex&) = delete;

  std::size_t added() const noexcept;
  // Adds point added(); false when all are in or storage is refused.
  bool add_next() noexcept;
  // The min(k, added()) added points nearest to query[0 .. 2], nearest
  // first; how many were written.
  std::size_t nearest(const double* query, std::size_t k, std::uint32_t* index,
                      double* squared_distance) const noexcept;

 private:
  struct Tree;
  explicit GrowingSpaceIndex(std::unique_ptr<Tree> tree) noexcept;
  std::unique_ptr<Tree> tree_;
};

}  // namespace spatsa

#endif  // SPATSA_NEIGHBOURS_SPACE_INDEX_H
