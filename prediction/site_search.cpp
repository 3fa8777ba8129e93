// site_search.cpp -- the neighbour search of local kriging: the k observed
// sites nearest to a new site in the model's own distance, found among
// search points (covariance::Model::search_point) in a planar tree or, on
// the sphere, in a tree in space (the chord ranks sites as the great
// circle does).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <new>

#include "neighbours/neighbours.h"
#include "neighbours/space_index.h"
#include "prediction/kriging.h"

namespace spatsa {
namespace prediction {

namespace {
constexpr std::size_t kPointStride = sizeof(Point) / sizeof(double);
static_assert(sizeof(Point) == 3 * sizeof(double), "a point is three doubles");
}  // namespace

std::unique_ptr<SiteSearch> SiteSearch::build(const covariance::Model& model,
                                              const Point* search, int n) noexcept {
  std::unique_ptr<SiteSearch> s(new (std::nothrow) SiteSearch());
  if (!s) return nullptr;
  const double* first = search[0].c;
  const std::size_t count = static_cast<std::size_t>(n);
  if (model.metric() == covariance::Metric::kSphere) {
    s->space_ = SpaceNeighbourIndex::build(SpacePoints{first, kPointStride, count});
    if (!s->space_) return nullptr;
  } else {
    s->planar_ = NeighbourIndex::build(PlanarPoints{first, first + 1, kPointStride, count});
    if (!s->planar_) return nullptr;
  }
  return s;
}

SiteSearch::~SiteSearch() = default;

std::size_t SiteSearch::nearest(const Point& q, std::size_t k, std::uint32_t* index,
                                double* squared_distance) const noexcept {
  if (space_) return space_->nearest(q.c, k, index, squared_distance);
  return planar_->nearest(q.c[0], q.c[1], k, index, squared_distance);
}

}  // namespace prediction
}  // namespace spatsa
