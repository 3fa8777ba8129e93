# A dense reference for the covariance models: the n x n covariance of a
# model and the exact Gaussian profile log-likelihood (the trend by GLS),
# maximised by optim() over the free parameters.  Written straight from
# the model's definition (include/spatsa_covariance.h), for small tables;
# the tests and validate/covariance_models.R compare the package with it.

dense_distances <- function(xy, model, angle = 0, ratio = 1) {
  if (identical(model$distance, "sphere")) {
    r <- pi / 180
    p <- cbind(cos(xy[, 2] * r) * cos(xy[, 1] * r),
               cos(xy[, 2] * r) * sin(xy[, 1] * r), sin(xy[, 2] * r))
    return(6371 * as.matrix(stats::dist(p)))
  }
  if (isTRUE(model$anisotropic)) {
    a <- angle * pi / 180
    u <- xy[, 1] * cos(a) + xy[, 2] * sin(a)
    v <- (-xy[, 1] * sin(a) + xy[, 2] * cos(a)) * ratio
    xy <- cbind(u, v)
  }
  as.matrix(stats::dist(xy))
}

dense_covariance <- function(xy, model, values, weights = NULL) {
  h <- dense_distances(xy, model, values[["angle"]] %||% 0, values[["ratio"]] %||% 1)
  nu <- if ("smoothness" %in% names(values)) values[["smoothness"]] else 0.5
  C <- values[["sigma2"]] *
    matrix(spatsa:::family_correlation(model$family, h / values[["phi"]], nu), nrow(h))
  w <- if (is.null(weights)) rep(1, nrow(h)) else weights
  C + diag(values[["tau2"]] / w, nrow(h))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The profile log-likelihood at the covariance parameters 'values', with
# beta by GLS: list(loglik, beta, beta_vcov).
dense_profile <- function(xy, y, X, model, values, weights = NULL) {
  C <- dense_covariance(xy, model, values, weights)
  R <- chol(C)
  D <- cbind(1, X)
  Ry <- backsolve(R, y, transpose = TRUE)
  RD <- backsolve(R, D, transpose = TRUE)
  info <- crossprod(RD)
  beta <- solve(info, crossprod(RD, Ry))
  r <- Ry - RD %*% beta
  list(loglik = -0.5 * (length(y) * log(2 * pi) + 2 * sum(log(diag(R))) + sum(r^2)),
       beta = drop(beta), beta_vcov = solve(info))
}

# Maximum likelihood over the free parameters (positive ones on the log
# scale, the angle in degrees), from 'start' (every used parameter).
dense_ml <- function(xy, y, X, model, start, fixed = NULL, weights = NULL) {
  free <- setdiff(names(start), names(fixed))
  to_values <- function(w) {
    v <- start
    v[free] <- ifelse(free == "angle", w, exp(w))
    v[names(fixed)] <- fixed
    v
  }
  w0 <- ifelse(free == "angle", start[free], log(start[free]))
  objective <- function(w) {
    out <- tryCatch(dense_profile(xy, y, X, model, to_values(w), weights)$loglik,
                    error = function(e) -1e300)
    -out
  }
  opt <- stats::optim(w0, objective, method = "BFGS",
                      control = list(reltol = 1e-12, maxit = 500))
  values <- to_values(opt$par)
  c(list(values = values), dense_profile(xy, y, X, model, values, weights))
}
