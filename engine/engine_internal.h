// engine_internal.h -- internal: the fitting engine's pieces that other
// rooms (uncertainty, prediction) build on: the fit's row-major site
// storage, its subsample schemes and its settings.
//
// The fit object itself is `spatsa_engine` (include/spatsa_engine.h); the
// accessors below read what it holds, for as long as it lives.
#ifndef SPATSA_ENGINE_ENGINE_INTERNAL_H
#define SPATSA_ENGINE_ENGINE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "covariance/model.h"
#include "neighbours/neighbours.h"
#include "random/stream.h"
#include "spatsa_engine.h"

namespace spatsa {

// The fit's site table: site i (0-based) holds x, z, y, then the
// ncol - 3 covariates; p = ncol - 2 coefficients (intercept plus
// covariates).  Every value is finite.  Row-major (site i at rows +
// i * ncol), or, with by_columns, the caller's column-major table read in
// place (value j of site i at rows[i + j * n]; only the engine's own
// pieces read such a table -- see site_value).
struct SiteStore {
  const double* rows;
  int n;
  int ncol;
  int p;
  bool by_columns = false;
};

// Value j (0-based: x, z, y, covariates) of site i, in either layout.
inline double site_value(const SiteStore& sites, int i, int j) {
  return sites.by_columns
             ? sites.rows[static_cast<std::size_t>(i) +
                          static_cast<std::size_t>(j) * static_cast<std::size_t>(sites.n)]
             : sites.rows[static_cast<std::size_t>(i) * static_cast<std::size_t>(sites.ncol) +
                          static_cast<std::size_t>(j)];
}

enum class SchemeKind { kUniform, kClusters };

// How every subsample of m distinct sites is drawn.
//   kUniform:  m sites uniformly without replacement (clusters and
//              cluster_size are not read).
//   kClusters: `clusters` centres, each with its cluster_size - 1 nearest
//              free sites; clusters * cluster_size == m.
struct SchemeSpec {
  SchemeKind kind;
  int m;
  int clusters;
  int cluster_size;
};

// Draws subsamples of one scheme; one drawer per thread (it owns its
// scratch), any number of drawers over the same sites and index.
//
// kUniform: Floyd's selection -- for j = n - m .. n - 1, t = below(j + 1),
// take t unless already taken, else j -- m draws of the stream (plus the
// rare second draw of a bounded integer), every m-subset equally likely,
// every site reachable whatever n.
//
// kClusters: for each cluster in turn, a centre uniform over the sites
// not yet taken (below(n) again until a free one comes up), then the
// cluster_size - 1 sites nearest to the centre that are still free (the
// next nearest ones when an earlier cluster took some), in order of
// distance (sites too far for a finite squared distance come last, lowest
// index first).  out[c * cluster_size] is centre c, followed by its cluster.
// A table with n == m, or with many coincident sites, still gives m
// distinct sites.
class SubsampleDrawer {
 public:
  // `index` must be the tree over `sites` for kClusters (null is allowed
  // for kUniform).  The caller keeps 1 <= m <= n and, for kClusters,
  // clusters * cluster_size == m.
  SubsampleDrawer(const SiteStore& sites, const NeighbourIndex* index,
                  const SchemeSpec& scheme);
  ~SubsampleDrawer();
  SubsampleDrawer(const SubsampleDrawer&) = delete;
  SubsampleDrawer& operator=(const SubsampleDrawer&) = delete;

  bool ok() const;  // scratch taken (and an index for kClusters)

  // m distinct 0-based site indices into out[0..m-1].  Needs ok().
  void draw(RandomStream& stream, int* out);

 private:
  bool taken(int site) const;
  void take(int site, int* out);
  void draw_uniform(RandomStream& stream, int* out);
  void draw_clusters(RandomStream& stream, int* out);

  SiteStore sites_;
  const NeighbourIndex* index_;
  SchemeSpec spec_;
  int count_ = 0;                       // sites taken in this draw
  int* sorted_ = nullptr;               // [0..m-1] the taken sites, ascending
  std::uint32_t* found_ = nullptr;      // [0..query_room-1] a query's sites
  double* squared_ = nullptr;           // [0..query_room-1] their distances
  int query_room_ = 0;
};

// What the fit holds (valid for the fit's lifetime).
const SiteStore& engine_sites(const spatsa_engine* fit);
// Whether the fit runs under a covariance model (spatsa_engine_create_model):
// its vectors are then not the exponential's p + 3.
bool engine_has_model(const spatsa_engine* fit);
// A model fit's covariance model (its fixed values and free slots) and its
// weights (null when none); null for other fits.
const covariance::Model* engine_covariance(const spatsa_engine* fit);
const double* engine_weights(const spatsa_engine* fit);
// The k-d tree over the fit's sites: built when the fit is created for the
// clusters scheme, null for the uniform scheme (which needs none).
const NeighbourIndex* engine_neighbours(const spatsa_engine* fit);
SchemeSpec engine_scheme(const spatsa_engine* fit);
int engine_t0(const spatsa_engine* fit);
int engine_niter(const spatsa_engine* fit);

}  // namespace spatsa

#endif  // SPATSA_ENGINE_ENGINE_INTERNAL_H
