\name{spatsa_fit}
\alias{spatsa_fit}
\title{Fit a Spatial Linear Model by Stochastic Approximation}
\description{
  Fits \eqn{y = X\beta + w + e} to a table of sites with planar
  coordinates, where \eqn{w} is a zero-mean Gaussian process with
  exponential covariance \eqn{\sigma^2 \exp(-d/\phi)}{sigma2 * exp(-d / phi)}
  (range \code{phi}, partial sill \code{sigma2}) and \eqn{e} is a nugget of
  variance \code{tau2}.  The fit is a Robbins-Monro stochastic approximation:
  every iteration draws \code{m} sites at random, evaluates the gradient of
  their Gaussian log-likelihood and moves the parameters a decreasing step
  along it, so an iteration costs the same whatever the number of sites.
}
\usage{
spatsa_fit(formula, data, coords, subset, na.action = na.fail,
           m = 100, t0 = 100, niter = 5000,
           standardize = TRUE, seed = NULL, trace = TRUE,
           progress = interactive(), y, X = NULL)
}
\arguments{
  \item{formula}{a model formula such as \code{y ~ x1 + x2}, as for
    \code{\link{lm}}.  The response must be numeric; covariates may be
    numeric, factor, logical or character, and the non-numeric ones become
    indicator columns the way \code{lm()} makes them
    (\code{\link{model.matrix}} with the default \code{\link{contrasts}},
    levels absent from the sites fitted dropped).  Terms such as
    \code{log(x1)}, \code{I(x1^2)}, \code{poly(x1, 2)} or \code{x1:x2} are
    allowed, and \code{.} stands for every column that is neither the
    response nor a coordinate.  The trend always has an intercept.  Omit
    \code{formula} for the matrix form.}
  \item{data}{a data frame holding the formula's variables (and, usually,
    the coordinates), or an \code{sf} object with POINT geometry, whose
    coordinates are then taken from the geometry (\code{coords} is not
    given).  An \code{sp} object (such as a
    \code{SpatialPointsDataFrame}) is read through \code{sf::st_as_sf}.
    A spatial object in a geographic CRS (longitude/latitude) is refused:
    distances in degrees are not planar distances; project it first with
    \code{sf::st_transform} to a projected CRS such as the area's UTM
    zone.}
  \item{coords}{the planar coordinates of the sites.  In the formula form,
    the names of two numeric columns of \code{data}, e.g.
    \code{c("easting", "northing")}, or a two-column numeric matrix with one
    row per site (not given when \code{data} is a spatial object); in the
    matrix form, a two-column numeric matrix or data frame.  Coordinate
    columns named like longitude and latitude (\code{lon}, \code{long},
    \code{lng}, \code{longitude}, \code{lat}, \code{latitude}), or, unless
    they are named as planar coordinates (\code{x}/\code{y},
    \code{easting}/\code{northing}, \code{east}/\code{north}), whose values
    all lie within \eqn{\pm 180}{+-180} and \eqn{\pm 90}{+-90}, give a
    warning.}
  \item{subset}{formula form: the sites to fit, as for \code{lm()}: a
    logical expression evaluated in \code{data} (\code{NA} leaves a site
    out) or row numbers.}
  \item{na.action}{formula form: what a missing value (in the response, a
    covariate, a term formed from them, or a coordinate) does.
    \code{na.fail} (the default): an error naming the column and the
    rows.  \code{na.omit} or \code{na.exclude}: those sites are dropped, a
    message says how many, and the fit records them in \code{na.action}
    (with \code{na.exclude}, \code{residuals} and \code{fitted} are padded
    with \code{NA} to the rows of \code{data}).  Only the sites in
    \code{subset} count.}
  \item{m}{subsample size: the number of sites drawn (without replacement)
    at every iteration, a whole number in \code{1..n}.  When \code{m} is not
    given and there are fewer than 100 sites, all \code{n} sites are used.}
  \item{t0}{gain constant, at least 1: the first \code{t0} iterations run at
    the full gain 0.01, after which the gain falls as \code{0.01 * t0 / i}.}
  \item{niter}{number of iterations to accept, at least 1.}
  \item{standardize}{\code{TRUE} (the default) to fit in standardised units
    and map the estimates back; see Details.}
  \item{seed}{\code{NULL} (the default) or a whole number between
    \code{-.Machine$integer.max} and \code{.Machine$integer.max}: the seed
    of the estimation's random generator.  The same seed on the same data
    and settings gives an identical fit.  With \code{NULL} the seed is drawn
    from R's own generator, so \code{set.seed()} before the call makes the
    fit reproducible; the seed used is kept in the result.}
  \item{trace}{\code{TRUE} (the default) to keep the path of the
    estimates, one row per iteration, for \code{\link[=plot.spatsa_fit]{plot}};
    \code{FALSE} keeps only the last half of it while fitting (enough for
    the average) and drops it from the result.}
  \item{progress}{\code{TRUE} to show a text progress bar while fitting;
    by default shown only in an interactive session.}
  \item{y}{matrix form: the response, a numeric vector with one value per
    site.}
  \item{X}{matrix form: the covariates, a numeric matrix or data frame with
    one row per site and no intercept column, or \code{NULL} for an
    intercept-only trend.}
}
\details{
  \subsection{Tuning: the defaults m = 100, t0 = 100, niter = 5000}{
    On simulated fields of 1000 to 4000 sites these settings gave estimates
    close to exact maximum likelihood in about 5 seconds per fit.  The gain
    stays at 0.01 for the first \code{t0} iterations and then decreases as
    \code{t0 / i}; with \code{t0 = 10} it falls too early and the path
    freezes near its random start, while with \code{t0 >= niter} it never
    falls and the coefficients keep oscillating.  A warning is therefore
    given when \code{t0 >= niter}.  Subsamples of fewer than about 60 sites
    give scores so noisy that the range, above all, lands far from maximum
    likelihood; a warning is given when \code{m < 60} (unless \code{m} is the
    number of sites, when every iteration uses all of them).  The cost of an
    iteration grows with the cube of \code{m}.
  }
  \subsection{Standardisation}{
    The estimation starts every path in a fixed region (coefficients and
    log variances in \eqn{[-2, 2]}, log range in \eqn{[0, 4]}, that is
    ranges of about 1 to 55 coordinate units) and bounds the length of
    every step, so it suits data of about that scale and breaks down on
    the same data expressed in other units.  With \code{standardize = TRUE}
    the fit runs on
    \itemize{
      \item coordinates shifted and scaled so that the larger side of their
        bounding box is 100 units;
      \item covariates centred and scaled to standard deviation 1;
      \item the response centred at its mean and divided by the residual
        standard deviation of the ordinary least-squares fit of the response
        on the covariates (not by its plain standard deviation, which
        includes the variance of the trend);
    }
    and the estimates are mapped back exactly: the range with the
    coordinate scale, \code{sigma2} and \code{tau2} with the square of the
    response scale, the coefficients and the intercept by the linear
    back-transform.  The model is equivariant under these maps, so the
    reported estimates are in the data's own units.  With
    \code{standardize = FALSE} the data reach the estimation as they are,
    which only works for data already on the scale described above.
  }
  \subsection{Randomness and reproducibility}{
    The subsamples and the starting points come from the C library's
    generator, which the estimation seeds with \code{seed} once at the start
    of the fit; \code{seed = NULL} draws that seed from R's generator
    (\code{sample.int}), so \code{set.seed()} makes fits reproducible and
    \code{fit$seed} repeats one.  Fits are reproducible on the same
    platform: another C library has another generator.  The estimates are
    those of the last iteration; no standard errors are computed.  Each site
    of a subsample is picked by one draw of that generator, which has 32767
    values: with more than 32767 sites a draw reaches at most 32767 of the
    remaining sites, so some sites may never enter a subsample.
  }
  \subsection{Pieces, progress and interrupts}{
    The fit runs in pieces of at least a quarter of a second each, sized
    from the measured cost of its calls: a fixed part per call (which grows
    with the number of sites) and a part per iteration.  A piece is made
    long enough that the fixed part stays within 5\% of it, so on tables
    of many millions of sites the pieces grow to a few seconds.  Between
    two pieces R
    updates the progress bar and answers a user interrupt (Ctrl-C, or Esc
    in a GUI) or a limit set with \code{\link{setTimeLimit}}, so a long fit
    stops within about a second and the session goes on; an interrupted
    fit returns nothing.  Each piece continues the generator's sequence
    where the previous one stopped, so the result is bit for bit that of
    one uninterrupted run from the seed, whatever the sizes of the pieces.
    This relies on nothing else in the R process drawing from the C
    library's generator (\code{rand()}) during the fit, which R itself
    never does.
  }
  \subsection{Diagnostics: the trace, the average, restarts}{
    Every accepted iterate is kept, in the data's units (mapped back
    exactly as the estimates are): \code{plot(fit)} draws the path of every
    parameter, marking \code{t0} and every restart.  The average of the
    iterates over the last half of the run is reported by \code{summary}
    beside the last iterate and returned by \code{coef(fit, type =
    "average")}.  It varies far less from run to run: on the bundled
    example sites (1500 sites, default settings, 12 seeds) the standard
    deviation over seeds of the two slopes was 7 to 9 times smaller for the
    average than for the last iterate, that of \code{log(phi)} about 2
    times.  The last iterate remains the estimate.  A step that is too long or leaves the current
    truncation box sends the path back to a random start (a restart); a
    restart in the last tenth of the iterations leaves an estimate that is
    little more than a random start point, and \code{spatsa_fit} then warns
    and suggests a larger \code{niter} or another run.
  }
  \subsection{Errors}{
    Missing or infinite values, non-numeric columns, fewer than two sites,
    fewer sites than coefficients, constant or collinear covariates,
    \code{m} outside \code{1..n}, \code{niter < 1}, \code{t0 < 1}, a formula
    variable that is not a column of \code{data} and coordinates that are not
    two numeric columns are errors.  When every step from the start region
    keeps being rejected, the estimation gives up at its cap on restarts
    (1000) and \code{spatsa_fit} stops with an error that suggests
    \code{standardize = TRUE} or a smaller step (a smaller \code{t0} or
    \code{m}).  \code{seed}, \code{trace} and \code{progress} are checked
    as well.
  }
}
\value{
  An object of class \code{"spatsa_fit"}, a list with
  \item{coefficients}{the trend coefficients, the intercept first, named
    after the model's terms.}
  \item{phi, sigma2, tau2}{range, partial sill and nugget.}
  \item{fitted.values, residuals}{the trend \eqn{X\hat\beta}{X beta} at each
    site and the response minus the trend.}
  \item{coords}{the coordinates as given.}
  \item{n, m, t0, niter, standardize}{the number of sites and the settings
    used.}
  \item{scaling, scaled}{the standardisation (centres and scales) and the
    estimates in standardised units.}
  \item{average, averaged_iterations}{the average of the iterates over
    the last half of the run (a list with \code{coefficients}, \code{phi},
    \code{sigma2} and \code{tau2}, in the data's units) and the first and
    last iteration it covers.}
  \item{seed}{the seed of the run.}
  \item{restarts, restart_iterations}{the number of restarts and the
    iteration at which each happened (the iteration tried again from the
    new start).}
  \item{trace}{with \code{trace = TRUE}, a matrix with one row per
    iteration and one column per parameter (the coefficients, \code{phi},
    \code{sigma2}, \code{tau2}), in the data's units; its last row is the
    estimate.  \code{NULL} otherwise.}
  \item{elapsed}{the elapsed time of the estimation, in seconds.}
  \item{call}{the call.}
  \item{x}{the covariate columns of the trend, one row per site fitted
    (no intercept column).}
  \item{terms, xlevels, contrasts}{formula form: the model terms, the
    levels of every factor or character covariate and the contrasts, with
    which new sites get the same columns (\code{NULL} in the matrix form).}
  \item{na.action, rows, n_data}{formula form: the sites dropped for a
    missing value (\code{NULL} if none), the rows of \code{data} fitted and
    the number of rows of \code{data}.}
  \item{crs, coord_names}{formula form: the CRS of a spatial \code{data}
    (\code{NULL} otherwise) and the names of the coordinate columns of a
    data frame.}
  See \code{\link{coef.spatsa_fit}} for the methods.
}
\examples{
## a simulated field: 300 sites in a 5 km square, coordinates in metres
set.seed(1)
n <- 300
sites <- data.frame(easting = runif(n, 0, 5000), northing = runif(n, 0, 5000),
                    elevation = rnorm(n, 200, 50))
d <- as.matrix(dist(sites[, c("easting", "northing")]))
field <- drop(crossprod(chol(1.5 * exp(-d / 800)), rnorm(n)))
sites$y <- 2 + 0.01 * sites$elevation + field + rnorm(n, sd = sqrt(0.3))

## true values: intercept 2, elevation 0.01, phi 800, sigma2 1.5, tau2 0.3
fit <- spatsa_fit(y ~ elevation, data = sites,
                  coords = c("easting", "northing"),
                  m = 80, t0 = 50, niter = 1000, seed = 42)
fit
summary(fit)
coef(fit, covariance = TRUE)
coef(fit, covariance = TRUE, type = "average")
plot(fit)

## the same seed gives the same fit
again <- spatsa_fit(y ~ elevation, data = sites,
                    coords = c("easting", "northing"),
                    m = 80, t0 = 50, niter = 1000, seed = 42)
identical(coef(fit), coef(again))

## the same model in the matrix form
fit2 <- spatsa_fit(coords = sites[, c("easting", "northing")], y = sites$y,
                   X = sites["elevation"], m = 80, t0 = 50, niter = 1000)
coef(fit2)
}
\keyword{models}
\keyword{spatial}
