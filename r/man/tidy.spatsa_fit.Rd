\name{tidy.spatsa_fit}
\alias{tidy.spatsa_fit}
\alias{glance.spatsa_fit}
\alias{augment.spatsa_fit}
\title{Tidy Summaries of a Spatial Fit}
\description{
  Methods for the \code{tidy}, \code{glance} and \code{augment} generics of
  the \pkg{generics} package (re-exported by \pkg{broom}): the estimates
  one row per parameter, the fit one row, the sites with their trend and
  residuals.  They are registered when \pkg{generics} is loaded; the
  package is suggested, not required.  \code{augment} with
  \code{newdata} predicts at new sites.
}
\usage{
\method{tidy}{spatsa_fit}(x, conf.int = FALSE, conf.level = 0.95,
     effects = c("trend", "covariance"), ...)
\method{glance}{spatsa_fit}(x, ...)
\method{augment}{spatsa_fit}(x, data = NULL, newdata = NULL, se_fit = FALSE, ...)
}
\arguments{
  \item{x}{a fit made by \code{\link{spatsa_fit}}.}
  \item{data}{\code{NULL}, or the data the fit was made from: a data frame
    or an \code{sf} object with one row per site fitted, or with every row
    of the data given to \code{spatsa_fit} (rows left out by
    \code{subset} or \code{na.action} then get \code{NA}).}
  \item{conf.int}{if \code{TRUE}, add the columns \code{conf.low} and
    \code{conf.high}: the intervals of \code{\link{confint.spatsa_fit}}.}
  \item{conf.level}{their level.}
  \item{effects}{the rows: \code{"trend"} (the coefficients),
    \code{"covariance"} (\code{phi}, \code{sigma2}, \code{tau2}) or
    both.}
  \item{newdata}{new sites, as \code{\link{predict.spatsa_fit}} takes
    them (a data frame with the coordinate columns and the formula's
    variables, or an \code{sf} object): returned with the prediction of a
    new observation at each site as \code{.fitted}.}
  \item{se_fit}{with \code{newdata}: add its standard error as
    \code{.se.fit}.}
  \item{\dots}{nothing: an argument given here is an error that names
    it.}
}
\value{
  \code{tidy}: a data frame with one row per parameter and the columns
  \code{term} (the coefficients' names, then \code{phi}, \code{sigma2},
  \code{tau2}), \code{component} (\code{"trend"} or
  \code{"covariance"}), \code{estimate} (the fit's estimate,
  \code{coef(x, covariance = TRUE)}), \code{std.error} (from
  \code{\link{vcov.spatsa_fit}}; for the covariance parameters, whose
  variances are on the log scale, the estimate times the standard error
  of its log), \code{statistic} and \code{p.value} (the Wald test of a
  zero coefficient, as in \code{coef(summary(x))}; \code{NA} for the
  covariance parameters, whose zero lies on the boundary), with
  \code{conf.int} \code{conf.low} and \code{conf.high}, and, for a fit of several chains
  (\code{method = "engine"}), \code{mc.se} (the Monte Carlo standard error
  of the estimate, from the spread of the chains) and \code{rhat} (their
  split R-hat), or, for the single chain of \code{method = "design"},
  \code{average} (the average of its iterates over the last half of the
  run, beside its last iterate, the estimate).

  \code{glance}: a data frame of one row: \code{nobs},
  \code{df.residual}, \code{sigma} (the square root of the sill),
  \code{logLik}, \code{AIC} and \code{BIC} (of
  \code{\link{logLik.spatsa_fit}}), \code{likelihood} (its
  approximation: fits compared by AIC must share it),
  \code{effective.range} (\code{3 * phi}), \code{sill}
  (\code{sigma2 + tau2}), the settings \code{m}, \code{t0}, \code{niter},
  the number of \code{restarts}, the \code{seed} and the \code{elapsed}
  time in seconds.

  \code{augment}: \code{data} (of the same class, so an \code{sf} object
  stays one) with the columns \code{.fitted} (the trend) and
  \code{.resid} (the response minus the trend) added; without
  \code{data}, a data frame of the coordinates, the response,
  \code{.fitted} and \code{.resid} of the sites fitted.  With
  \code{newdata}: \code{newdata} with \code{.fitted}, the prediction at
  each new site (\code{predict(x, newdata)}), and with \code{se_fit}
  \code{.se.fit}.
}
\seealso{\code{\link{coef.spatsa_fit}}}
\examples{
if (requireNamespace("generics", quietly = TRUE)) {
  sites <- read.csv(system.file("extdata", "sites.csv", package = "spatsa"))
  fit <- spatsa_fit(y ~ elevation + slope, data = sites,
                    coords = c("easting", "northing"), seed = 1,
                    niter = 1000)
  generics::tidy(fit, conf.int = TRUE)
  generics::glance(fit)
  head(generics::augment(fit, data = sites))
  generics::augment(fit, newdata = data.frame(easting = 450000,
                    northing = 5115000, elevation = 400, slope = 10))
}
}
\keyword{models}
