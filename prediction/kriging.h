// kriging.h -- internal: the pieces of spatsa_predict (prediction/entry.cpp).
//
// The observed table and the new sites stay where the host keeps them,
// column by column; the residuals y - X beta of the observed sites are
// formed once per call.  Each new site is predicted on its own, by
// arithmetic that depends only on that site's inputs, so the results are
// the same whichever thread predicts it.
#ifndef SPATSA_PREDICTION_KRIGING_H
#define SPATSA_PREDICTION_KRIGING_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "covariance/model.h"

namespace spatsa {

class NeighbourIndex;
class SpaceNeighbourIndex;

namespace prediction {

using covariance::Point;

// The model of one call: the trend coefficients and the covariance model
// (checked, every slot given), with its partial sill and nugget at hand.
struct Model {
  const double* beta = nullptr;  // p = covariates + 1, intercept first
  const covariance::Model* covariance = nullptr;
  double sigma2 = 0.0;
  double tau2 = 0.0;  // the nugget of a new observation (weight 1)
};

// The model of spatsa_predict: the exponential covariance, planar.
covariance::Model exponential_model(double phi, double sigma2, double tau2);

// The observed sites: each placed for the model's distance (site after
// site: one cache line holds a point, which the tree's construction and
// the neighbours' gathers read at random), their residuals y - X beta and,
// with weights, their nuggets tau2 / w_i, formed once per call from the
// host's column-major table.
struct Observed {
  const Point* point = nullptr;
  int n = 0;
  const double* residual = nullptr;
  const double* nugget = nullptr;  // null: tau2 at every site
  // The variance of y_i: sigma2 + its nugget.
  double variance(const Model& model, int i) const {
    return model.sigma2 + (nugget ? nugget[i] : model.tau2);
  }
};

// The new sites: count rows of a column-major table with ncol - 1 columns
// (x, z, covariates).
struct NewSites {
  const double* table = nullptr;
  int count = 0;
  double x(int j) const { return table[j]; }
  double z(int j) const { return table[static_cast<std::size_t>(count) + j]; }
  double covariate(int j, int c) const {  // c = 0..covariates-1
    return table[static_cast<std::size_t>(c + 2) * count + j];
  }
};

struct Outputs {
  double* mean = nullptr;
  double* variance = nullptr;
  double* signal_variance = nullptr;
};

// The trend x0' beta of new site j; NaN when the site has a non-finite
// covariate or coordinate, or one the model cannot place (a latitude
// outside [-90, 90] on the sphere).
double new_site_trend(const Model& model, const NewSites& sites, int covariates,
                      int j);

// A point and its place in Z-order (prediction/site_order.cpp).
struct OrderedSite {
  std::uint64_t key;
  int index;
};

// For the observed sites order[begin..end) of the table (the table's own
// order when order is null): point[t] the t-th placed, residual[t] = y -
// x' beta (intercept first, the covariates added in order) and, with
// weights (then nugget is not null), nugget[t] = tau2 / its weight.
void observed_sites(const Model& model, const double* table, int n, int ncol,
                    const double* weights, const OrderedSite* order, long long begin,
                    long long end, Point* point, double* residual, double* nugget);

// The neighbour search of local kriging over the observed sites' search
// points (covariance::Model::search_point): a planar tree, or a tree in
// space on the sphere.
class SiteSearch {
 public:
  // Null when storage is refused.  `search` holds n points: the observed
  // points themselves, or for an anisotropic model their search points,
  // kept alive by the caller.
  static std::unique_ptr<SiteSearch> build(const covariance::Model& model,
                                           const Point* search, int n) noexcept;
  ~SiteSearch();
  // The k nearest observed sites of the search point q, as
  // NeighbourIndex::nearest.
  std::size_t nearest(const Point& q, std::size_t k, std::uint32_t* index,
                      double* squared_distance) const noexcept;

 private:
  SiteSearch() = default;
  std::unique_ptr<NeighbourIndex> planar_;
  std::unique_ptr<SpaceNeighbourIndex> space_;
};

// The trend x' beta of observed site i (0-based) of the column-major table
// (intercept first, the covariates added in order).
double observed_trend(const Model& model, const double* table, int n, int ncol,
                      std::size_t i);

// The checks the entries over an observed table share (prediction/
// entry.cpp): all_values_finite, and usable_observed: every observed site
// placeable by the model and weights (when not null) positive and finite.
bool all_values_finite(const double* values, std::size_t count);
bool usable_observed(const covariance::Model& model, const double* data, int n,
                     const double* weights);

// Writes the three outputs of new site j from its trend x0' beta and,
// with v = L^-1 c0 and u = L^-1 (y_N - X_N beta), kriged = v'u and
// explained = v'v.
void write_site(const Model& model, double trend, double kriged,
                double explained, const Outputs& out, int j);

void write_nan_site(const Outputs& out, int j);

// Whether the factor L (m x m, row-major, stride ld) has a pivot L_ii^2
// at most 16 DBL_EPSILON (sigma2 + tau2): C singular to working precision.
bool factor_is_singular(const Model& model, const double* L, int m, int ld);

// order[0..count) <- the points (x[i * stride], z[i * stride]) in Z-order
// of their coordinates, those with a non-finite coordinate last, ties by
// index; keyed and sorted on up to `workers` threads, merged through
// scratch (count entries).
void spatial_order(const double* x, const double* z, std::size_t stride,
                   int count, int workers, OrderedSite* order,
                   OrderedSite* scratch);

// Local kriging: the scratch of one thread (k = neighbours per site).
struct LocalWorkspace {
  double* covariance = nullptr;  // k * k
  double* cross = nullptr;       // k: c0, then v
  double* residual = nullptr;    // k: y_N - X_N beta, then u
  double* squared = nullptr;     // k
  std::uint32_t* index = nullptr;  // k
};
std::size_t local_workspace_bytes(int k);
LocalWorkspace local_workspace_at(void* storage, int k);

// The neighbourhood of the point p0: with the m observed sites
// work.index[0..m) (nearest first), writes the Cholesky factor L of their
// covariance C (diagonal observed.variance) into work.covariance (row
// stride ld >= m) and v = L^-1 c0 into work.cross.  False when C is
// singular to working precision (factor_is_singular); the workspace then
// holds no usable result.
bool factor_neighbourhood(const Model& model, const Observed& observed,
                          const Point& p0, int m, int ld,
                          const LocalWorkspace& work);

// Kriging of the point p0, whose trend is `trend`, from the m observed
// sites work.index[0..m): writes its three outputs at j (NaN when their
// covariance is singular).
void krige_from_neighbours(const Model& model, const Observed& observed,
                           const Point& p0, double trend, int m, int ld,
                           const LocalWorkspace& work, const Outputs& out,
                           int j);

// Predicts the new sites order[begin..end) from their k nearest observed
// sites.
void predict_local(const Model& model, const Observed& observed,
                   const SiteSearch& index, int k, const NewSites& sites,
                   int covariates, const OrderedSite* order, int begin,
                   int end, const LocalWorkspace& work, const Outputs& out);

// Exact kriging: the factor of the covariance of every observed site,
// taken once, and u = L^-1 (y - X beta).
struct ExactSystem {
  double* factor = nullptr;    // n * n, row-major, lower triangle
  double* whitened = nullptr;  // n: u
  bool singular = false;
};
// Factorises C of the observed sites into system.factor (n * n doubles)
// and forms system.whitened (n doubles); both taken by the caller.
void factor_exact(const Model& model, const Observed& observed,
                  ExactSystem& system);

// The number of new sites an exact solve takes at a time, and the scratch
// of one thread: n * kExactBlock doubles.
constexpr int kExactBlock = 32;

// Predicts new sites [begin, end) from every observed site.
void predict_exact(const Model& model, const Observed& observed,
                   const ExactSystem& system, const NewSites& sites,
                   int covariates, int begin, int end, double* scratch,
                   const Outputs& out);

// The body of spatsa_predict and spatsa_predict_model for arguments
// within their limits (weights null or n positive finite values): exact
// kriging when `exact`, else local kriging from k <= n neighbours (k = n
// included, which the entries themselves send to exact kriging).
int run_prediction(const Model& model, const double* data, int ncol, int n,
                   const double* weights, const NewSites& sites, int k, int threads,
                   bool exact, const Outputs& out) noexcept;

}  // namespace prediction
}  // namespace spatsa

#endif  // SPATSA_PREDICTION_KRIGING_H
