\name{coef.spatsa_fit}
\alias{coef.spatsa_fit}
\alias{fitted.spatsa_fit}
\alias{residuals.spatsa_fit}
\alias{nobs.spatsa_fit}
\alias{print.spatsa_fit}
\alias{summary.spatsa_fit}
\alias{print.summary.spatsa_fit}
\title{Methods for Spatial Fits}
\description{
  Extract the estimates, the trend and its residuals from a fit made by
  \code{\link{spatsa_fit}}, and print or summarise it.
}
\usage{
\method{coef}{spatsa_fit}(object, covariance = FALSE, ...)
\method{fitted}{spatsa_fit}(object, ...)
\method{residuals}{spatsa_fit}(object, ...)
\method{nobs}{spatsa_fit}(object, ...)
\method{print}{spatsa_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{spatsa_fit}(object, ...)
\method{print}{summary.spatsa_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{object, x}{a fit of class \code{"spatsa_fit"} (for
    \code{print.summary.spatsa_fit}, its summary).}
  \item{covariance}{if \code{TRUE}, append the covariance parameters
    \code{phi}, \code{sigma2} and \code{tau2} to the trend coefficients.}
  \item{digits}{significant digits to print.}
  \item{\dots}{not used.}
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
  \code{standardize}, and the elapsed time in seconds; its print method
  shows them.
}
\seealso{\code{\link{spatsa_fit}}}
\examples{
set.seed(2)
n <- 200
xy <- cbind(runif(n, 0, 50), runif(n, 0, 50))
field <- drop(crossprod(chol(exp(-as.matrix(dist(xy)) / 8)), rnorm(n)))
z <- 1 + field + rnorm(n, sd = 0.5)
fit <- spatsa_fit(coords = xy, y = z, m = 60, t0 = 50, niter = 600)
coef(fit)
coef(fit, covariance = TRUE)
summary(fit)
plot(fitted(fit), residuals(fit))
nobs(fit)
}
\keyword{models}
