\name{coef.spatsa_fit}
\alias{coef.spatsa_fit}
\alias{fitted.spatsa_fit}
\alias{residuals.spatsa_fit}
\alias{nobs.spatsa_fit}
\alias{sigma.spatsa_fit}
\alias{df.residual.spatsa_fit}
\alias{deviance.spatsa_fit}
\alias{model.matrix.spatsa_fit}
\alias{formula.spatsa_fit}
\alias{update.spatsa_fit}
\alias{print.spatsa_fit}
\alias{summary.spatsa_fit}
\alias{print.summary.spatsa_fit}
\alias{coef.summary.spatsa_fit}
\alias{plot.spatsa_fit}
\title{Methods for Spatial Fits}
\description{
  Extract the estimates, the trend, its residuals and its design from a
  fit made by \code{\link{spatsa_fit}}, print or summarise it, and plot the
  path of its estimates over the iterations or the semivariogram of its
  trend residuals.
}
\usage{
\method{coef}{spatsa_fit}(object, covariance = FALSE, type = NULL, ...)
\method{fitted}{spatsa_fit}(object, ...)
\method{residuals}{spatsa_fit}(object, type = c("response", "pearson", "normalized"), ...)
\method{nobs}{spatsa_fit}(object, ...)
\method{sigma}{spatsa_fit}(object, ...)
\method{df.residual}{spatsa_fit}(object, ...)
\method{deviance}{spatsa_fit}(object, ...)
\method{model.matrix}{spatsa_fit}(object, ...)
\method{formula}{spatsa_fit}(x, ...)
\method{update}{spatsa_fit}(object, formula., ..., evaluate = TRUE)
\method{print}{spatsa_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{spatsa_fit}(object, ...)
\method{print}{summary.spatsa_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{summary.spatsa_fit}(object, ...)
\method{plot}{spatsa_fit}(x, which = c("trace", "variogram"),
     parameters = NULL, ...)
}
\arguments{
  \item{object, x}{a fit of class \code{"spatsa_fit"} (for
    \code{print.summary.spatsa_fit}, its summary).}
  \item{covariance}{if \code{TRUE}, append the range \code{phi}, the
    partial sill \code{sigma2} and the nugget \code{tau2} to the trend
    coefficients (for a polished fit every covariance parameter its model
    has: also \code{smoothness}, \code{angle}, \code{ratio}).}
  \item{type}{for \code{coef}: \code{NULL} (the default), the fit's own
    estimates: for a polished fit the polish's (\code{"polish"}), for
    \code{method = "engine"} without the polish the chains' average
    (\code{"average"}), for \code{method = "design"} the last iterate
    (\code{"last"}).  \code{"engine"}: the engine's estimate, polished or
    not (its exponential model's phi, sigma2 and tau2).  \code{"average"}: the average of the iterates over the
    last half of the run (for the engine, the mean over the chains of each
    chain's average); \code{"last"}: the last iterate (for the engine, the
    mean of the chains' last iterates); \code{"chains"}: a matrix with one
    row per chain, its average over the last half.  For \code{residuals}:
    \code{"response"} (the default), \code{"pearson"} or
    \code{"normalized"}; other types are an error.}
  \item{which}{for \code{plot}: \code{"trace"} (the default), the path of
    the estimates over the iterations, or \code{"variogram"}, the
    empirical semivariogram of the trend residuals with the fitted model.}
  \item{parameters}{for \code{plot(which = "trace")}: the parameters to
    draw, by name (such as \code{"phi"} or a coefficient's name) or by
    number; all by default.}
  \item{digits}{significant digits to print.}
  \item{formula.}{for \code{update}: changes to the formula, as for
    \code{\link{update.formula}}.}
  \item{evaluate}{for \code{update}: \code{TRUE} (the default) to fit
    again, \code{FALSE} to return the new call.}
  \item{\dots}{for \code{plot}, passed to \code{\link{plot.default}}
    for each panel of the trace, or to
    \code{\link[=spatsa_variogram]{plot.spatsa_variogram}} for the
    variogram; for \code{update}, the arguments of
    \code{\link{spatsa_fit}} to change (\code{name = NULL} drops one).
    The other methods take no further arguments: one given there is an
    error that names it.}
}
\value{
  \code{coef}: the trend coefficients, the intercept first, named after the
  model's terms (with \code{covariance = TRUE} followed by \code{phi},
  \code{sigma2} and \code{tau2}).

  \code{fitted}: the trend \eqn{X\hat\beta}{X beta} at each site, plus
  the offset of the formula (\code{offset()} terms: a part of the trend
  whose coefficient is fixed at 1; the model is fitted to the response
  minus the offset, and \code{predict} adds it at new sites).

  \code{residuals}: \code{"response"}, the response minus the fitted
  values (the spatial process and the nugget are both part of it);
  \code{"pearson"}, the same divided by \code{sigma(fit)};
  \code{"normalized"}, the response residuals \eqn{r} decorrelated with
  the fitted covariance \eqn{\Sigma}{Sigma}: \eqn{L^{-1} r}{L^-1 r} with
  \eqn{L} the lower Cholesky factor of \eqn{\Sigma}{Sigma} in the order
  of the sites, independent standard normal values under the fitted model
  (the normalised residuals of \code{nlme::gls}).  They are exact up to
  5000 sites (the limit of the exact \code{logLik}; for the exponential
  model one dense Cholesky factor, measured at 17 s and 430 MB for 5000
  sites with R's reference BLAS; for other models, weights or the sphere
  the polish's factor with every earlier site, in its maxmin-type order).
  Above 5000 sites they come from Vecchia's factor: each site, in that
  order, decorrelated from its 30 nearest earlier sites (a polished fit's
  own neighbours), with the trend by generalised least squares at the
  estimate; independent standard normal under the Vecchia model.
  With \code{na.action = na.exclude}, \code{fitted} and \code{residuals}
  are padded with \code{NA} to the rows of the data.

  \code{nobs}: the number of sites fitted.

  \code{sigma}: \eqn{\sqrt{\sigma^2 + \tau^2}}{sqrt(sigma2 + tau2)}, the
  square root of the sill: the marginal standard deviation of the response
  around the trend (the \code{sigma} of \code{nlme::gls}, whose correlation
  matrix holds the rest).

  \code{df.residual}: the number of sites minus the number of trend
  coefficients, as \code{gls} counts it.

  \code{deviance}: an error that points to \code{logLik}, \code{AIC},
  \code{BIC} and \code{\link{anova.spatsa_fit}}, which compare fits.

  \code{model.matrix}: the design of the trend, the intercept column first,
  with the \code{"assign"} and (for factors) \code{"contrasts"} attributes
  of \code{\link{model.matrix}}.

  \code{formula}: the model formula; an error for a fit of the matrix form.

  \code{update}: the fit made again from its call with the changes given,
  as \code{\link{update}} does for \code{lm}.  The call names what the
  user wrote; a value of more than 1 kB that stood in it itself (as
  \code{do.call(spatsa_fit, list(y ~ x, data = sites))} puts the data
  frame there) is kept as a placeholder name such as
  \code{`<data.frame 1500 x 5>`}, so that printing the fit stays short
  and the fit does not hold the data twice; \code{update} then asks for
  that argument again, as in \code{update(fit, data = sites)}.

  \code{print}: the call, the trend coefficients, the range, partial sill
  and nugget, the effective range \code{3 * phi} and the sill
  \code{sigma2 + tau2}, the number of sites (and of those dropped for a
  missing value); returns \code{x} invisibly.

  \code{summary}: an object of class \code{"summary.spatsa_fit"} with the
  call, the coefficient table \code{coefficients} (also
  \code{coef(summary(fit))}: as for \code{lm}, a matrix with the columns
  \code{Estimate}, \code{Std. Error}, \code{z value} and
  \code{Pr(>|z|)}, the Wald tests of \code{\link{vcov.spatsa_fit}}'s
  standard errors, \code{NA} beside the estimates when those cannot be
  formed), the covariance parameters, the residuals, the
  number of sites, the settings \code{m}, \code{t0}, \code{niter} and
  \code{standardize}, the seed, the restarts and the iterations at which
  they happened, the elapsed time in seconds, the sites dropped
  (\code{na.action}) and \code{estimates}: for the engine a matrix with
  the estimate (column \code{Estimate}), its Monte Carlo standard error
  (\code{MC SE}) and the split R-hat of the chains (\code{R-hat}); for
  \code{method = "design"} a matrix with the last iterate, its estimate
  (column \code{last}), beside the average of the iterates over the last
  half of the run (column \code{average}, covering the iterations in
  \code{averaged_iterations}).  Its print method labels the covariance
  parameters as \code{print} does (range, partial sill, nugget) and adds
  the effective range and the sill.

  \code{plot(which = "trace")}: draws, one panel each, the path of the
  coefficients (linear scale) and of the range, partial sill and nugget
  (log scale, with ticks at round values) against the iteration, with a
  dashed line at \code{t0} (where the gain starts to fall), a line at every
  restart and, drawn over the chains, the estimate of an engine fit (the
  average of the last half for \code{method = "design"}) over the
  iterations it averages.  The height of each panel is set by that last
  half (its range widened by its width on either side), so that the first
  iterations, far from the estimate, do not flatten it; \code{ylim}
  overrides it.  The fit must have been
  made with \code{trace = TRUE}.  \code{plot(which = "variogram")}: draws
  \code{spatsa_variogram(x)} with the fitted exponential model, the nugget,
  the sill, the range and the effective range marked (see
  \code{\link{spatsa_variogram}}).  Both return \code{x} invisibly.
}
\seealso{\code{\link{spatsa_fit}}, \code{\link{spatsa_variogram}},
  \code{\link{tidy.spatsa_fit}}, \code{\link{anova.spatsa_fit}}}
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
sigma(fit)
df.residual(fit)
plot(fit)
plot(fit, parameters = c("phi", "tau2"))
plot(fit, which = "variogram")
plot(fitted(fit), residuals(fit, type = "pearson"))
coef(summary(fit))
qqnorm(residuals(fit, type = "normalized"))
nobs(fit)
}
\keyword{models}
