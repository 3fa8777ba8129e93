\name{spatsa-package}
\alias{spatsa-package}
\alias{spatsa}
\docType{package}
\title{Spatial Regression on Large Geostatistical Data by Stochastic Approximation}
\description{
  \pkg{spatsa} fits the spatial linear model of geostatistics,
  \deqn{y(s) = x(s)^\top \beta + w(s) + e(s),}{y(s) = x(s)' beta + w(s) + e(s),}
  to sites \eqn{s} with planar coordinates: a linear trend in the
  covariates, a zero-mean Gaussian process \eqn{w} with exponential
  covariance \eqn{\sigma^2 \exp(-d/\phi)}{sigma2 * exp(-d / phi)} and a
  nugget \eqn{e} of variance \eqn{\tau^2}{tau2}.  In a geostatistician's
  words:
  \describe{
    \item{range \code{phi}}{the distance scale of the correlation
      \eqn{\exp(-d/\phi)}{exp(-d / phi)}, in the units of the coordinates;}
    \item{effective range \code{3 * phi}}{the distance at which the
      correlation has fallen to \eqn{e^{-3}}{exp(-3)}, about 5\%, and the
      semivariogram has reached 95\% of its sill;}
    \item{partial sill \code{sigma2}}{the variance of the spatial process
      \eqn{w};}
    \item{nugget \code{tau2}}{the variance of the independent part
      \eqn{e} (measurement error and variation at scales below the
      closest sites): the semivariogram's value just above distance 0;}
    \item{sill \code{sigma2 + tau2}}{the variance of the response around
      the trend, which the semivariogram approaches at large distances
      (\code{sigma(fit)} is its square root).}
  }
  The semivariogram of the model is
  \eqn{\gamma(d) = \tau^2 + \sigma^2 (1 - \exp(-d/\phi))}{gamma(d) = tau2 + sigma2 * (1 - exp(-d / phi))}
  for \eqn{d > 0}.  The fit does not evaluate the likelihood of all \eqn{n}
  sites, whose cost grows as \eqn{n^3}: each iteration works on a random
  subsample of \code{m} sites, so an iteration costs the same for a
  thousand sites or ten million.  How that works is told in
  \code{\link{spatsa_fit}}, section \dQuote{Details: how the fit works}.
}
\section{The workflow}{
  \enumerate{
    \item \strong{Fit}: \code{fit <- spatsa_fit(y ~ x1 + soil, data =
      sites, coords = c("easting", "northing"))}, or, for an \code{sf}
      object with POINT geometry in a projected CRS, \code{spatsa_fit(y ~
      x1 + soil, data = sites_sf)}.  Factors, logical and character
      covariates, \code{subset} and \code{na.action} work as in
      \code{\link{lm}}.  \code{print(fit)} and \code{summary(fit)} report
      the trend coefficients, the range, partial sill and nugget, the
      effective range and the sill.
    \item \strong{Check the path}: \code{plot(fit)} draws the path of every
      estimate over the iterations, one line a chain.  Paths that still
      drift at the end, chains that disagree or a restart late in the run
      call for a larger \code{niter} or another \code{seed};
      \code{summary(fit)} gives the Monte Carlo standard error of the
      estimate and the split R-hat of the chains.
    \item \strong{Variogram}: \code{plot(fit, which = "variogram")} draws
      the empirical semivariogram of the trend residuals with the fitted
      exponential model, the range and the effective range marked
      (\code{\link{spatsa_variogram}} returns the bins).
    \item \strong{Predict}: \code{predict(fit, newdata)} kriges at new
      sites given in the same form as the fit's data (a data frame with the
      coordinate columns and the covariates, or an \code{sf} object in the
      fit's CRS), with the fit's factor levels: the prediction of a new
      observation or of the noise-free signal, its standard error and
      intervals (\code{\link{predict.spatsa_fit}}).
  }
  \code{tidy()}, \code{glance()} and \code{augment()} give the estimates,
  the fit's summary figures and the sites with their trend and residuals
  as data frames, when the \pkg{generics} (or \pkg{broom}) package is
  installed.  The vignette \code{vignette("getting-started", package =
  "spatsa")} walks the bundled example sites through these steps.
}
\seealso{
  \code{\link{spatsa_fit}}, \code{\link{spatsa_variogram}},
  \code{\link{coef.spatsa_fit}} for the methods,
  \code{\link{predict.spatsa_fit}},
  \code{\link{tidy.spatsa_fit}}.
}
\examples{
sites <- read.csv(system.file("extdata", "sites.csv", package = "spatsa"))
fit <- spatsa_fit(y ~ elevation + slope, data = sites,
                  coords = c("easting", "northing"), seed = 1,
                  niter = 2000)
fit
plot(fit)
plot(fit, which = "variogram")
}
\keyword{package}
\keyword{spatial}
