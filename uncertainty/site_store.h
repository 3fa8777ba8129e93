// site_store.h -- internal: the fit's row-major site table, as the
// uncertainty routines read it.  (Until the fit object lands, this is the
// one definition of SiteStore; it then moves to the engine's header.)
#ifndef SPATSA_UNCERTAINTY_SITE_STORE_H
#define SPATSA_UNCERTAINTY_SITE_STORE_H

namespace spatsa {

// Row i (0-based) at rows + i * ncol: x, z, y, then the p - 1 covariates;
// p = ncol - 2 coefficients, the intercept first.
struct SiteStore {
  const double* rows;
  int n;
  int ncol;
  int p;
};

}  // namespace spatsa

#endif  // SPATSA_UNCERTAINTY_SITE_STORE_H
