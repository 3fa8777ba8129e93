\name{spatsa_cv}
\alias{spatsa_cv}
\alias{print.spatsa_cv}
\title{Cross-Validation of a Spatial Fit}
\description{
  Predicts every observed site of a fit made by \code{\link{spatsa_fit}}
  from the sites outside its fold, either with the fit's parameters held
  fixed or with the parameters refitted on each fold's complement, and
  scores the predictions: root mean squared prediction error, the
  coverage of the prediction intervals and the continuous ranked
  probability score.
}
\usage{
spatsa_cv(object, folds = 10, refit = FALSE, neighbours = 50,
          level = 0.95, seed = NULL, cores = 1,
          progress = interactive())

\method{print}{spatsa_cv}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{object}{a fit of class \code{"spatsa_fit"}.}
  \item{folds}{the number of folds (2 to n; the sites are dealt to them at
    random, the folds' sizes differing by at most one), \code{"loo"}
    (leave-one-out: every site its own fold), or a vector of n fold
    labels, one per fitted site in the fit's order (numbers, strings or a
    factor; spatial blocks, for example).}
  \item{refit}{\code{FALSE}: every fold is predicted with the fit's
    parameters (\code{coef(object, covariance = TRUE)}); fast, one call
    for all folds.  \code{TRUE}: the model is refitted on each fold's
    complement with the fit's own settings (method, m, t0, niter,
    subsample scheme, chains, standardisation), each refit seeded from
    \code{seed}, and the fold is kriged with the refitted parameters.}
  \item{neighbours}{the number of nearest sites outside the fold each
    prediction uses, as in \code{\link{predict.spatsa_fit}}; \code{Inf}
    uses them all.}
  \item{level}{the coverage of the prediction intervals scored, in (0, 1).}
  \item{seed}{a whole number fixing the folds and the refits' seeds;
    \code{NULL} draws one from R's generator (so \code{set.seed()} makes
    the result reproducible).  R's generator is left as it was.}
  \item{cores}{threads for the kriging and for each refit's chains.  With
    \code{refit = TRUE} and more cores than a refit's chains use (one for
    \code{method = "design"}), folds are refitted side by side in forked
    worker processes (\code{\link[parallel]{mclapply}}; not on Windows),
    with the same results.}
  \item{progress}{with \code{refit = TRUE} and folds refitted one after
    another, show a progress bar over the folds.}
  \item{x}{a result of \code{spatsa_cv}.}
  \item{digits}{significant digits printed.}
  \item{\dots}{not used (refused).}
}
\details{
  Site \eqn{i} is predicted as a new observation by kriging (as
  \code{predict(type = "response")} does) from its \code{neighbours}
  nearest sites among those of other folds, so its residual
  \eqn{y_i - \hat y_i}{y_i - yhat_i} and standard error (nugget included)
  are those of a prediction at a site the model did not see; with weights
  on the nuggets, site \eqn{i}'s own nugget \eqn{\tau^2 / w_i}{tau2 / w_i}.  With fixed
  parameters the module's left-out kriging does every fold in one call
  (\code{spatsa_predict_left_out}); these predictions still lean on
  parameters estimated from every site, so the scores are a little
  optimistic beside those of \code{refit = TRUE}, which costs one fit per
  fold.  A refit's warnings are gathered into one warning at the end.

  The scores, over the sites that could be predicted: RMSPE
  \eqn{\sqrt{\mathrm{mean}(e_i^2)}}{sqrt(mean(e^2))}, the mean absolute
  error, the mean error (bias), the share of observations inside their
  prediction intervals (coverage), the mean squared standardised error
  \eqn{\mathrm{mean}(e_i^2 / s_i^2)}{mean(e^2 / s^2)} (near 1 when the
  standard errors are right on average) and the mean CRPS of the Gaussian
  predictive distribution,
  \eqn{s\,(z(2\Phi(z) - 1) + 2\phi(z) - 1/\sqrt{\pi})}{s (z (2 Phi(z) - 1) + 2 phi(z) - 1 / sqrt(pi))}
  with \eqn{z = e / s}{z = e / s}, in the response's units (lower is
  better).
}
\value{
  An object of class \code{"spatsa_cv"}: a list with
  \item{predictions}{a data frame with one row per site, in the fit's
    order: \code{fold}, \code{observed}, \code{fit}, \code{se.fit},
    \code{lwr}, \code{upr}.}
  \item{statistics}{the named scores \code{rmspe}, \code{mae}, \code{bias},
    \code{coverage}, \code{msse}, \code{crps} and the number of sites
    \code{predicted}.}
  \item{folds, loo, refit, neighbours, level, seed}{the settings used.}
  \item{parameters}{with \code{refit = TRUE}, the matrix of each fold's
    refitted estimates (rows folds, columns those of \code{coef(object,
    covariance = TRUE)}); \code{NULL} otherwise.}
  \item{elapsed}{seconds taken.}
  \item{call}{the call.}
}
\seealso{\code{\link{predict.spatsa_fit}}, \code{\link{spatsa_fit}}.}
\examples{
set.seed(1)
n <- 300
sites <- data.frame(easting = runif(n, 0, 100), northing = runif(n, 0, 100))
d <- as.matrix(dist(sites))
sites$y <- 1 + drop(crossprod(chol(exp(-d / 15)), rnorm(n))) + rnorm(n, sd = 0.3)
fit <- spatsa_fit(y ~ 1, data = sites, coords = c("easting", "northing"),
                  seed = 1, niter = 2000, progress = FALSE)
spatsa_cv(fit, folds = "loo")
cv <- spatsa_cv(fit, folds = 5, seed = 2)
cv$statistics
}
