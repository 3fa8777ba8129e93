\name{predict.spatsa_fit}
\alias{predict.spatsa_fit}
\title{Kriging Predictions from a Spatial Fit}
\description{
  Predicts the response, the noise-free signal or the trend at new sites
  (or at the observed ones) from a fit made by \code{\link{spatsa_fit}},
  by kriging with the fitted exponential covariance and nugget, with
  standard errors and intervals.
}
\usage{
\method{predict}{spatsa_fit}(object, newdata, se.fit = FALSE,
        interval = c("none", "prediction", "confidence"), level = 0.95,
        type = c("response", "signal", "trend"), neighbours = 50,
        cores = 1, coords = NULL, X = NULL, parameters = NULL, nsim = 0,
        seed = NULL, sf = !missing(newdata) && inherits(newdata, "sf"), ...)
}
\arguments{
  \item{object}{a fit of class \code{"spatsa_fit"}.}
  \item{newdata}{for a fit of the formula form: a data frame holding the
    coordinate columns the fit was given and the variables of the
    formula (its transformations and factor codings are applied as in the
    fit), or an \code{sf} object with POINT geometry when the fit was made
    from one.  For a fit of the matrix form, the covariates may be given
    here instead of in \code{X}.  Missing: the observed sites.}
  \item{se.fit}{if \code{TRUE}, return the standard errors as well.}
  \item{interval}{\code{"prediction"}: the interval of a new observation
    at each site (nugget included); \code{"confidence"}: the interval of
    the signal (nugget excluded); \code{"none"}.}
  \item{level}{the coverage of the intervals, in (0, 1).}
  \item{type}{\code{"response"}: a new observation at the site, with the
    standard error of predicting it; \code{"signal"}: the noise-free value
    \eqn{x_0'\beta + w(s_0)}{x0' beta + w(s0)} (the map one draws), with
    its standard error; \code{"trend"}: \eqn{x_0'\beta}{x0' beta} alone
    (no standard error: the coefficients are plugged in).  Without
    \code{newdata}, \code{coords} and \code{X} the default is
    \code{"signal"}.}
  \item{neighbours}{the number of nearest observed sites each prediction
    uses; \code{Inf}, or any number of at least the number of sites, uses
    them all (exact kriging, which holds the n x n covariance in memory).}
  \item{cores}{threads to spread the new sites over; the results are the
    same for any number.}
  \item{coords}{for a fit of the matrix form: the new sites' coordinates,
    a two-column numeric matrix.  For the formula form: the names of the
    coordinate columns of \code{newdata}, if they differ from the fit's.}
  \item{X}{for a fit of the matrix form: the new sites' covariates, a
    numeric matrix with the fit's columns (none for an intercept-only
    trend).}
  \item{parameters}{a named numeric vector replacing any of the estimates
    \code{coef(object, covariance = TRUE)} (e.g. \code{c(tau2 = 0)}).}
  \item{nsim}{the number of draws of a conditional simulation; 0 (the
    default) predicts instead.  With \code{nsim >= 1} each row of
    \code{newdata} gets \code{nsim} draws of its \code{type}
    (\code{"response"} or \code{"signal"}) from the fitted model given
    the observed responses (see Details).}
  \item{seed}{the seed of the draws (a whole number); \code{NULL} draws
    one from R's generator, so that \code{set.seed()} makes them
    reproducible.  Only with \code{nsim >= 1}.}
  \item{sf}{if \code{TRUE} (the default for \code{sf} new data), return
    an \code{sf} object with the geometry of \code{newdata} and the
    results as columns (\code{fit}, or \code{fit}, \code{lwr}, \code{upr};
    \code{se.fit}; or the draws \code{sim_1}, ...), which
    \code{plot()} draws as a map (\code{\link{plot.spatsa_prediction}}).}
  \item{\dots}{nothing: an argument given here is an error that names
    it (\code{block =} among them: block kriging is not available).}
}
\details{
  Each site \eqn{s_0}{s0} is predicted from the set \eqn{N} of its
  \code{neighbours} nearest observed sites (Euclidean distance, found in
  a k-d tree) by simple kriging around the fitted trend:
  \deqn{\hat y_0 = x_0'\beta + c_0' C^{-1} (y_N - X_N \beta),}{y0 = x0' beta + c0' C^-1 (yN - XN beta),}
  with \eqn{C}{C} the covariance of \eqn{y_N}{yN} (\eqn{\sigma^2
  e^{-d/\phi}}{sigma2 exp(-d/phi)} plus \eqn{\tau^2}{tau2} on the
  diagonal) and \eqn{c_0}{c0} the covariances of the process at
  \eqn{s_0}{s0} with those sites.  The variance of the signal's
  prediction error is \eqn{\sigma^2 - c_0' C^{-1} c_0}{sigma2 - c0' C^-1 c0};
  that of a new observation adds \eqn{\tau^2}{tau2}.  The parameters are
  taken as known: the standard errors leave out the uncertainty of the
  estimates.  Intervals are Gaussian, fit \eqn{\pm}{+-} the
  \code{(1 + level) / 2} quantile of the standard normal times the
  standard error.  The computation runs on the fit's standardised scale
  and is mapped back to the data's units.  With 50 neighbours the
  predictions and standard errors are close to exact kriging's for
  ranges of a few sites' spacing or more.

  A site whose neighbourhood covariance is singular (duplicated sites
  with a zero nugget) gets \code{NaN}, with a warning.  Local kriging
  predicts the new sites in pieces (of at least \eqn{2^{15}}{2^15} sites a
  thread, about 1.5 s at 50 neighbours) and answers an interrupt between two
  pieces; exact kriging factorises the covariance of all sites once and
  runs in one piece.

  Conditional simulation (\code{nsim >= 1}) visits the new sites in a
  maxmin-type order (the first spread over the region, later ones in
  between) and draws each from its Gaussian distribution given its
  \code{neighbours} nearest among the observed sites (their responses)
  and the new sites drawn before it (their signals): each draw's mean is
  the kriging prediction from that set and its spread the kriging error,
  and nearby new sites are drawn jointly.  With \code{neighbours = Inf}
  the draws are exact; with fewer they are the Vecchia approximation of
  the joint conditional distribution.  New sites at the same place share
  one draw of the signal.  Each draw comes from its own seeded stream of
  the module (not R's generator): the draws are the same for any
  \code{cores}, and the first draws of a call with more are those of a
  call with fewer.
}
\value{
  Following \code{\link{predict.lm}}: with \code{interval = "none"} a
  vector of predictions, otherwise a matrix with columns \code{fit},
  \code{lwr} and \code{upr}; named after the rows of \code{newdata}.
  With \code{se.fit = TRUE}, a list of \code{fit} (that vector or matrix),
  \code{se.fit} (the standard errors of the \code{type} predicted),
  \code{df} (\code{Inf}: the intervals are Gaussian) and
  \code{residual.scale} (the square root of the nugget).  A row of
  \code{newdata} with a missing value gives \code{NA} in every output, as
  with \code{na.action = na.pass}.  With \code{sf = TRUE}, an \code{sf}
  object of class \code{"spatsa_prediction"} holding those columns.
  With \code{nsim >= 1}, a matrix of draws, one row per row of
  \code{newdata} and columns \code{sim_1}, ..., with the seed as
  attribute \code{"seed"}.
}
\seealso{\code{\link{spatsa_fit}}, \code{\link{coef.spatsa_fit}},
  \code{\link{spatsa_grid}} for a map of the region,
  \code{\link{spatsa_cv}} for cross-validation,
  \code{\link{simulate.spatsa_fit}} for unconditional draws.}
\examples{
set.seed(1)
n <- 300
sites <- data.frame(easting = runif(n, 0, 100), northing = runif(n, 0, 100),
                    elevation = rnorm(n))
d <- as.matrix(dist(sites[c("easting", "northing")]))
sites$y <- 1 + 0.5 * sites$elevation +
  drop(crossprod(chol(exp(-d / 15)), rnorm(n))) + rnorm(n, sd = 0.3)
fit <- spatsa_fit(y ~ elevation, data = sites,
                  coords = c("easting", "northing"), seed = 1, niter = 2000)
grid <- expand.grid(easting = seq(0, 100, 10), northing = seq(0, 100, 10))
grid$elevation <- 0
map <- predict(fit, grid, type = "signal", se.fit = TRUE)
head(map$fit)
head(predict(fit, grid, interval = "prediction"))
# five draws of the signal given the data (conditional simulation)
draws <- predict(fit, grid, type = "signal", nsim = 5, seed = 1)
dim(draws)
}
