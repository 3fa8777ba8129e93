// neighbours.cpp -- the k-d tree behind NeighbourIndex: nanoflann's
// single-index adaptor in two dimensions with 32-bit point indices, read
// straight from the caller's strided coordinates.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <new>

#include "neighbours/kd_tree_support.h"
#include "neighbours/neighbours.h"

namespace spatsa {

namespace {

using kd_tree_support::StridedCloud;
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<kd_tree_support::Metric, StridedCloud, 2,
                                                   std::uint32_t>;

}  // namespace

// The tree reads coordinates through a reference to cloud, so member order matters: cloud must be
// initialised before tree's constructor builds over it.
struct NeighbourIndex::Tree {
  StridedCloud cloud;
  KdTree tree;
  explicit Tree(const PlanarPoints& points)
      : cloud{points, points.count},
        tree(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(kd_tree_support::kLeafSize)) {}
};

NeighbourIndex::NeighbourIndex(std::unique_ptr<Tree> tree) noexcept
    : tree_(std::move(tree)) {}

// Defaulted here, where Tree is complete, because unique_ptr needs the full type to delete it.
NeighbourIndex::~NeighbourIndex() = default;

std::unique_ptr<NeighbourIndex> NeighbourIndex::build(
    const PlanarPoints& points) noexcept {
  std::unique_ptr<Tree> tree = kd_tree_support::make_tree<Tree>(points);
  if (!tree) return nullptr;
  // If this small allocation is refused the result is null, and the finished tree, still owned by
  // a unique_ptr, is freed on return.
  return std::unique_ptr<NeighbourIndex>(new (std::nothrow) NeighbourIndex(std::move(tree)));
}

std::size_t NeighbourIndex::size() const noexcept { return tree_->cloud.points.count; }

std::size_t NeighbourIndex::nearest(double qx, double qz, std::size_t k,
                                    std::uint32_t* index,
                                    double* squared_distance) const noexcept {
  return kd_tree_support::find_nearest(tree_->tree, size(), qx, qz, k, index, squared_distance);
}

// Points with label[i] >= limit are passed over during the search itself. With labels {2, 0, 1},
// limit 2 and k = 5, points 1 and 2 are admitted and the return value is 2. Nothing is pruned
// until k points are admitted, so a low limit may visit the whole tree.
std::size_t NeighbourIndex::nearest_below(double qx, double qz, std::size_t k,
                                          const std::uint32_t* label, std::uint32_t limit,
                                          std::uint32_t* index,
                                          double* squared_distance) const noexcept {
  const double query[2] = {qx, qz};
  return kd_tree_support::find_nearest_below(tree_->tree, size(), query, 2, k, label, limit, index,
                                             squared_distance);
}

// Casting const away is well defined here, since the Tree was created non-const.
std::size_t NeighbourIndex::bytes() const noexcept {
  // nanoflann's count takes a mutable tree but only reads it.
  KdTree& tree = const_cast<KdTree&>(tree_->tree);
  return tree.usedMemory(tree);
}

}  // namespace spatsa
