// growing_index.cpp -- GrowingNeighbourIndex over nanoflann's dynamic
// adaptor in two dimensions with 32-bit point indices, read straight from
// the caller's strided coordinates.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <new>

#include "neighbours/growing_index.h"
#include "neighbours/kd_tree_support.h"

namespace spatsa {

namespace {

using kd_tree_support::StridedCloud;
using DynamicTree = nanoflann::KDTreeSingleIndexDynamicAdaptor<kd_tree_support::Metric,
                                                               StridedCloud, 2, std::uint32_t>;

}  // namespace

// The tree holds a reference to the cloud beside it, so cloud is declared, and therefore built,
// first. The pair lives on the heap, where its address stays put when the owning unique_ptr moves.
struct GrowingNeighbourIndex::Tree {
  StridedCloud cloud;
  DynamicTree tree;
  std::size_t added = 0;
  // Reporting 0 points keeps the adaptor from adding them all during construction. Its last
  // argument sizes the family of trees by log2 of the count, so 1000 points give 10 trees; an
  // empty set passes 1 because log2(0) is not finite.
  explicit Tree(const PlanarPoints& points)
      : cloud{points, 0},
        tree(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(kd_tree_support::kLeafSize),
             points.count > 0 ? points.count : 1) {}
};

GrowingNeighbourIndex::GrowingNeighbourIndex(std::unique_ptr<Tree> tree) noexcept
    : tree_(std::move(tree)) {}

GrowingNeighbourIndex::~GrowingNeighbourIndex() = default;

std::unique_ptr<GrowingNeighbourIndex> GrowingNeighbourIndex::create(
    const PlanarPoints& points) noexcept {
  std::unique_ptr<Tree> tree = kd_tree_support::make_tree<Tree>(points);
  if (!tree) return nullptr;
  return std::unique_ptr<GrowingNeighbourIndex>(new (std::nothrow) GrowingNeighbourIndex(std::move(tree)));
}

std::size_t GrowingNeighbourIndex::added() const noexcept { return tree_->added; }

// The count rises only after the library has taken the point, so a refusal leaves added() as it
// was.
bool GrowingNeighbourIndex::add_next() noexcept { return kd_tree_support::add_next_point(*tree_); }

std::size_t GrowingNeighbourIndex::nearest(double qx, double qz, std::size_t k,
                                           std::uint32_t* index,
                                           double* squared_distance) const noexcept {
  return kd_tree_support::find_nearest(tree_->tree, tree_->added, qx, qz, k, index,
                                       squared_distance);
}

}  // namespace spatsa
