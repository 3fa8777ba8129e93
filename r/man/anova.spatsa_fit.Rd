\name{anova.spatsa_fit}
\alias{anova.spatsa_fit}
\title{Likelihood-Ratio Tests of Nested Spatial Fits}
\description{
  Compares fits made by \code{\link{spatsa_fit}} whose trends are nested:
  a table of their log-likelihoods, AIC and BIC, and the likelihood-ratio
  test of each against the one before it.
}
\usage{
\method{anova}{spatsa_fit}(object, ...)
}
\arguments{
  \item{object}{a fit of class \code{"spatsa_fit"}.}
  \item{\dots}{further fits, given without names; they are sorted by
    their number of parameters.  Anything else is an error.}
}
\details{
  Every figure comes from \code{\link{logLik.spatsa_fit}}: the Gaussian
  log-likelihood of all sites at each fit's estimate, with its \code{df}.
  Fits are compared only when their log-likelihoods are of one kind
  (attribute \code{"approximation"}: exact for both, or the same Vecchia
  approximation), were made from the same sites, response and offset, with
  the same covariance model, and each trend lies in the span of the
  next: otherwise \code{anova} is an error that says which condition fails
  (compare covariance models by \code{AIC}).  The statistic is twice the
  difference of the log-likelihoods, referred to the chi-squared
  distribution with the difference of the parameters as its degrees of
  freedom; it holds for estimates that maximise the likelihood, which the
  stochastic approximation's are close to.
}
\value{
  An object of class \code{c("anova", "data.frame")}, one row per fit:
  \code{Df} (its parameters), \code{logLik}, \code{AIC}, \code{BIC},
  \code{Chisq} (the likelihood-ratio statistic against the row above),
  \code{Chi Df} and \code{Pr(>Chisq)}.
}
\seealso{\code{\link{logLik.spatsa_fit}}, \code{\link{coef.spatsa_fit}}
  (\code{coef(summary(fit))} for the Wald tests of one fit)}
\examples{
sites <- read.csv(system.file("extdata", "sites.csv", package = "spatsa"))
fit0 <- spatsa_fit(y ~ elevation, data = sites,
                   coords = c("easting", "northing"), seed = 1, niter = 1000)
fit <- spatsa_fit(y ~ elevation + slope, data = sites,
                  coords = c("easting", "northing"), seed = 1, niter = 1000)
anova(fit0, fit)
}
\keyword{models}
