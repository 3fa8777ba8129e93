// space_index.cpp -- the k-d tree behind SpaceNeighbourIndex: nanoflann's
// single-index adaptor in three dimensions with 32-bit point indices, read
// straight from the caller's strided points.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <new>

#include "neighbours/kd_tree_support.h"
#include "neighbours/neighbours.h"

namespace spatsa {

namespace {

using kd_tree_support::SpaceCloud;
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<kd_tree_support::SpaceMetric, SpaceCloud, 3,
                                                   std::uint32_t>;

}  // namespace

struct SpaceNeighbourIndex::Tree {
  SpaceCloud cloud;
  KdTree tree;
  explicit Tree(const SpacePoints& points)
      : cloud{points, points.count},
        tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(kd_tree_support::kLeafSize)) {}
};

SpaceNeighbourIndex::SpaceNeighbourIndex(std::unique_ptr<Tree> tree) noexcept
    : tree_(std::move(tree)) {}

SpaceNeighbourIndex::~SpaceNeighbourIndex() = default;

std::unique_ptr<SpaceNeighbourIndex> SpaceNeighbourIndex::build(
    const SpacePoints& points) noexcept {
  std::unique_ptr<Tree> tree = kd_tree_support::make_tree<Tree>(points);
  if (!tree) return nullptr;
  return std::unique_ptr<SpaceNeighbourIndex>(new (std::nothrow) SpaceNeighbourIndex(std::move(tree)));
}

std::size_t SpaceNeighbourIndex::size() const noexcept { return tree_->cloud.points.count; }

std::size_t SpaceNeighbourIndex::nearest(const double* query, std::size_t k,
                                         std::uint32_t* index,
                                         double* squared_distance) const noexcept {
  return kd_tree_support::find_nearest(tree_->tree, size(), query, 3, k, index,
                                       squared_distance);
}

std::size_t SpaceNeighbourIndex::bytes() const noexcept {
  KdTree& tree = const_cast<KdTree&>(tree_->tree);
  return tree.usedMemory(tree);
}

}  // namespace spatsa
