# residuals(fit, type = "normalized"): the response residuals r (response
# minus fitted trend and offset) decorrelated with the fitted covariance
# Sigma = sigma2 exp(-d / phi) + tau2 I: e = L^-1 r with L L' = Sigma, the
# lower Cholesky factor in the order of the sites.  Under the fitted model
# e is a vector of independent standard normal values, so a QQ plot of e
# or its variogram shows what the model leaves unexplained (nlme's gls
# calls these residuals "normalized").
#
# Exact up to exact_loglik_limit sites (the limit of the exact
# log-likelihood, loglik.R).  Above it through Vecchia's factor of the
# covariance (the polish's, spatsa_polish.h): site i, in a maxmin-type
# order, decorrelated from its nearest earlier sites, e_i = (r_i -
# E[r_i | them]) / sd[r_i | them], with the trend by generalised least
# squares; for a polished fit the approximation it maximised.

# Neighbours of the Vecchia residuals of a fit that was not polished.
vecchia_residual_neighbours <- 30L

normalized_residuals <- function(object) {
  exact <- object$n <= exact_loglik_limit
  # Other models, weights and the sphere through the polish's factor,
  # conditioned on every earlier site up to the limit (exact too).
  if (!exact || !is_exponential_fit(object))
    return(vecchia_residuals(object, exact = exact))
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

# Vecchia-normalised residuals from a polish of the fit's table that
# runs no step (max_steps = 0: it orders the sites, finds their neighbour
# sets and evaluates at the fit's estimate), in the sites' order; with
# exact, each site conditioned on every earlier one.
vecchia_residuals <- function(object, exact = FALSE) {
  model <- object$model %||%
    list(family = "exponential", distance = "planar", anisotropic = FALSE)
  n <- object$n
  p <- length(object$coefficients)
  values <- if (is_polished(object)) object$polish$scaled else
    scale_parameters(c(phi = object$phi, sigma2 = object$sigma2, tau2 = object$tau2),
                     polish_scaling(object$scaling, model))
  settings <- list(neighbours = object$polish$neighbours %||% vecchia_residual_neighbours,
                   tolerance = polish_tolerance,
                   exact_limit = if (exact) n else 0L)
  if (is.na(settings$neighbours)) settings$neighbours <- vecchia_residual_neighbours
  threads <- uncertainty_threads(object)
  handle <- new_polish(sites_table(object), n, p, table_model(object, model),
                       values, settings, object$seed, max_steps = 0L)
  quiet <- list(update = function(done) invisible(), close = function() invisible())
  run <- drive_polish(handle, threads, quiet)
  if (run$status != polish_status[["done"]]) polish_failure(run)
  out <- .Call("spatsa_polish_residuals", handle, as.integer(threads),
               PACKAGE = "spatsa")
  if (out$status != polish_status[["done"]])
    fail("the Vecchia-normalised residuals cannot be formed at this ",
         "estimate (status ", out$status, ")")
  # The table holds the sites in sites_order().
  in_site_order(object, out$values)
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
