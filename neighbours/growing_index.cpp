// growing_index.cpp -- GrowingNeighbourIndex over nanoflann's dynamic
// adaptor in two dimensions with 32-bit point indices, read straight from
// the caller's strided coordinates.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

// The same tie rule as the static index (and the same definition of the
// library's result sets in every source that includes it).
#define NANOFLANN_FIRST_MATCH 1
// The dynamic adaptor fills its vector of empty trees from one prototype
// whose bounding box is not yet set (it is set when a tree is built); g++
// warns about the copy of that unset box.  Quieted for this source only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <nanoflann.hpp>

#include <cmath>
#include <new>

#include "neighbours/growing_index.h"

namespace spatsa {

namespace {

// nanoflann's dataset interface; it reports no points at construction, so
// that the adaptor starts empty and takes them one by one.
struct GrowingCloud {
  PlanarPoints points;
  std::size_t kdtree_get_point_count() const { return 0; }
  double kdtree_get_pt(std::uint32_t i, std::size_t dim) const {
    const std::size_t at = static_cast<std::size_t>(i) * points.stride;
    return dim == 0 ? points.x[at] : points.z[at];
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const { return false; }
};

using DynamicTree = nanoflann::KDTreeSingleIndexDynamicAdaptor<
    nanoflann::L2_Simple_Adaptor<double, GrowingCloud, double, std::uint32_t>,
    GrowingCloud, 2, std::uint32_t>;

constexpr std::size_t kLeafSize = 16;

}  // namespace

struct GrowingNeighbourIndex::Tree {
  GrowingCloud cloud;
  DynamicTree tree;
  std::size_t added = 0;
  explicit Tree(const PlanarPoints& points)
      : cloud{points},
        tree(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(kLeafSize),
             points.count > 0 ? points.count : 1) {}
};

GrowingNeighbourIndex::GrowingNeighbourIndex(std::unique_ptr<Tree> tree) noexcept
    : tree_(std::move(tree)) {}

GrowingNeighbourIndex::~GrowingNeighbourIndex() = default;

std::unique_ptr<GrowingNeighbourIndex> GrowingNeighbourIndex::create(
    const PlanarPoints& points) noexcept {
  if (points.x == nullptr || points.z == nullptr ||
      points.count > std::size_t{0xFFFFFFFFu})
    return nullptr;
  try {
    std::unique_ptr<Tree> tree(new Tree(points));
    return std::unique_ptr<GrowingNeighbourIndex>(new GrowingNeighbourIndex(std::move(tree)));
  } catch (...) {  // storage refused inside the library
    return nullptr;
  }
}

std::size_t GrowingNeighbourIndex::added() const noexcept { return tree_->added; }

bool GrowingNeighbourIndex::add_next() noexcept {
  Tree& t = *tree_;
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

std::size_t GrowingNeighbourIndex::nearest(double qx, double qz, std::size_t k,
                                           std::uint32_t* index,
                                           double* squared_distance) const noexcept {
  if (k == 0 || tree_->added == 0 || !std::isfinite(qx) || !std::isfinite(qz)) return 0;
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

}  // namespace spatsa

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
