\name{spatsa_grid}
\alias{spatsa_grid}
\alias{plot.spatsa_prediction}
\title{Prediction Maps}
\description{
  \code{spatsa_grid} kriges a regular grid over the region of a fit's
  sites; \code{plot} draws it, or the \code{sf} result of
  \code{\link{predict.spatsa_fit}}, as a map of the prediction beside a
  map of its standard error.
}
\usage{
spatsa_grid(object, cells = 100, covariates = NULL,
            type = c("signal", "response", "trend"), neighbours = 50,
            level = 0.95, cores = 1)

\method{plot}{spatsa_prediction}(x, which = c("fit", "se.fit"), sites = NULL,
     main = NULL, ...)
}
\arguments{
  \item{object}{a fit of class \code{"spatsa_fit"}.}
  \item{cells}{grid points along the longer side of the sites' bounding
    box (the other side gets proportionally many), or two numbers: the
    points along each coordinate axis (2 to 5000 each).}
  \item{covariates}{the trend's covariates at every grid point: a named
    numeric vector of values for columns of \code{model.matrix(object)}
    (without the intercept); those not named are held at the sites'
    means.}
  \item{type}{what is predicted, as in \code{\link{predict.spatsa_fit}}:
    \code{"signal"} (the default: the noise-free map), \code{"response"}
    or \code{"trend"} (no standard error).}
  \item{neighbours}{the number of nearest observed sites each grid point
    is kriged from; \code{Inf} uses them all.}
  \item{level}{the coverage of the intervals \code{lwr}, \code{upr}.}
  \item{cores}{threads for the kriging.}
  \item{x}{a prediction of class \code{"spatsa_prediction"}: the result of
    \code{spatsa_grid}, or of \code{predict()} with \code{sf = TRUE}.}
  \item{which}{the columns drawn: \code{"fit"}, \code{"se.fit"} or both,
    side by side.}
  \item{sites}{sites to overlay as dots: a fit (its sites), an \code{sf}
    object of points or a two-column table of coordinates; \code{NULL}
    for none.}
  \item{main}{titles of the panels, recycled; \code{NULL} names them.}
  \item{\dots}{graphical parameters passed to \code{\link{image}} (or,
    for points off a regular grid, \code{\link{plot.default}}), such as
    \code{xlab}, \code{ylab}, \code{xlim}.}
}
\details{
  The grid spans the bounding box of the fit's sites; kriging outside the
  sites' hull is extrapolation and its standard error says so.  A regular
  grid is drawn as filled cells, other points (an \code{sf} prediction at
  scattered sites) as coloured squares, each with a colour bar to its
  right.
}
\value{
  \code{spatsa_grid}: a data frame of class \code{"spatsa_prediction"}
  with the two coordinate columns (named as the fit's), \code{fit},
  \code{se.fit}, \code{lwr} and \code{upr}, and the attributes
  \code{type}, \code{cells} and \code{level}.  \code{plot}: \code{x},
  invisibly.
}
\seealso{\code{\link{predict.spatsa_fit}}.}
\examples{
set.seed(1)
n <- 300
sites <- data.frame(easting = runif(n, 0, 100), northing = runif(n, 0, 100))
d <- as.matrix(dist(sites))
sites$y <- 1 + drop(crossprod(chol(exp(-d / 15)), rnorm(n))) + rnorm(n, sd = 0.3)
fit <- spatsa_fit(y ~ 1, data = sites, coords = c("easting", "northing"),
                  seed = 1, niter = 2000, progress = FALSE)
map <- spatsa_grid(fit, cells = 60)
plot(map, sites = fit)
}
