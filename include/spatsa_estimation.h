/*
 * spatsa_estimation.h -- the spatial estimation entry.
 *
 * KVTc fits y = X beta + w + e, with w a zero-mean Gaussian process of
 * exponential covariance sigma2 * exp(-d / phi) and e a nugget of variance
 * tau2, by Robbins-Monro stochastic approximation on random subsamples of
 * sites.  Every argument is passed by address, as R's .C interface passes
 * them.
 */
#ifndef SPATSA_ESTIMATION_H
#define SPATSA_ESTIMATION_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

SPATSA_API void KVTc(double *data, int *ncol, int *n, int *m, int *t0,
                     int *niter, int *burnin, double *beta, double *phi,
                     double *sigma2, double *tau2) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_ESTIMATION_H */
