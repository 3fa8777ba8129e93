// sites.h -- internal: the polish's site table, read from the host's
// column-major table and put in an order.
#ifndef SPATSA_POLISH_SITES_H
#define SPATSA_POLISH_SITES_H

#include <cstdint>
#include <vector>

#include "covariance/model.h"
#include "polish/vecchia_profile.h"

namespace spatsa {
namespace polish {

// The n sites of `data` (KVTc's layout, ncol columns; weights null or n
// values) placed for `model`, in table order, the design's first column 1.
// False when a site is not a place of the model.  Throws std::bad_alloc.
bool read_table(const double* data, int ncol, int n, const double* weights,
                const covariance::Model& model, OrderedSites& sites);

// `sites` with position t holding the old position order[t].  Throws
// std::bad_alloc.
OrderedSites permute_sites(const OrderedSites& sites, const std::vector<std::uint32_t>& order);

// The same in place, one array at a time, so that the storage beyond the
// sites is that of their largest array (the points, or the design), not a
// second copy of them all.  Throws std::bad_alloc (the sites are then
// partly permuted: unusable).
// With points false the points are left as they are (already in order).
void permute_sites_in_place(OrderedSites& sites, const std::vector<std::uint32_t>& order,
                            bool points = true);

}  // namespace polish
}  // namespace spatsa

#endif  // SPATSA_POLISH_SITES_H
