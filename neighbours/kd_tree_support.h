// kd_tree_support.h -- internal to neighbours/: what the static and the
// growing index share -- the library with its tie rule, the dataset
// interface over the caller's strided coordinates, the leaf size and the
// k-nearest query.
#ifndef SPATSA_NEIGHBOURS_KD_TREE_SUPPORT_H
#define SPATSA_NEIGHBOURS_KD_TREE_SUPPORT_H

// Of points at equal distance, the lower index first (a stable order for
// the same input, whatever the tree's traversal).  Defined identically
// wherever the library is included, so that its result sets are one
// definition.
#define NANOFLANN_FIRST_MATCH 1
// The dynamic adaptor fills its vector of empty trees from one prototype
// whose bounding box is not yet set (it is set when a tree is built), and
// g++ warns about the copy of that unset box (-Wmaybe-uninitialized).  No
// pragma silences it (R's checks refuse one): the CMake build turns that one
// warning off for the files that instantiate the adaptor (growing_index.cpp,
// space_index.cpp), and the R package's copy of the library starts the box
// value-initialised (r/tools/gather-nanoflann.sh).
#include <nanoflann.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "neighbours/neighbours.h"

namespace spatsa {
namespace kd_tree_support {

// nanoflann's dataset interface over the caller's points.  `reported` is
// the count the library sees when a tree is made: all points for a static
// tree, none for a growing one (which takes them one by one).
struct StridedCloud {
  PlanarPoints points;
  std::size_t reported;
  std::size_t kdtree_get_point_count() const { return reported; }
  double kdtree_get_pt(std::uint32_t i, std::size_t dim) const {
    const std::size_t at = static_cast<std::size_t>(i) * points.stride;
    return dim == 0 ? points.x[at] : points.z[at];
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const { return false; }
};

using Metric = nanoflann::L2_Simple_Adaptor<double, StridedCloud, double, std::uint32_t>;

// Leaf size: a few dozen points per leaf measured fastest for k of 20 to 50.
constexpr std::size_t kLeafSize = 16;

// A Tree made from `points` (its constructor taking the points), or null
// when the points are unusable (no coordinates, 2^32 or more of them) or
// storage is refused inside the library.
template <class Tree>
std::unique_ptr<Tree> make_tree(const PlanarPoints& points) noexcept {
  if (points.x == nullptr || points.z == nullptr || points.count > std::size_t{0xFFFFFFFFu})
    return nullptr;
  try {
    return std::unique_ptr<Tree>(new Tree(points));
  } catch (...) {
    return nullptr;
  }
}

using NearestResult = nanoflann::KNNResultSet<double, std::uint32_t, std::size_t>;

// The k nearest of the points whose label is below a limit (label[i] for
// the tree's point i): the library's k-nearest set behind a gate, so that
// one search finds them, its pruning bounded by the k-th admitted point.
class NearestBelowResult {
 public:
  using DistanceType = double;
  using IndexType = std::uint32_t;
  using CountType = std::size_t;
  NearestBelowResult(std::size_t k, const std::uint32_t* label, std::uint32_t limit)
      : inner_(k), label_(label), limit_(limit) {}
  void init(std::uint32_t* index, double* squared_distance) { inner_.init(index, squared_distance); }
  std::size_t size() const { return inner_.size(); }
  bool full() const { return inner_.full(); }
  bool addPoint(double dist, std::uint32_t i) { return label_[i] >= limit_ || inner_.addPoint(dist, i); }
  double worstDist() const { return inner_.worstDist(); }

 private:
  NearestResult inner_;
  const std::uint32_t* label_;
  std::uint32_t limit_;
};

// The search of `tree` for `result` (of room k) around query[0 .. dims),
// nearest first; how many were written (0 for k = 0, an empty tree, a
// query that is not finite, or a failure inside the library).
template <class Tree, class Result>
std::size_t search_into(const Tree& tree, std::size_t size, const double* query, int dims,
                        std::size_t k, Result& result, std::uint32_t* index,
                        double* squared_distance) noexcept {
  if (k == 0 || size == 0) return 0;
  for (int d = 0; d < dims; ++d)
    if (!std::isfinite(query[d])) return 0;
  result.init(index, squared_distance);
  try {
    tree.findNeighbors(result, query, nanoflann::SearchParams());
  } catch (...) {
    return 0;
  }
  return result.size();
}

// The min(k, size) points of `tree` nearest to the point query[0 .. dims),
// nearest first; how many were written (0 for k = 0, an empty tree, a
// query that is not finite, or a failure inside the library).
template <class Tree>
std::size_t find_nearest_to(const Tree& tree, std::size_t size, const double* query, int dims,
                            std::size_t k, std::uint32_t* index,
                            double* squared_distance) noexcept {
  NearestResult result(k);
  return search_into(tree, size, query, dims, k, result, index, squared_distance);
}

// The min(k, admitted) points i of `tree` with label[i] < limit nearest to
// query[0 .. dims), nearest first; how many were written.
template <class Tree>
std::size_t find_nearest_below(const Tree& tree, std::size_t size, const double* query, int dims,
                               std::size_t k, const std::uint32_t* label, std::uint32_t limit,
                               std::uint32_t* index, double* squared_distance) noexcept {
  NearestBelowResult result(k, label, limit);
  return search_into(tree, size, query, dims, k, result, index, squared_distance);
}

// The same for a planar query (qx, qz).
template <class Tree>
std::size_t find_nearest(const Tree& tree, std::size_t size, double qx, double qz,
                         std::size_t k, std::uint32_t* index,
                         double* squared_distance) noexcept {
  const double query[2] = {qx, qz};
  return find_nearest_to(tree, size, query, 2, k, index, squared_distance);
}

// Adds the next point (number t.added) to a growing tree `t` (members
// cloud.points.count, tree and added); false when all are in or storage is
// refused inside the library.
template <class GrowingTree>
bool add_next_point(GrowingTree& t) noexcept {
  if (t.added >= t.cloud.points.count) return false;
  const auto next = static_cast<std::uint32_t>(t.added);
  try {
    t.tree.addPoints(next, next);
  } catch (...) {
    return false;
  }
  ++t.added;
  return true;
}

}  // namespace kd_tree_support
}  // namespace spatsa

#endif  // SPATSA_NEIGHBOURS_KD_TREE_SUPPORT_H
