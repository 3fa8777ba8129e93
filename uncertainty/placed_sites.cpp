// placed_sites.cpp -- the sites of a store placed for a covariance model,
// with their nuggets, for the likelihoods under any model
// (uncertainty/uncertainty_internal.h).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cstddef>

#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

PlacedSites::PlacedSites(const SiteStore& sites, const covariance::Model& model,
                         const int* order, const double* weights)
    : model_(model), point_(static_cast<std::size_t>(sites.n)) {
  const std::size_t ncol = static_cast<std::size_t>(sites.ncol);
  if (weights) nugget_.resize(static_cast<std::size_t>(sites.n));
  for (int t = 0; t < sites.n; ++t) {
    const int i = order ? order[t] : t;
    const double* row = sites.rows + static_cast<std::size_t>(i) * ncol;
    point_[t] = model.place(row[0], row[1]);
    if (weights) nugget_[t] = model.nugget(weights[i]);
  }
}

}  // namespace spatsa
