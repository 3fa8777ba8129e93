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

OrderedSites permute_sites(const OrderedSites& sites, const std::vector<std::uint32_t>& order) {
  OrderedSites out;
  out.n = sites.n;
  out.p = sites.p;
  const std::size_t n = sites.n, p = static_cast<std::size_t>(sites.p);
  out.points.resize(n);
  out.y.resize(n);
  out.X.resize(n * p);
  out.row.resize(n);
  if (!sites.weight.empty()) out.weight.resize(n);
  for (std::size_t t = 0; t < n; ++t) {
    const std::size_t i = order[t];
    out.points[t] = sites.points[i];
    out.y[t] = sites.y[i];
    for (std::size_t j = 0; j < p; ++j) out.X[t * p + j] = sites.X[i * p + j];
    out.row[t] = sites.row[i];
    if (!sites.weight.empty()) out.weight[t] = sites.weight[i];
  }
  return out;
}

}  // namespace polish
}  // namespace spatsa
