\name{vcov.spatsa_fit}
\alias{vcov.spatsa_fit}
\alias{confint.spatsa_fit}
\alias{logLik.spatsa_fit}
\alias{AIC.spatsa_fit}
\alias{BIC.spatsa_fit}
\title{Standard Errors, Confidence Intervals and Log-Likelihood of a Spatial Fit}
\description{
  The variance of the estimates of a fit made by \code{\link{spatsa_fit}},
  Wald confidence intervals from it, and the Gaussian log-likelihood at the
  estimate (so that \code{AIC} and \code{BIC} work).
}
\usage{
\method{vcov}{spatsa_fit}(object, type = default_estimate_type(object),
     subsamples = 100, pairs = default_pairs(object$n), ...)
\method{confint}{spatsa_fit}(object, parm, level = 0.95,
        type = default_estimate_type(object), ...)
\method{logLik}{spatsa_fit}(object, type = default_estimate_type(object),
       approximation = c("auto", "exact", "vecchia"), neighbours = 30, ...)
\method{AIC}{spatsa_fit}(object, ..., k = 2)
\method{BIC}{spatsa_fit}(object, ...)
}
\arguments{
  \item{object}{a fit of class \code{"spatsa_fit"}.}
  \item{type}{which estimate: \code{"polish"} (the default of a polished
    fit: the inverse expected information of the likelihood it maximised,
    the trend's covariance from the GLS, the covariance parameters on the
    log scale and the angle in degrees, a fixed parameter left out; its
    \code{logLik} is that likelihood at the estimate, and
    \code{approximation} and \code{neighbours} are not taken), or the
    engine's sandwich: \code{"engine"} or \code{"average"} (the average
    over the last half of the run), \code{"last"} (the last iterate, the
    estimate of a fit on the design's single chain).}
  \item{subsamples}{\eqn{K_H}: random subsamples over which the mean
    subsample information \eqn{H} and the variance \eqn{V} of the
    subsample score are averaged.}
  \item{pairs}{\eqn{K_J}: independent pairs of subsamples over which the
    cross-covariance \eqn{J} of their scores is averaged; by default
    \code{n / 5}, at least 200 and at most 2000 (so that the slopes'
    standard errors vary by less than 5 \% between evaluations with other
    subsamples, measured at 1000 and 4000 sites).}
  \item{parm}{the parameters, by name (the coefficients' names,
    \code{"phi"}, \code{"sigma2"}, \code{"tau2"}) or number; all by
    default.}
  \item{level}{the confidence level.}
  \item{approximation}{\code{"exact"}: the Gaussian log-likelihood of all
    sites (\eqn{O(n^3)} time, \eqn{n^2} doubles; at most 20000 sites);
    \code{"vecchia"}: Vecchia's approximation, each site conditioned on its
    \code{neighbours} nearest sites earlier in a random order (found with
    nanoflann's k-d tree); \code{"auto"}: exact up to 5000 sites, Vecchia
    above.}
  \item{neighbours}{the size of the Vecchia conditioning sets.}
  \item{k}{the penalty per parameter of \code{AIC}.}
  \item{\dots}{for \code{confint}, passed on to \code{vcov}
    (\code{subsamples}, \code{pairs}); for \code{AIC} and \code{BIC},
    further fits to compare, which must be of the same sites with the same
    likelihood approximation (else an error says which differs);
    otherwise nothing: an argument given here is an error that names it.}
}
\details{
  The estimate of the stochastic approximation is not the maximum
  likelihood estimate, so the inverse Fisher information of the full
  likelihood does not measure its spread (on simulated fields it covered
  the nugget at 74 \% for a nominal 95 \%).  The estimate solves
  \eqn{E_S[U_S(\theta)] = 0}, the mean over random subsamples \eqn{S} of
  the subsample score, and its variance is the Godambe sandwich
  \eqn{H^{-1} J H^{-1}}{H^-1 J H^-1}: \eqn{H} the mean subsample
  information, \eqn{J} the mean cross-covariance under the model of the
  scores of two independent subsamples.  Both are Monte Carlo averages over
  subsamples drawn as the fit draws them, at \eqn{O(m^3)} each whatever
  the number of sites.  To it is added the Monte Carlo variance of the
  finite run: from the spread of the chains' estimates when a fit has at
  least four chains, otherwise from the stochastic approximation
  linearised about the estimate, started from its random start region and
  run through the fit's own gains.  Everything is computed in the fit's
  standardised units and mapped to the data's units by the Jacobian of the
  standardisation; the results are kept in the fit, so later calls are
  free.  The results are the same for any number of threads.  They are
  computed in pieces of about a quarter of a second: Ctrl-C (or a time
  limit set with \code{setTimeLimit}) stops them between two pieces,
  keeping nothing, and a progress bar (subsamples and pairs done) appears
  in an interactive session or a terminal once they take more than a
  couple of seconds.

  \code{vcov} is on the scale of the coefficients for the trend and on the
  log scale for the covariance parameters (rows \code{log(phi)},
  \code{log(sigma2)}, \code{log(tau2)}).  \code{confint} forms the
  intervals for \code{phi}, \code{sigma2} and \code{tau2} on the log scale
  and maps them back, so they are positive and asymmetric.
  \code{summary} shows the coefficients with standard errors, \eqn{z}
  values and \eqn{p}-values, the covariance parameters with 95 \%
  intervals, and the share of each variance that comes from the finite run
  (a large share says a longer run would tighten the estimate).

  \code{logLik} is on the data's units.  Models compared by
  \code{AIC} or \code{BIC} must use the same approximation, and for
  Vecchia's the same number of neighbours: the attribute
  \code{"approximation"} names it.
}
\value{
  \code{vcov}: a symmetric matrix of \eqn{p + 3} rows and columns.
  \code{confint}: a matrix with a row per parameter and columns for the
  lower and upper limits, labelled in per cent.
  \code{logLik}: an object of class \code{"logLik"} with attributes
  \code{df} (\eqn{p + 3}), \code{nobs} and \code{approximation}.
  Fits too small for the method (subsamples of fewer than \eqn{p + 3}
  sites, or fewer than \eqn{2(p + 3)} sites) give an error.
}
\seealso{\code{\link{spatsa_fit}}, \code{\link{coef.spatsa_fit}}}
\examples{
set.seed(2)
n <- 200
xy <- cbind(runif(n, 0, 50), runif(n, 0, 50))
field <- drop(crossprod(chol(exp(-as.matrix(dist(xy)) / 8)), rnorm(n)))
z <- 1 + field + rnorm(n, sd = 0.5)
fit <- spatsa_fit(coords = xy, y = z, m = 60, t0 = 50, niter = 600, seed = 7)
vcov(fit)
confint(fit)
confint(fit, "tau2", level = 0.9)
logLik(fit)
AIC(fit)
}
\keyword{models}
