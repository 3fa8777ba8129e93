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

namespace spatsa {

class NeighbourIndex;

namespace prediction {

struct Model {
  const double* beta = nullptr;  // p = covariates + 1, intercept first
  double phi = 0.0;
  double sigma2 = 0.0;
  double tau2 = 0.0;
};

// The observed sites: their coordinates side by side (x then z, site
// after site: one cache line holds both, which the tree's construction and
// the neighbours' gathers read at random) and their residuals y - X beta,
// both formed once per call from the host's column-major table.
struct Observed {
  const double* xz = nullptr;
  int n = 0;
  const double* residual = nullptr;
  double x(int i) const { return xz[2 * static_cast<std::size_t>(i)]; }
  double z(int i) const { return xz[2 * static_cast<std::size_t>(i) + 1]; }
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

// Euclidean distance of two planar points, formed from the squared
// differences where they neither overflow nor underflow, with hypot
// otherwise.
double planar_distance(double x1, double z1, double x2, double z2);

// sigma2 exp(-d / phi).
double process_covariance(const Model& model, double distance);

// The trend x0' beta of new site j; NaN when the site has a non-finite
// coordinate or covariate.
double new_site_trend(const Model& model, const NewSites& sites, int covariates,
                      int j);

// A point and its place in Z-order (prediction/site_order.cpp).
struct OrderedSite {
  std::uint64_t key;
  int index;
};

// For the observed sites order[begin..end) of the table (the table's own
// order when order is null): xz[2t], xz[2t+1] the coordinates and
// residual[t] = y - x' beta (intercept first, the covariates added in
// order) of the t-th.
void observed_sites(const Model& model, const double* table, int n, int ncol,
                    const OrderedSite* order, long long begin, long long end,
                    double* xz, double* residual);

// The trend x' beta of observed site i (0-based) of the column-major table
// (intercept first, the covariates added in order).
double observed_trend(const Model& model, const double* table, int n, int ncol,
                      std::size_t i);

// Whether a model (usable_model: beta of ncol - 2 entries), and an
// observed table with it (usable_table_and_model), are within
// spatsa_predict's limits: ncol >= 3, n >= 1, data and beta not null, every value of data
// and beta finite, phi and sigma2 finite and > 0, tau2 finite and >= 0,
// sigma2 + tau2 finite (prediction/entry.cpp).
bool usable_model(const double* beta, int ncol, double phi, double sigma2,
                  double tau2);
bool all_values_finite(const double* values, std::size_t count);
bool usable_table_and_model(const double* data, int ncol, int n,
                            const double* beta, double phi, double sigma2,
                            double tau2);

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

// The neighbourhood of a point (x0, z0): with the m observed sites
// work.index[0..m) (nearest first), writes the Cholesky factor L of their
// covariance C into work.covariance (row stride ld >= m) and v = L^-1 c0
// into work.cross.  Site i's diagonal is sigma2 + nugget[i], or sigma2 +
// tau2 when nugget is null.  False when C is singular to working precision
// (factor_is_singular); the workspace then holds no usable result.
bool factor_neighbourhood(const Model& model, const Observed& observed,
                          const double* nugget, double x0, double z0, int m,
                          int ld, const LocalWorkspace& work);

// Kriging of the point (x0, z0), whose trend is `trend`, from the m
// observed sites work.index[0..m): writes its three outputs at j (NaN
// when their covariance is singular).
void krige_from_neighbours(const Model& model, const Observed& observed,
                           double x0, double z0, double trend, int m, int ld,
                           const LocalWorkspace& work, const Outputs& out,
                           int j);

// Predicts the new sites order[begin..end) from their k nearest observed
// sites.
void predict_local(const Model& model, const Observed& observed,
                   const NeighbourIndex& index, int k, const NewSites& sites,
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

// The body of spatsa_predict for arguments within its limits: exact
// kriging when `exact`, else local kriging from k <= n neighbours (k = n
// included, which spatsa_predict itself sends to exact kriging).
int run_prediction(const Model& model, const double* data, int ncol, int n,
                   const NewSites& sites, int k, int threads, bool exact,
                   const Outputs& out) noexcept;

}  // namespace prediction
}  // namespace spatsa

#endif  // SPATSA_PREDICTION_KRIGING_H
