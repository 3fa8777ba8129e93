\name{coef.spatsa_fit}
\alias{coef.spatsa_fit}
\alias{fitted.spatsa_fit}
\alias{residuals.spatsa_fit}
\alias{nobs.spatsa_fit}
\alias{print.spatsa_fit}
\alias{summary.spatsa_fit}
\alias{print.summary.spatsa_fit}
\alias{plot.spatsa_fit}
\title{Methods for Spatial Fits}
\description{
  Extract the estimates, the trend and its residuals from a fit made by
  \code{\link{spatsa_fit}}, print or summarise it, and plot the path of
  its estimates over the iterations.
}
\usage{
\method{coef}{spatsa_fit}(object, covariance = FALSE,
     type = c("last", "average"), ...)
\method{fitted}{spatsa_fit}(object, ...)
\method{residuals}{spatsa_fit}(object, ...)
\method{nobs}{spatsa_fit}(object, ...)
\method{print}{spatsa_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{spatsa_fit}(object, ...)
\method{print}{summary.spatsa_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{spatsa_fit}(x, which = NULL, ...)
}
\arguments{
  \item{object, x}{a fit of class \code{"spatsa_fit"} (for
    \code{print.summary.spatsa_fit}, its summary).}
  \item{covariance}{if \code{TRUE}, append the covariance parameters
    \code{phi}, \code{sigma2} and \code{tau2} to the trend coefficients.}
  \item{type}{\code{"last"} (the default): the estimates of the last
    iterate, which are the fit's estimates; \code{"average"}: the average
    of the iterates over the last half of the run.}
  \item{which}{for \code{plot}: the parameters to draw, by name (such as
    \code{"phi"} or a coefficient's name) or by number; all by default.}
  \item{digits}{significant digits to print.}
  \item{\dots}{for \code{plot}, passed to \code{\link{plot.default}}
    for each panel; otherwise not used.}
}
\value{
  \code{coef}: the trend coefficients, the intercept first, named after the
  model's terms (with \code{covariance = TRUE} followed by \code{phi},
  \code{sigma2} and \code{tau2}).
  \code{fitted}: the trend \eqn{X\hat\beta}{X beta} at each site.
  \code{residuals}: the response minus the trend; the spatial process and
  the nugget are both part of it.
  \code{nobs}: the number of sites.
  \code{summary}: an object of class \code{"summary.spatsa_fit"} with the
  call, the coefficients, the covariance parameters, the residuals, the
  number of sites, the settings \code{m}, \code{t0}, \code{niter} and
  \code{standardize}, the seed, the restarts and the iterations at which
  they happened, the elapsed time in seconds, and \code{estimates}: a
  matrix with the estimates of the last iterate (column \code{last}) beside
  the average of the iterates over the last half of the run (column
  \code{average}, covering the iterations in \code{averaged_iterations});
  its print method shows them, clearly labelled.  The last iterate remains
  the estimate.
  \code{plot}: draws, one panel each, the path of the coefficients (linear
  scale) and of \code{phi}, \code{sigma2} and \code{tau2} (log scale)
  against the iteration, with a dashed line at \code{t0} (where the gain
  starts to fall), a line at every restart and the average of the last
  half over the iterations it covers; returns \code{x} invisibly.  The fit
  must have been made with \code{trace = TRUE}.
}
\seealso{\code{\link{spatsa_fit}}}
\examples{
set.seed(2)
n <- 200
xy <- cbind(runif(n, 0, 50), runif(n, 0, 50))
field <- drop(crossprod(chol(exp(-as.matrix(dist(xy)) / 8)), rnorm(n)))
z <- 1 + field + rnorm(n, sd = 0.5)
fit <- spatsa_fit(coords = xy, y = z, m = 60, t0 = 50, niter = 600, seed = 7)
coef(fit)
coef(fit, covariance = TRUE)
coef(fit, covariance = TRUE, type = "average")
summary(fit)
plot(fit)
plot(fit, which = c("phi", "tau2"))
plot(fitted(fit), residuals(fit))
nobs(fit)
}
\keyword{models}
