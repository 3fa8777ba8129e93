// sites.cpp -- reading the host's table and permuting it into an order.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "polish/sites.h"

namespace spatsa {
namespace polish {

bool read_table(const double* data, int ncol, int n, const double* weights,
                const covariance::Model& model, OrderedSites& sites) {
  const std::size_t un = static_cast<std::size_t>(n);
  const int p = ncol - 2;
  sites.n = un;
  sites.p = p;
  sites.points.resize(un);
  sites.y.resize(un);
  sites.X.resize(un * static_cast<std::size_t>(p));
  sites.row.resize(un);
  if (weights) sites.weight.assign(weights, weights + un);
  else sites.weight.clear();
  for (std::size_t i = 0; i < un; ++i) {
    const double x = data[i], z = data[i + un];
    if (!model.placeable(x, z)) return false;
    sites.points[i] = model.place(x, z);
    sites.y[i] = data[i + 2 * un];
    sites.X[i * p] = 1.0;
    for (int j = 1; j < p; ++j) sites.X[i * p + j] = data[i + (2 + j) * un];
    sites.row[i] = static_cast<std::uint32_t>(i);
  }
  return true;
}

namespace {

// v with position t holding v[order[t] * width ...] (width values a site),
// through a copy of v alone, which then replaces it.
template <class T>
void permute_values(std::vector<T>& v, const std::vector<std::uint32_t>& order, std::size_t width) {
  if (v.empty()) return;
  std::vector<T> out(v.size());
  const std::size_t n = order.size();
  for (std::size_t t = 0; t < n; ++t)
    for (std::size_t j = 0; j < width; ++j) out[t * width + j] = v[order[t] * width + j];
  v.swap(out);
}

}  // namespace

void permute_sites_in_place(OrderedSites& sites, const std::vector<std::uint32_t>& order, bool points) {
  if (points) permute_values(sites.points, order, 1);
  permute_values(sites.y, order, 1);
  permute_values(sites.X, order, static_cast<std::size_t>(sites.p));
  permute_values(sites.row, order, 1);
  permute_values(sites.weight, order, 1);
}

OrderedSites permute_sites(const OrderedSites& sites, const std::vector<std::uint32_t>& order) {
  OrderedSites out = sites;
  permute_sites_in_place(out, order);
  return out;
}

}  // namespace polish
}  // namespace spatsa
