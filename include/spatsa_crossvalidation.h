/*
 * spatsa_crossvalidation.h -- cross-validation of a covariance model of
 * spatsa_covariance.h with its parameters held fixed: every observed site
 * is predicted by kriging from the sites outside its fold (leave-one-out
 * when every site is its own fold), as spatsa_predict_model predicts a
 * new site.
 *
 * Model and kriging as in spatsa_prediction.h: the trend coefficients beta
 * are plugged in, and the variances leave out the uncertainty of beta and
 * of the covariance parameters.  Refitting the parameters in every fold is the host's
 * business (it fits, then calls this entry or spatsa_predict per fold).
 */
#ifndef SPATSA_CROSSVALIDATION_H
#define SPATSA_CROSSVALIDATION_H

#include "spatsa_covariance.h"
#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/* Results of spatsa_predict_left_out (the values of spatsa_prediction.h). */
#define SPATSA_LEFT_OUT_OK 0
#define SPATSA_LEFT_OUT_INVALID (-1)
#define SPATSA_LEFT_OUT_HEAP_REFUSED (-2)

/*
 * spatsa_predict_left_out -- each observed site kriged from the k nearest
 * observed sites outside its fold.
 *
 * For observed site i, N(i) is the set of the k observed sites nearest to
 * s_i (in the model's distance, as spatsa_predict_model searches) among
 * those j with fold[j] != fold[i] (all of them when there are at most k);
 * then, with C and c0 formed over N(i) as in spatsa_predict_model,
 *
 *   mean[i]            = x_i' beta + c0' C^-1 (y_N - X_N beta)
 *   signal_variance[i] = sigma2 - c0' C^-1 c0 (at least 0)
 *   variance[i]        = signal_variance[i] + tau2 / w_i (w_i = 1 without
 *                        weights)
 *
 * so y_i - mean[i] is the cross-validation residual of site i and
 * variance[i] its variance under the model.  A site at the same place as
 * a site of another fold is predicted from it like any other.
 *
 * Arguments (the host owns every buffer; p = ncol - 2):
 *   data, ncol, n, weights, beta, model
 *             in   the observed table, the optional weights of its
 *                  nuggets (null: none), the trend coefficients and the
 *                  covariance model, with the layout and limits of
 *                  spatsa_predict_model (every value finite).
 *   fold      in   int[n], the fold of each site (any integers; sites with
 *                  equal values share a fold), or null: every site its own
 *                  fold (leave-one-out).
 *   k         in   sites each prediction uses, >= 1.  Each site costs a
 *                  k x k factorisation, and the search for the k nearest
 *                  outside the fold widens (doubling) until it has them:
 *                  cheap when the folds are scattered at random, up to a
 *                  fold's size more when a fold is one spatial block.
 *   threads   in   threads, >= 1 (at most SPATSA_PREDICT_MAX_THREADS, one
 *                  per 128 sites); the same results bit for bit for any
 *                  count.
 *   mean, variance, signal_variance
 *             out  double[n] each, the results above, in the table's order.
 *
 * Result.
 *   SPATSA_LEFT_OUT_OK: every output is written.  A site with no site
 *     outside its fold (a single fold), or whose N(i) has a singular
 *     covariance (duplicated sites with tau2 = 0), gets NaN in its three
 *     outputs.
 *   SPATSA_LEFT_OUT_INVALID: arguments outside the limits above; nothing
 *     written.
 *   SPATSA_LEFT_OUT_HEAP_REFUSED: storage refused (3 n doubles, the tree,
 *     2 n ordered sites while sorting, and per thread about k^2 doubles
 *     plus the widest search); everything taken is released and the
 *     outputs' contents are unspecified.
 *
 * The call keeps no state.
 */
SPATSA_API int spatsa_predict_left_out(const double *data, int ncol, int n,
                                       const double *weights, const double *beta,
                                       const spatsa_covariance_model *model,
                                       const int *fold, int k, int threads,
                                       double *mean, double *variance,
                                       double *signal_variance) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_CROSSVALIDATION_H */
