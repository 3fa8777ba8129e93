\name{simulate.spatsa_fit}
\alias{simulate.spatsa_fit}
\title{Simulate Responses from a Spatial Fit}
\description{
  Draws responses (or the noise-free signal) at the observed sites from
  the model fitted by \code{\link{spatsa_fit}}: the trend plus a Gaussian
  process with the fitted exponential covariance plus the nugget, as
  \code{\link{simulate}} does for other models.  For draws at new sites
  given the data, see \code{predict(nsim = )}
  (\code{\link{predict.spatsa_fit}}).
}
\usage{
\method{simulate}{spatsa_fit}(object, nsim = 1, seed = NULL,
         type = c("response", "signal"), neighbours = NULL, cores = 1, ...)
}
\arguments{
  \item{object}{a fit of class \code{"spatsa_fit"}.}
  \item{nsim}{the number of draws, at least 1.}
  \item{seed}{a whole number; \code{NULL} draws one from R's generator (so
    \code{set.seed()} makes the draws reproducible).}
  \item{type}{\code{"response"}: new observations (nugget included);
    \code{"signal"}: the trend plus the process, without the nugget.  A
    fit with weights on its nuggets draws the signal only.}
  \item{neighbours}{\code{NULL}: exact draws up to 1500 sites, above that
    sequential draws from the 30 nearest earlier sites; a number: exact
    when it is at least the number of sites (\code{Inf} too), otherwise
    sequential from that many.}
  \item{cores}{threads the draws are spread over; the draws are the same
    for any number.}
  \item{\dots}{not used (refused).}
}
\details{
  Exact draws are \eqn{X\beta + L z}{X beta + L z} with \eqn{L} the
  Cholesky factor of the sites' covariance (one factorisation, whose cost
  grows with the cube of the number of sites; about a second at 1500
  sites).  Sequential draws visit the sites in a maxmin-type order (the
  first spread over the region, later ones filling in between) and draw
  each given its \code{neighbours} nearest earlier sites (the Vecchia
  approximation of the joint distribution): their cost grows with the
  number of sites times the cube of \code{neighbours}.  Sites at the same
  place share one draw of the process.  The module draws from its own
  seeded streams, one per draw (R's generator is used only to pick a seed
  when none is given): the first draws of a call with more are those of a
  call with fewer.  The draws run on the fit's standardised scale and are
  mapped back to the data's units; the estimates are plugged in as if
  known.
}
\value{
  A data frame with one row per fitted site and columns \code{sim_1},
  ..., \code{sim_nsim}, with attribute \code{"seed"} (the seed used) and
  \code{"exact"} (whether the draws were exact).
}
\seealso{\code{\link{predict.spatsa_fit}}, \code{\link{spatsa_cv}}.}
\examples{
set.seed(1)
n <- 200
sites <- data.frame(easting = runif(n, 0, 100), northing = runif(n, 0, 100))
d <- as.matrix(dist(sites))
sites$y <- 1 + drop(crossprod(chol(exp(-d / 15)), rnorm(n))) + rnorm(n, sd = 0.3)
fit <- spatsa_fit(y ~ 1, data = sites, coords = c("easting", "northing"),
                  seed = 1, niter = 2000, progress = FALSE)
draws <- simulate(fit, nsim = 3, seed = 2)
head(draws)
}
