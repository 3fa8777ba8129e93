// literal_estimation.h -- the estimation's attempt as first written, kept
// as the oracle of the fast one: the subsample score with the literal
// inverse (literal_linalg.h), and KVTc end to end with the pool sampling
// (literal_sampling.h) and that score.  The module's KVTc must give the
// same results bit for bit from the same clock and source.  Not part of
// the module.
#ifndef SPATSA_TESTS_SUPPORT_LITERAL_ESTIMATION_H
#define SPATSA_TESTS_SUPPORT_LITERAL_ESTIMATION_H

#include "estimation/estimation_internal.h"

namespace spatsa_literal {

// The working score U[1..p+3] of work.sample at theta, every sum in the
// order written out for it: the pair loop, the column-by-column inverse, the
// residuals, alpha, g, the four double sums over the full matrices (the
// traces reading dR[b][a] and R[b][a]) and the nugget sums.  Uses D, R, C,
// Cinv, dR, X, e, alpha and g of work.  Always returns true.
bool literal_subsample_score(const spatsa::EstimationWorkspace& work, const spatsa::ParameterVector& theta,
                             double* U);

// One attempt as the driver makes it, with the pool sampling and the
// literal score.
spatsa::AttemptVerdict literal_attempt(const spatsa::EstimationWorkspace& work, spatsa::ParameterVector& theta,
                                       const spatsa::GainAndBound& schedule, int c);

// The driver with the pool sampling and the literal score (the gain
// schedule, the tests and the random starts are the module's own).
spatsa::DriverOutcome literal_stochastic_approximation(const spatsa::EstimationWorkspace& work, int t0, int niter,
                                                       spatsa::ParameterVector& theta);

// KVTc with literal_stochastic_approximation; same arguments and results.
void literal_KVTc(double* data, int* ncol, int* n, int* m, int* t0, int* niter, int* burnin, double* beta,
                  double* phi, double* sigma2, double* tau2);

}  // namespace spatsa_literal

#endif  // SPATSA_TESTS_SUPPORT_LITERAL_ESTIMATION_H
