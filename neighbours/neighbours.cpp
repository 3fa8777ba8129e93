// neighbours.cpp -- the k-d tree behind NeighbourIndex: nanoflann's
// single-index adaptor in two dimensions with 32-bit point indices, read
// straight from the caller's strided coordinates.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

// Of points at equal distance, the lower index first (a stable order for
// the same input, whatever the tree's traversal).
#define NANOFLANN_FIRST_MATCH 1
#include <nanoflann.hpp>

#include <cmath>
#include <new>

#include "neighbours/neighbours.h"

namespace spatsa {

namespace {

// nanoflann's dataset interface over the caller's points.
struct StridedCloud {
  PlanarPoints points;
  std::size_t kdtree_get_point_count() const { return points.count; }
  double kdtree_get_pt(std::uint32_t i, std::size_t dim) const {
    const std::size_t at = static_cast<std::size_t>(i) * points.stride;
    return dim == 0 ? points.x[at] : points.z[at];
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const { return false; }
};

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<
    nanoflann::L2_Simple_Adaptor<double, StridedCloud, double, std::uint32_t>,
    StridedCloud, 2, std::uint32_t>;

// Leaf size: a few dozen points per leaf measured fastest for k of 20 to 50.
constexpr std::size_t kLeafSize = 16;

}  // namespace

struct NeighbourIndex::Tree {
  StridedCloud cloud;
  KdTree tree;
  explicit Tree(const PlanarPoints& points)
      : cloud{points},
        tree(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(kLeafSize)) {}
};

NeighbourIndex::NeighbourIndex(std::unique_ptr<Tree> tree) noexcept
    : tree_(std::move(tree)) {}

NeighbourIndex::~NeighbourIndex() = default;

std::unique_ptr<NeighbourIndex> NeighbourIndex::build(
    const PlanarPoints& points) noexcept {
  if (points.x == nullptr || points.z == nullptr ||
      points.count > std::size_t{0xFFFFFFFFu})
    return nullptr;
  try {
    std::unique_ptr<Tree> tree(new Tree(points));
    return std::unique_ptr<NeighbourIndex>(new NeighbourIndex(std::move(tree)));
  } catch (...) {  // storage refused inside the library
    return nullptr;
  }
}

std::size_t NeighbourIndex::size() const noexcept { return tree_->cloud.points.count; }

std::size_t NeighbourIndex::nearest(double qx, double qz, std::size_t k,
                                    std::uint32_t* index,
                                    double* squared_distance) const noexcept {
  if (k == 0 || size() == 0 || !std::isfinite(qx) || !std::isfinite(qz)) return 0;
  const double query[2] = {qx, qz};
  nanoflann::KNNResultSet<double, std::uint32_t, std::size_t> result(k);
  result.init(index, squared_distance);
  try {
    tree_->tree.findNeighbors(result, query, nanoflann::SearchParams());
  } catch (...) {
    return 0;
  }
  return result.size();
}

std::size_t NeighbourIndex::bytes() const noexcept {
  // nanoflann's count takes a mutable tree but only reads it.
  KdTree& tree = const_cast<KdTree&>(tree_->tree);
  return tree.usedMemory(tree);
}

}  // namespace spatsa
