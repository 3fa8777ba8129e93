\name{spatsa_variogram}
\alias{spatsa_variogram}
\alias{print.spatsa_variogram}
\alias{plot.spatsa_variogram}
\title{Empirical Semivariogram of a Fit's Trend Residuals}
\description{
  Bins the site pairs of a fit by distance and returns, for each bin, the
  number of pairs and the semivariance of the trend residuals: half the
  mean squared difference \eqn{\frac12 (r_i - r_j)^2}{(r_i - r_j)^2 / 2}
  of the residuals \eqn{r = y - X\hat\beta}{r = y - X beta}.  Its plot
  draws the fitted exponential model beside it.  (Named so as not to
  clash with \code{variogram} of \pkg{gstat} or \pkg{nlme}.)
}
\usage{
spatsa_variogram(fit, bins = 15, cutoff = NULL, max_pairs = 2e6)
\method{print}{spatsa_variogram}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{spatsa_variogram}(x, model = TRUE, ...)
}
\arguments{
  \item{fit}{a fit made by \code{\link{spatsa_fit}}.}
  \item{bins}{the number of bins, of equal width from 0 to \code{cutoff}.}
  \item{cutoff}{the largest distance, in the units of the coordinates; by
    default half the diagonal of the sites' bounding box.}
  \item{max_pairs}{the most site pairs used.  With more pairs than this
    (\eqn{n(n-1)/2 >} \code{max_pairs}, about 2000 sites by default),
    \code{max_pairs} pairs are drawn at random, with replacement, each pair
    of distinct sites equally likely, so that the cost stays bounded
    whatever the number of sites; the draw uses R's generator
    (\code{set.seed} repeats it) and the result says so.}
  \item{x}{a \code{"spatsa_variogram"}.}
  \item{model}{if \code{TRUE}, draw the fitted model with its nugget, sill,
    range and effective range.}
  \item{digits}{significant digits to print.}
  \item{\dots}{for \code{plot}, graphical arguments passed to
    \code{\link{plot.default}} (such as \code{xlab}, \code{main} or
    \code{ylim}); for \code{print}, nothing: an argument given here is
    an error that names it.}
}
\value{
  \code{spatsa_variogram}: a data frame of class \code{"spatsa_variogram"}
  with one row per bin and the columns \code{lower} and \code{upper} (the
  bin's limits), \code{distance} (the mean distance of its pairs),
  \code{pairs} (their number) and \code{gamma} (the semivariance;
  \code{NA} for an empty bin).  Its attributes: \code{cutoff};
  \code{sites}; \code{pairs_total}, the number of site pairs;
  \code{pairs_used}, the number of pairs formed (all or the sample, those
  beyond the cutoff included); \code{sampled}, \code{TRUE} when the pairs
  were drawn at random; and \code{model}, the fit's range \code{phi},
  partial sill \code{sigma2} and nugget \code{tau2}; \code{units}, the
  unit of distance where the fit knows it (the linear unit of the CRS of
  an \code{sf} object's sites, such as \code{"m"}), else \code{NULL}.

  \code{plot}: the semivariances against the mean distance of each bin,
  the fitted model \eqn{\gamma(d) = \tau^2 + \sigma^2 (1 -
  \exp(-d/\phi))}{gamma(d) = tau2 + sigma2 (1 - exp(-d / phi))} from the
  nugget at distance 0, the sill \code{sigma2 + tau2} as a dotted line,
  the range \code{phi} and the effective range \code{3 * phi} (where the
  correlation has fallen to about 5\%) as labelled dashed lines; the
  effective range is drawn when it lies within twice the cutoff and
  named in the margin otherwise.  The labels of the two ranges stand on
  the side of their lines where they fit inside the plot; the number of
  pairs of each bin is printed above its point, and the distance axis
  names its unit when it is known.  Returns \code{x} invisibly.
}
\details{
  The residuals are those of the fitted trend, so the empirical
  semivariogram includes the (small) bias of using estimated
  coefficients; bins near the cutoff rest on fewer, more extreme pairs.
  The model drawn is the fit's, not a fit to these bins.
}
\seealso{\code{\link{spatsa_fit}}, \code{\link{plot.spatsa_fit}}}
\examples{
sites <- read.csv(system.file("extdata", "sites.csv", package = "spatsa"))
fit <- spatsa_fit(y ~ elevation + slope, data = sites,
                  coords = c("easting", "northing"), seed = 1, niter = 2000)
v <- spatsa_variogram(fit, bins = 12)
v
plot(v, xlab = "distance (m)")
## the same, from the fit
plot(fit, which = "variogram")
}
\keyword{spatial}
