# residuals(fit, type = "normalized"): the response residuals r (response
# minus fitted trend and offset) decorrelated with the fitted covariance
# Sigma = sigma2 exp(-d / phi) + tau2 I: e = L^-1 r with L L' = Sigma, the
# lower Cholesky factor in the order of the sites.  Under the fitted model
# e is a vector of independent standard normal values, so a QQ plot of e
# or its variogram shows what the model leaves unexplained (nlme's gls
# calls these residuals "normalized").
#
# Exact up to exact_loglik_limit sites (the limit of the exact
# log-likelihood, loglik.R).  Above it they need the Vecchia factor of
# the covariance, which the package does not form yet: refused, rather
# than approximated without saying so.

normalized_residuals <- function(object) {
  n <- object$n
  if (n > exact_loglik_limit)
    fail("normalized residuals of ", n, " sites need the factor of their ",
         n, " x ", n, " covariance; they are computed exactly up to ",
         exact_loglik_limit, " sites, and the Vecchia factor for larger ",
         "fits is not available yet: use type = \"pearson\" or fit a subset")
  if (!is_exponential_fit(object))
    fail("normalized residuals are computed for the exponential covariance ",
         "only, and this fit has another model")
  xy <- sites_coords(object)
  covariance <- exponential_covariance(xy, object$phi, object$sigma2,
                                       object$tau2)
  factor <- tryCatch(chol(covariance), error = function(e) NULL)
  rm(covariance)
  if (is.null(factor))
    fail("the fitted covariance of the sites is not positive definite (as ",
         "coincident sites with a zero nugget make it), so the residuals ",
         "cannot be decorrelated")
  # chol() gives the upper factor U = L'; L^-1 r solves U' e = r.
  e <- backsolve(factor, sites_residuals(object), transpose = TRUE)
  drop(e)
}

# The fitted covariance of all sites, formed column by column into one
# n x n matrix (no distance matrix beside it).
exponential_covariance <- function(xy, phi, sigma2, tau2) {
  n <- nrow(xy)
  covariance <- matrix(0, n, n)
  for (j in seq_len(n)) {
    d <- sqrt((xy[, 1L] - xy[j, 1L])^2 + (xy[, 2L] - xy[j, 2L])^2)
    covariance[, j] <- sigma2 * exp(-d / phi)
  }
  diag(covariance) <- sigma2 + tau2
  covariance
}

# Whether the fit's covariance is the isotropic planar exponential with
# one nugget (the model of every fit that carries no other).
is_exponential_fit <- function(object) {
  model <- covariance_signature(object)
  identical(model$family, "exponential") && !isTRUE(model$anisotropic) &&
    identical(model$distance, "planar") && !model$weighted &&
    identical(model$parameters, c("phi", "sigma2", "tau2"))
}

# What makes two fits' covariance models the same: the family, the
# distance, anisotropy, weights on the nuggets and the parameters named
# by coef(); a fit that carries no model ("model") has the exponential.
covariance_signature <- function(object) {
  model <- object[["model"]]
  p <- length(object$coefficients)
  list(family = model$family %||% "exponential",
       distance = model$distance %||% "planar",
       anisotropic = isTRUE(model$anisotropic),
       weighted = !is.null(model$weights) || !is.null(object[["weights"]]),
       parameters = names(coef(object, covariance = TRUE))[-seq_len(p)])
}
