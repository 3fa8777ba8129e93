// subsample.cpp -- the engine's subsample schemes: uniform (Floyd's
// selection of m of n) and clusters (centres with their nearest free
// sites), both drawn from a chain's own stream.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/engine_internal.h"

namespace spatsa {

SubsampleDrawer::SubsampleDrawer(const SiteStore& sites,
                                 const NeighbourIndex* index,
                                 const SchemeSpec& scheme)
    : sites_(sites), index_(index), spec_(scheme) {
  sorted_ = static_cast<int*>(std::malloc(sizeof(int) * static_cast<std::size_t>(scheme.m)));
  if (scheme.kind == SchemeKind::kClusters) {
    // A cluster's query never needs more than m places: when a centre is
    // taken, `count_` <= m - cluster_size + 1 sites are taken, so the
    // count_ + cluster_size - 1 nearest hold cluster_size - 1 free ones.
    query_room_ = std::min(scheme.m, sites.n);
    found_ = static_cast<std::uint32_t*>(
        std::malloc(sizeof(std::uint32_t) * static_cast<std::size_t>(query_room_)));
    squared_ = static_cast<double*>(
        std::malloc(sizeof(double) * static_cast<std::size_t>(query_room_)));
  }
}

SubsampleDrawer::~SubsampleDrawer() {
  std::free(sorted_);
  std::free(found_);
  std::free(squared_);
}

bool SubsampleDrawer::ok() const {
  if (sorted_ == nullptr) return false;
  if (spec_.kind == SchemeKind::kUniform) return true;
  return index_ != nullptr && found_ != nullptr && squared_ != nullptr;
}

bool SubsampleDrawer::taken(int site) const {
  return std::binary_search(sorted_, sorted_ + count_, site);
}

// Appends `site` (not yet taken) to out and to the sorted list.
void SubsampleDrawer::take(int site, int* out) {
  int* const at = std::lower_bound(sorted_, sorted_ + count_, site);
  std::memmove(at + 1, at, sizeof(int) * static_cast<std::size_t>(sorted_ + count_ - at));
  *at = site;
  out[count_] = site;
  ++count_;
}

void SubsampleDrawer::draw_uniform(RandomStream& stream, int* out) {
  const int n = sites_.n;
  for (int j = n - spec_.m; j < n; ++j) {
    const int t = static_cast<int>(stream.below(static_cast<std::uint64_t>(j) + 1));
    take(taken(t) ? j : t, out);
  }
}

void SubsampleDrawer::draw_clusters(RandomStream& stream, int* out) {
  const std::uint64_t n = static_cast<std::uint64_t>(sites_.n);
  const int s = spec_.cluster_size;
  for (int c = 0; c < spec_.clusters; ++c) {
    // The centre: uniform over the sites still free.
    int centre;
    do {
      centre = static_cast<int>(stream.below(n));
    } while (taken(centre));
    take(centre, out);
    const double centre_x = site_value(sites_, centre, 0);
    const double centre_z = site_value(sites_, centre, 1);

    // Its s - 1 nearest free sites: first among the s nearest, and when
    // earlier clusters took some of those, among as many nearest as can
    // hold s - 1 free ones.
    int wanted = s - 1;
    std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(s),
                                          static_cast<std::size_t>(query_room_));
    while (wanted > 0) {
      const std::size_t got = index_->nearest(centre_x, centre_z, k, found_, squared_);
      for (std::size_t r = 0; r < got && wanted > 0; ++r) {
        const int site = static_cast<int>(found_[r]);
        if (taken(site)) continue;
        take(site, out);
        --wanted;
      }
      if (wanted == 0 || got < k || k >= static_cast<std::size_t>(query_room_)) break;
      k = std::min<std::size_t>(static_cast<std::size_t>(count_ + wanted),
                                static_cast<std::size_t>(query_room_));
    }
    // The tree leaves out sites whose squared distance overflows (finite
    // coordinates beyond about 1e154 apart); those come last, lowest index
    // first, so the cluster is still complete.
    for (int site = 0; wanted > 0 && site < sites_.n; ++site)
      if (!taken(site)) {
        take(site, out);
        --wanted;
      }
  }
}

void SubsampleDrawer::draw(RandomStream& stream, int* out) {
  count_ = 0;
  if (spec_.kind == SchemeKind::kUniform)
    draw_uniform(stream, out);
  else
    draw_clusters(stream, out);
}

}  // namespace spatsa
