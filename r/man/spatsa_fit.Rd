\name{spatsa_fit}
\alias{spatsa_fit}
\title{Fit a Spatial Linear Model by Stochastic Approximation}
\description{
  Fits the spatial linear model \eqn{y = X\beta + w + e} to a table of
  sites with planar coordinates: a linear trend \eqn{X\beta}, a zero-mean
  Gaussian process \eqn{w} with exponential covariance
  \eqn{\sigma^2 \exp(-d/\phi)}{sigma2 * exp(-d / phi)} -- range
  \code{phi} and partial sill \code{sigma2} -- and a nugget \eqn{e} of
  variance \code{tau2}.  The effective range \code{3 * phi} is the distance
  at which the correlation has fallen to about 5\%; the sill
  \code{sigma2 + tau2} is the variance around the trend.  The estimates
  come from a stochastic approximation on random subsamples of \code{m}
  sites (see \sQuote{How the fit works} below), so an iteration costs the
  same whatever the number of sites.  \code{?spatsa} shows the workflow:
  fit, check the path, variogram, predict.
}
\usage{
spatsa_fit(formula, data, coords, subset, na.action = na.fail,
           m = 100, t0 = 100, niter = 5000,
           method = c("engine", "design"),
           subsample = c("clusters", "uniform"), clusters = 5,
           chains = 4, cores = NULL,
           standardize = TRUE, seed = NULL, trace = TRUE,
           progress = interactive() || cli::is_dynamic_tty(),
           se = TRUE, y, X = NULL,
           polish = NULL, neighbours = 30,
           covariance = c("exponential", "matern", "gaussian", "spherical"),
           smoothness = NULL, anisotropy = FALSE, fixed = NULL,
           weights = NULL, start = NULL, distance = NULL)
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
    response nor a coordinate.  The trend always has an intercept.  An
    \code{offset()} term (such as \code{offset(log(exposure))}) is a part
    of the trend whose coefficient is fixed at 1: the model is fitted to
    the response minus the offset, which \code{fitted()} and
    \code{predict()} add back (new data must then hold its variables).
    Omit \code{formula} for the matrix form.}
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
  \item{t0}{the number of iterations at full gain, at least 1: the first
    \code{t0} iterations take full steps, after which the steps shrink as
    \code{t0 / i} (see \sQuote{How the fit works}).  Below 50 a warning is
    given.}
  \item{niter}{number of iterations to accept, at least 1 (by every chain
    of the engine).  The default is 5000, and when the fit is polished
    250, or 1000 from \eqn{5 \times 10^4}{5 x 10^4} sites (see
    \sQuote{The polish}).}
  \item{method}{\code{"engine"} (the default): the module's fitting engine,
    \code{chains} independent chains, each on its own random stream
    (chain \eqn{k} from the stream of \code{(seed, k)}), run side by side
    on \code{cores} threads with the same results for any number of
    threads; the estimate is the mean over the chains of each chain's
    average over the last half of its iterations (on the scale the
    estimation works on: the coefficients, and the logarithms of phi,
    sigma2 and tau2), with its Monte Carlo standard error from the spread
    of the chains and the split R-hat of the last halves.  \code{"design"}:
    the entry \code{KVTc_run} exactly as before -- one chain seeded with
    \code{seed}, uniform subsamples, the last iterate as the estimate.}
  \item{subsample}{the engine's subsamples: \code{"clusters"} (the
    default), \code{clusters} centres drawn uniformly without replacement,
    each with its \code{m / clusters - 1} nearest sites not yet taken (an
    overlap takes the next nearest free site, so there are always m
    distinct sites); \code{"uniform"}, m sites drawn uniformly without
    replacement.}
  \item{clusters}{the number of centres of the clusters scheme, a divisor
    of \code{m} (default 5: 5 clusters of 20 sites for m = 100).  When it is
    not given and does not divide m, the largest divisor of m up to 5.}
  \item{chains}{the engine's number of chains, 1 to 4096 (default 4).}
  \item{cores}{threads for the chains: \code{NULL} (the default) the
    cores this process may use (on Linux the CPUs of its affinity mask,
    as \code{taskset}, a container or a job scheduler sets it, and at most
    its cgroup's CPU quota; elsewhere the detected cores), at most
    \code{chains} (at most 2 under R CMD check's core limit).}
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
  \item{progress}{\code{TRUE} to show a progress bar while fitting: the
    iterations done of the total, the time elapsed and an estimate of the
    time left (drawn by \pkg{cli}).  By default it is shown in an
    interactive session and in a terminal (also under \command{Rscript}),
    not in logs, knitr documents or \command{R CMD check}.
    \code{FALSE} turns it off.}
  \item{se}{\code{TRUE}: compute the standard errors
    (\code{\link{vcov.spatsa_fit}}) with the fit when they are expected to
    cost at most a fifth of its time, else on their first use;
    \code{FALSE}: only on their first use.  Either way \code{vcov},
    \code{confint} and \code{summary} give them.}
  \item{y}{matrix form: the response, a numeric vector with one value per
    site.}
  \item{X}{matrix form: the covariates, a numeric matrix or data frame with
    one row per site and no intercept column, or \code{NULL} for an
    intercept-only trend.}
  \item{polish}{\code{NULL} (the default): \code{TRUE} for
    \code{method = "engine"}, \code{FALSE} for \code{method = "design"}.
    \code{TRUE} polishes the engine's estimate by Newton-type steps on the
    profile log-likelihood of all sites (see \sQuote{The polish} below):
    \code{coef()} then gives the polished estimates and
    \code{coef(fit, type = "engine")} the engine's own.  \code{FALSE}
    reports the engine's estimate with its sandwich standard errors;
    \code{TRUE} with \code{method = "design"} is an error (the design's
    method is kept as it was).}
  \item{neighbours}{the polish's Vecchia approximation: each site is
    conditioned on its \code{neighbours} nearest earlier sites in a
    maxmin-type order (default 30, at least 1; \code{Inf}: every earlier
    site, the exact likelihood).  Tables of at most 300 sites always take
    the exact likelihood.}
  \item{covariance}{the family of the process's correlation,
    \eqn{\rho(u)}{rho(u)} with \eqn{u = d/\phi}{u = d / phi}:
    \code{"exponential"} (the default) \eqn{e^{-u}}{exp(-u)},
    \code{"matern"}
    \eqn{2^{1-\nu}/\Gamma(\nu)\, u^\nu K_\nu(u)}{2^(1 - nu) / Gamma(nu) u^nu K_nu(u)}
    (\eqn{\nu = 0.5}{nu = 0.5} is the exponential with the same phi),
    \code{"gaussian"} \eqn{e^{-u^2}}{exp(-u^2)} and \code{"spherical"}
    \eqn{1 - 1.5u + 0.5u^3}{1 - 1.5 u + 0.5 u^3} for \eqn{u < 1}, 0
    beyond (phi is where the correlation reaches 0).  Families other than
    the exponential are fitted by the polish.}
  \item{smoothness}{the Matérn's smoothness \eqn{\nu}{nu}: \code{NULL}
    (the default) estimates it, a number in 0.05..25 fixes it.  Only with
    \code{covariance = "matern"}.}
  \item{anisotropy}{\code{TRUE} fits geometric anisotropy: the range is
    \code{phi} along the major axis, at \code{angle} degrees from the first
    coordinate's axis (counter-clockwise, 0 <= angle < 180), and
    \code{phi / ratio} across it (\code{ratio} >= 1).  Not on the sphere.}
  \item{fixed}{a named numeric vector holding parameters at given values
    instead of estimating them, any of \code{phi}, \code{sigma2},
    \code{tau2}, \code{smoothness}, \code{angle}, \code{ratio} that the
    model has, in the data's units: \code{fixed = c(tau2 = 0)} fits without
    a nugget.  A fixed parameter is exactly its value in every output; it
    has no standard error and does not count in the log-likelihood's
    degrees of freedom.}
  \item{weights}{known relative precisions of the sites' measurements,
    one positive number a site (in the formula form one a row of
    \code{data}, of which the sites fitted are taken): site i's nugget is
    \code{tau2 / weights[i]}.}
  \item{start}{a named numeric vector of starting values for the polish,
    any of the model's covariance parameters (in the data's units); the
    others start from the engine's estimate.  Trend coefficients are
    profiled out and need no start.}
  \item{distance}{\code{NULL} (the default): planar, or on the sphere for
    an sf object in a geographic CRS; \code{"planar"}; \code{"sphere"}:
    the coordinates are longitude and latitude in degrees and distances
    are chordal, through a sphere of radius 6371 km, so \code{phi} is in km.}
}
\details{
  \subsection{How the fit works}{
    The parameters are the trend coefficients and the logarithms of the
    range, the partial sill and the nugget; the words of the stochastic
    approximation, each in a sentence:
    \describe{
      \item{subsample}{every iteration draws \code{m} of the \code{n}
        sites at random, without replacement (by default in clusters of
        nearest sites, see \code{subsample}), and computes the score (the
        gradient of the Gaussian log-likelihood) of those \code{m} sites
        alone, at a cost that grows with \eqn{m^3} and not with \eqn{n}.}
      \item{gain}{the parameters move by the score times the gain, 0.01
        for the first \code{t0} iterations and \code{0.01 * t0 / i} at
        iteration \code{i} after that (a Robbins-Monro sequence: the steps
        shrink slowly enough to reach the estimate from afar and fast
        enough to settle there).}
      \item{t0}{the number of iterations at full gain: how far the path
        can travel from its start before its steps shrink.}
      \item{start}{the path starts at a random point of a fixed region:
        coefficients and log variances in \eqn{[-2, 2]}, log range in
        \eqn{[0, 4]}, on the standardised scale described below.}
      \item{truncation}{a step longer than a bound (100 up to \code{t0},
        shrinking as \eqn{(t_0/i)^{0.55}}{(t0 / i)^0.55} after) or one
        that leaves the truncation box (the start region widened by one
        unit on each side for every restart so far) is not taken.}
      \item{restart}{after such a step the path starts again from a new
        random point of the start region, with the box widened, and the
        same iteration is tried again; after 1000 restarts the fit gives
        up with an error.}
      \item{chain}{one path from its own random start; the engine runs
        \code{chains} of them side by side; their spread gives the
        Monte Carlo error of the estimate, and their disagreement (split
        R-hat) is judged against the estimate's standard error (see
        \sQuote{Do the chains agree?}).}
      \item{estimate}{with the engine, the mean over the chains of each
        chain's average over the last half of its run; with
        \code{method = "design"}, the last iterate of its one chain, the
        average of its last half reported beside it.}
    }
    The fit itself never evaluates the likelihood of all \code{n} sites.
    Afterwards \code{\link[=vcov.spatsa_fit]{vcov}}, \code{confint} and
    \code{summary} give standard errors of the estimate (a Godambe
    sandwich over subsamples, with the Monte Carlo variance of the finite
    run), and \code{logLik} the Gaussian log-likelihood at the estimate
    (exact up to 5000 sites, Vecchia's approximation above); the deviance
    is not defined.
  }
  \subsection{The polish: maximum likelihood from the engine's estimate}{
    By default (\code{polish = TRUE}) the engine's run only gives a
    start: from it, steps on the profile log-likelihood of all sites
    (the trend by generalised least squares, the covariance parameters on
    the log scale) climb to the maximum, halving any step that lowers the
    likelihood, until no step entry exceeds 1e-5 or after 20 steps.  The
    first step is a Fisher-scoring step; later ones correct the expected
    information by the curvature that the gradients show along the steps
    taken near the maximum (a secant update), since where the model is
    misspecified the two differ and Fisher scoring alone converges slowly.
    Measured on simulated fields of 10^3 to 10^5 sites from a distant
    start: 5 or 6 steps on exponential fields (Fisher scoring 5 to 7), 8
    to 10 on smooth Matern fields fitted by the exponential (Fisher
    scoring 10 to 20, often stopped at the limit).  A nugget whose maximum
    lies at 0 is held once it falls below a millionth of the partial
    sill, and a Matern smoothness whose maximum is a limit (0.05 or 25)
    is held at that limit, so that both fits converge there;
    \code{summary()} says when the smoothness lies at a limit.  The likelihood is Vecchia's approximation: the sites in a maxmin-type
    order, each conditioned on its \code{neighbours} nearest earlier
    sites; tables of at most 300 sites take the exact likelihood, every
    earlier site.  Measured on simulated fields (2 cores, shared machine):
    the exact likelihood's polish took 0.02 s at 150 sites, 0.09 s at 300,
    0.32 s at 500 and 3.0 s at 1000 (its cost grows with the cube of n),
    the approximation's with 30 neighbours 0.02 to 0.05 s at 150 to 1000
    sites, with log-likelihoods within 0.06 and ranges within 1.6 \% of
    the exact one's.
    The fit then reports the polished estimate: \code{coef()} and the
    methods use it, \code{coef(fit, type = "engine")} gives the engine's
    own; print, summary and glance say which.  Its uncertainty is the
    inverse expected information of the likelihood it maximised:
    \code{vcov()} holds the GLS covariance of the trend and the inverse
    Fisher information of the covariance parameters (on the log scale, the
    angle in degrees), \code{confint()} and \code{summary()} form their
    intervals from it, and \code{logLik()} is that likelihood at the
    estimate (its attribute \code{approximation} names it).  The Godambe
    sandwich stays for \code{polish = FALSE}, \code{type = "engine"} and
    \code{method = "design"}.

    With the polish doing the last part the engine's run is shorter:
    \code{niter} defaults to 250 below \eqn{5 \times 10^4}{5 x 10^4}
    sites and to 1000 from there, chosen on simulated fields (30 fields
    of 155 sites, 10 of 4000, 3 of \eqn{10^5}{10^5}, 2 of
    \eqn{3 \times 10^5}{3 x 10^5} and of \eqn{10^6}{10^6}; four threads
    a fit).  From 50 to 5000 iterations the polished estimates differed
    by at most 0.0003 of any parameter's RMSE, so the run's length buys
    only time.  The run's cost does not grow with the number of sites,
    while a longer run saves the polish steps whose cost does: a whole
    fit took 0.06, 0.09, 0.14 and 0.37 s at 155 sites with 50, 100, 250
    and 1000 iterations, 0.27 s with 250 and 0.56 s with 1000 at 4000,
    but 4.7 s with 250 and 4.1 s with 1000 at \eqn{10^5}{10^5} sites (4
    and 3 polish steps), 8.8 and 6.2 s at \eqn{3 \times 10^5}{3 x 10^5}
    and 32.5 and 25.6 s at \eqn{10^6}{10^6} (5000 iterations: 6.5, 7.4
    and 26.3 s).  Both outlast \code{t0}, so the gain falls.  A given
    \code{niter} is used as it is.

    The trend-gap diagnostic: \code{summary()} shows the engine's trend
    beside the GLS one with their difference in standard errors of the
    difference: the GLS standard error and the Monte Carlo standard error
    of the engine's short run (the spread of its chains) combined, since
    the run's error does not shrink with n (at 10^5 sites a slope's was
    twice its GLS standard error, and the gap in GLS standard errors alone
    reached 7.8 on a field the covariate was independent of).
    Under a correct model the two estimate the same coefficients and
    differ by about a standard error (the engine's estimate is the less
    efficient; the gap's spread is about
    \eqn{\sqrt{Var_{engine}/Var_{GLS} - 1}}{sqrt(Var engine / Var GLS - 1)},
    1 to 2 standard errors at the engine's measured efficiency).  A gap
    above 5 standard errors, which a correct model makes very unlikely, is
    warned about: the covariate is confounded with the spatial field (it
    varies on the field's scale and the two estimators share the variance
    between them differently) or the model is wrong.  The intercept is
    shown but not warned about.
  }
  \subsection{Covariance models}{
    \code{covariance} chooses the family, \code{smoothness} the Matérn's
    \eqn{\nu}{nu} (estimated when \code{NULL}), \code{anisotropy} a
    geometric anisotropy (\code{angle} of the major axis and \code{ratio}
    of the major to the minor range), \code{fixed} holds any parameter at
    a value and \code{weights} gives each site's nugget
    \code{tau2 / weights[i]}.  The engine's exponential fit gives the
    start for any of them (on Matérn fields of 2000 sites a start 10 \%
    off the final estimate in every parameter saved at most 3 of 6 to 10
    Fisher steps, too little to run the engine under the model for a
    start): its estimate is mapped to
    the family's range with the same practical range (the distance where
    the correlation falls to exp(-3), about 5 \%: 3 phi for the
    exponential, 4.75 phi for the Matérn with nu = 1.5, 1.73 phi for the
    Gaussian, 0.81 phi for the spherical), the Matérn's smoothness starts at 0.5 (the exponential
    itself), an anisotropic model at ratio 1.5 in the best of four
    directions; \code{start} and \code{fixed} override any of these.
    \code{coef(fit, covariance = TRUE)} names every parameter the model
    has (\code{phi}, \code{sigma2}, \code{tau2}, \code{smoothness},
    \code{angle}, \code{ratio}); \code{predict()} and the variogram use
    the fitted model.  \code{AIC()} and \code{BIC()} compare families
    fitted to the same sites with the same likelihood approximation (the
    same \code{neighbours}) and refuse other comparisons.
    A geographic sf object, or \code{coords} with
    \code{distance = "sphere"}, is fitted on the sphere: distances are
    chordal through a sphere of radius 6371 km (which keeps every family
    positive definite there) and \code{phi} is in km; the coordinates are
    not rescaled, and the engine's start comes from an equirectangular
    projection of the sites in km.
  }
  \subsection{Tuning: the defaults m = 100, t0 = 100, niter = 5000}{
    On simulated fields of 1000 to 4000 sites these settings gave estimates
    close to exact maximum likelihood.  With these settings a fit took 1.3
    to 1.7 seconds with the engine's 4 chains on 4 cores, on 1000, 1500
    (the bundled example sites, two covariates) and 4000 sites alike, and
    1.0 to 1.5 seconds with \code{method = "design"} (measured on an x86-64
    server shared with other jobs); the time grows with \code{niter} and
    with the cube of \code{m}, and only slowly with \code{n}.  With
    \code{t0 = 10} the gain falls too early and the path freezes near its
    random start, so \code{t0 < 50} is warned about; with \code{t0 >=
    niter} the gain never falls and the coefficients keep oscillating,
    which is warned about too.  Subsamples of fewer than about 60 sites
    give scores so noisy that the range, above all, lands far from maximum
    likelihood; a warning is given when \code{m < 60} (unless \code{m} is the
    number of sites, when every iteration uses all of them).  The cost of an
    iteration grows with the cube of \code{m}.
  }
  \subsection{The engine's defaults: 5 clusters of 20 sites, 4 chains}{
    Measured on simulated fields (sites uniform in a square, range a tenth
    of its side, nugget a sixth of the sill; \file{validate/engine_settings.R}
    in the source, GpGp's Vecchia maximum likelihood on the same fields for
    reference).  At 4000 sites (10 fields, 2 seeds each) 5 x 20, 4 x 25 and
    2 x 50 gave the same errors, at most 1.11 times GpGp's for
    every parameter; 10 x 10 lost on the range and the nugget (1.24 and 1.22
    times GpGp's); uniform subsamples gave 3.8 times GpGp's error on the
    nugget and 1.65 times on the range.  At \eqn{10^4} sites 2 x 50 let
    chains wander (the Monte Carlo error of the range was a quarter of its
    statistical error on average, up to 0.6) and 10 x 10 lost again; 4 x 25 and 5 x 20
    stayed within 3\% of each other over 10 fields and 4 seeds, so the
    default stayed.  Subsamples of m = 200 (10 x 20 or 5 x 40) were 4 times
    slower and worse at 4000 sites, some chains drifting far off.  2, 4 and
    8 chains gave the same errors (the chains' mean differs from run to
    run by 2 to 11\% of the statistical error with 4 chains); 4 keep the
    Monte Carlo error well below the statistical error at no extra wall time
    on 4 cores.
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
    \code{seed = NULL} draws the seed from R's generator
    (\code{sample.int}), so \code{set.seed()} makes fits reproducible and
    \code{fit$seed} repeats one.  With the engine, chain \eqn{k} draws its
    subsamples and its start from its own stream, the C++ standard
    library's \code{std::mt19937_64} seeded from \code{(seed, k)}: the same
    seed gives the same fit on every platform, for any number of threads
    and any sizes of the pieces, and the C library's generator is never
    touched.  With \code{method = "design"} the subsamples and the
    starting points come from the C library's generator, seeded with
    \code{seed} once at the start of the fit: fits repeat on the same
    platform only (another C library has another generator), and the
    estimate is the last iterate.  Each site of a design subsample is
    picked by one draw of that generator reduced to 32767 values, so with
    more than 32767 sites a draw reaches at most 32767 of the remaining
    sites and some sites may never enter a subsample; the engine has no
    such limit.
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
    fit returns nothing.  Each piece continues the random streams where
    the previous one stopped, so the result is bit for bit that of one
    uninterrupted run from the seed, whatever the sizes of the pieces.
    With \code{method = "design"} this relies on nothing else in the R
    process drawing from the C library's generator (\code{rand()}) during
    the fit, which R itself never does.
  }
  \subsection{Diagnostics: the trace, the average, restarts}{
    Every accepted iterate is kept, in the data's units (mapped back
    exactly as the estimates are): \code{plot(fit)} draws the path of every
    parameter, one line a chain, marking \code{t0} and every restart.  The
    average of the iterates over the last half of the run varies far less
    from run to run than the last iterate: on the bundled example sites
    (1500 sites, default settings, 12 seeds) the
    standard deviation over seeds of the two slopes was 7 to 9 times
    smaller for the average than for the last iterate, that of
    \code{log(phi)} about 2 times.  That is why the engine's estimate is
    the chains' average over their last halves (\code{coef(fit, type =
    "last")} gives the mean of their last iterates).  With \code{method =
    "design"} the last iterate remains the estimate, and \code{summary}
    reports the average beside it (\code{coef(fit, type =
    "average")}).  A restart in the last
    tenth of the iterations leaves an estimate that is
    little more than a random start point, and \code{spatsa_fit} then warns
    and suggests a larger \code{niter} or another run.
  }
  \subsection{Do the chains agree?}{
    \code{summary} shows for every parameter the split R-hat of the
    chains' last halves.  With a gain that keeps falling, each chain moves
    very little over its last half, so R-hat exceeds 1.05 on most fits even
    when the chains' disagreement is a negligible part of the estimate's
    uncertainty (on the bundled sites R-hat reached 1.6 for the range
    while the finite run made up less than 0.1 \% of every variance).  A
    parameter is therefore flagged -- by a warning of \code{spatsa_fit} when
    the standard errors are computed with the fit, by a line of
    \code{summary} otherwise -- only when its R-hat exceeds 1.05 and the
    finite run (the spread of the chains) makes up more than 10 \% of its
    variance (the \dQuote{MC share} of \code{summary}).  Such a fit needs a
    larger \code{niter}.
  }
  \subsection{Spatial data and the formula's machinery}{
    With an \code{sf} object (or an \code{sp} object, converted by
    \code{sf::st_as_sf}) the coordinates come from its POINT geometry and
    its CRS is kept in the fit; a geographic CRS (longitude/latitude) is an
    error, because distances in degrees are not planar distances: project
    the data with \code{sf::st_transform} first.  Other geometries are
    refused (\code{sf::st_centroid} reduces them to points); an empty point
    counts as a missing coordinate.  Factor, logical and character
    covariates become indicator columns by \code{\link{model.matrix}} with
    the default contrasts, as in \code{\link{lm}}, and the fit keeps the
    terms, the levels (\code{xlevels}) and the contrasts, so that new sites
    get the same columns.
  }
  \subsection{Errors}{
    Missing values (with the default \code{na.action = na.fail}), infinite
    values, a response that is not numeric, covariates of other types
    (dates, complex numbers), a factor with a single level, fewer than two sites,
    fewer sites than coefficients, constant or collinear covariates,
    \code{m} outside \code{1..n}, \code{niter < 1}, \code{t0 < 1}, a formula
    variable that is not a column of \code{data}, coordinates that are not
    two numeric columns and spatial objects in a geographic CRS are
    errors.  When every step from the start region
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
  \item{sites}{the sites, stored once: the standardised table the
    estimation ran on (one row per site fitted; the two coordinates, the
    response and the covariates in standardised units).  The fitted
    values, residuals, design and coordinates in the data's units are
    derived from it on request: \code{fitted()}, \code{residuals()},
    \code{model.matrix()} and \code{augment()} give them.  Columns of
    whole numbers (factor indicators, counts, coordinates on a grid of
    whole units) come back exactly, other values to within a few units in
    the last place.}
  \item{order}{for the engine, whose table holds the sites in Z-order
    (sites near each other in space near each other in memory): the site
    of each row of \code{sites}; \code{NULL} for the design's method,
    whose table keeps the sites' own order.}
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
  \item{trace}{with \code{trace = TRUE}, the path in the data's units:
    for the engine an array of iterations by parameters (the
    coefficients, \code{phi}, \code{sigma2}, \code{tau2}) by chains;
    with \code{method = "design"} a matrix with one row per iteration and
    one column per parameter, whose last row is the estimate.  \code{NULL}
    otherwise.}
  \item{elapsed}{the elapsed time of the estimation, in seconds.}
  \item{cache}{an environment keeping the standard errors and the
    log-likelihood once computed (with \code{se_plan}: their expected cost
    and whether they were computed with the fit).}
  \item{estimator}{\code{"polish"} for a polished fit (\code{NULL}
    otherwise); then \code{coefficients}, \code{phi}, \code{sigma2} and
    \code{tau2} are the polished estimates, \code{covariance} every
    covariance parameter of the model by name, \code{engine} the engine's
    estimate (\code{coef(fit, type = "engine")}), \code{model} the
    covariance model (family, distance, anisotropy, fixed values, start,
    weights) and \code{polish} the polish's record: steps, convergence,
    whether the likelihood was exact or its neighbours, the
    log-likelihood, the trend's GLS covariance, the information of the
    free parameters and the seconds it took.}
  \item{assign}{the term of each column of the design (as in
    \code{model.matrix}).}
  \item{call}{the call.}
  \item{terms, xlevels, contrasts}{formula form: the model terms, the
    levels of every factor or character covariate and the contrasts, with
    which new sites get the same columns (\code{NULL} in the matrix form).}
  \item{na.action, rows, n_data}{formula form: the sites dropped for a
    missing value (\code{NULL} if none), the rows of \code{data} fitted
    (\code{NULL} when every row was) and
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
                  coords = c("easting", "northing"), seed = 42)
fit
summary(fit)
coef(fit, covariance = TRUE)
coef(fit, covariance = TRUE, type = "average")
plot(fit)

## the same seed gives the same fit
again <- spatsa_fit(y ~ elevation, data = sites,
                    coords = c("easting", "northing"), seed = 42)
identical(coef(fit), coef(again))

## the same model in the matrix form
fit2 <- spatsa_fit(coords = sites[, c("easting", "northing")], y = sites$y,
                   X = sites["elevation"])
coef(fit2)

## factors and subsets as in lm(): soil becomes two indicator columns
sites$soil <- factor(sample(c("clay", "loam", "sand"), n, replace = TRUE))
fit3 <- spatsa_fit(y ~ elevation + soil, data = sites,
                   coords = c("easting", "northing"),
                   subset = elevation > 100, seed = 42)
coef(fit3)
plot(fit3, which = "variogram")

## an sf object with POINT geometry in a projected CRS
if (requireNamespace("sf", quietly = TRUE)) {
  points <- sf::st_as_sf(sites, coords = c("easting", "northing"),
                         crs = 32633)
  fit4 <- spatsa_fit(y ~ elevation, data = points, seed = 42)
  identical(coef(fit4), coef(fit))
}
## the polish: the engine's estimate, then maximum likelihood from it
coef(fit, covariance = TRUE)                    # polished
coef(fit, covariance = TRUE, type = "engine")   # the engine's own
confint(fit)                                    # from the inverse information
logLik(fit)

## a Matérn fit with the smoothness held at 1.5 (smoothness = NULL, the
## default, estimates it), and the choice of family by AIC (same sites,
## same likelihood approximation)
matern <- spatsa_fit(y ~ elevation, data = sites,
                     coords = c("easting", "northing"), seed = 42,
                     covariance = "matern", smoothness = 1.5)
AIC(fit, matern)

## geometric anisotropy
aniso <- spatsa_fit(y ~ elevation, data = sites,
                    coords = c("easting", "northing"), seed = 42,
                    anisotropy = TRUE)
coef(aniso, covariance = TRUE)    # ..., angle (degrees), ratio

## longitude and latitude: fitted on the sphere, the range in km
km_per_degree <- 6371 * pi / 180
lonlat <- data.frame(lon = 11 + sites$easting / 1000 / (km_per_degree * cos(46 * pi / 180)),
                     lat = 46 + sites$northing / 1000 / km_per_degree,
                     y = sites$y, elevation = sites$elevation)
on_sphere <- spatsa_fit(y ~ elevation, data = lonlat,
                        coords = c("lon", "lat"), distance = "sphere",
                        seed = 42)
coef(on_sphere, covariance = TRUE)    # phi in km, about coef(fit)'s / 1000
}
\keyword{models}
\keyword{spatial}
