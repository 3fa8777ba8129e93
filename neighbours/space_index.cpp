// space_index.cpp -- the k-d tree behind SpaceNeighbourIndex: nanoflann's
// single-index adaptor in three dimensions with 32-bit point indices, read
// straight from the caller's strided points.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <new>

#include "neighbours/kd_tree_support.h"
#include "neighbours/space_index.h"

namespace spatsa {

namespace {

// `reported`: the count the library sees when a tree is made (all points
// for a static tree, none for a growing one, which takes them one by one).
struct SpaceCloud {
  SpacePoints points;
  std::size_t reported;
  std::size_t kdtree_get_point_count() const { return reported; }
  double kdtree_get_pt(std::uint32_t i, std::size_t dim) const {
    return points.xyz[static_cast<std::size_t>(i) * points.stride + dim];
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const { return false; }
};

using SpaceMetric = nanoflann::L2_Simple_Adaptor<double, SpaceCloud, double, std::uint32_t>;
using SpaceTree = nanoflann::KDTreeSingleIndexAdaptor<SpaceMetric, SpaceCloud, 3, std::uint32_t>;
using GrowingSpaceTree =
    nanoflann::KDTreeSingleIndexDynamicAdaptor<SpaceMetric, SpaceCloud, 3, std::uint32_t>;

bool usable(const SpacePoints& points) {
  return points.xyz != nullptr && points.stride >= 3 && points.count <= std::size_t{0xFFFFFFFFu};
}

}  // namespace

struct SpaceNeighbourIndex::Tree {
  SpaceCloud cloud;
  SpaceTree tree;
  explicit Tree(const SpacePoints& points)
      : cloud{points, points.count},
        tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(kd_tree_support::kLeafSize)) {}
};

SpaceNeighbourIndex::SpaceNeighbourIndex(std::unique_ptr<Tree> tree) noexcept
    : tree_(std::move(tree)) {}

SpaceNeighbourIndex::~SpaceNeighbourIndex() = default;

std::unique_ptr<SpaceNeighbourIndex> SpaceNeighbourIndex::build(
    const SpacePoints& points) noexcept {
  if (!usable(points)) return nullptr;
  try {
    std::unique_ptr<Tree> tree(new Tree(points));
    return std::unique_ptr<SpaceNeighbourIndex>(new (std::nothrow)
                                                    SpaceNeighbourIndex(std::move(tree)));
  } catch (...) {
    return nullptr;
  }
}

std::size_t SpaceNeighbourIndex::size() const noexcept { return tree_->cloud.points.count; }

std::size_t SpaceNeighbourIndex::nearest(const double* query, std::size_t k,
                                         std::uint32_t* index,
                                         double* squared_distance) const noexcept {
  return kd_tree_support::find_nearest_to(tree_->tree, size(), query, 3, k, index,
                                          squared_distance);
}

std::size_t SpaceNeighbourIndex::nearest_below(const double* query, std::size_t k,
                                               const std::uint32_t* label, std::uint32_t limit,
                                               std::uint32_t* index,
                                               double* squared_distance) const noexcept {
  return kd_tree_support::find_nearest_below(tree_->tree, size(), query, 3, k, label, limit, index,
                                             squared_distance);
}

std::size_t SpaceNeighbourIndex::bytes() const noexcept {
  // nanoflann's count takes a mutable tree but only reads it.
  SpaceTree& tree = const_cast<SpaceTree&>(tree_->tree);
  return tree.usedMemory(tree);
}

// The dynamic adaptor fills its vector of empty trees from one prototype
// whose bounding box is not yet set (kd_tree_support.h); g++ warns about
// the copy where the adaptor is instantiated, here: the CMake build turns
// that one warning off for this file, as for growing_index.cpp.
struct GrowingSpaceIndex::Tree {
  SpaceCloud cloud;
  GrowingSpaceTree tree;
  std::size_t added = 0;
  explicit Tree(const SpacePoints& points)
      : cloud{points, 0},
        tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(kd_tree_support::kLeafSize),
             points.count > 0 ? points.count : 1) {}
};

GrowingSpaceIndex::GrowingSpaceIndex(std::unique_ptr<Tree> tree) noexcept
    : tree_(std::move(tree)) {}

GrowingSpaceIndex::~GrowingSpaceIndex() = default;

std::unique_ptr<GrowingSpaceIndex> GrowingSpaceIndex::create(const SpacePoints& points) noexcept {
  if (!usable(points)) return nullptr;
  try {
    std::unique_ptr<Tree> tree(new Tree(points));
    return std::unique_ptr<GrowingSpaceIndex>(new (std::nothrow) GrowingSpaceIndex(std::move(tree)));
  } catch (...) {
    return nullptr;
  }
}

std::size_t GrowingSpaceIndex::added() const noexcept { return tree_->added; }

bool GrowingSpaceIndex::add_next() noexcept { return kd_tree_support::add_next_point(*tree_); }

std::size_t GrowingSpaceIndex::nearest(const double* query, std::size_t k,
                                       std::uint32_t* index,
                                       double* squared_distance) const noexcept {
  return kd_tree_support::find_nearest_to(tree_->tree, tree_->added, query, 3, k, index,
                                          squared_distance);
}

}  // namespace spatsa
