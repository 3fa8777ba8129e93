# broom-style summaries: tidy() one row per parameter, glance() one row per
# fit, augment() the sites with their fitted trend and residuals.  They
# are methods of the generics package's tidy, glance and augment,
# registered when that package is loaded (it is only suggested).

# The estimate of every parameter; with several chains (method = "engine")
# their Monte Carlo standard error and split R-hat, with the design's one
# chain the average of its last half beside the last iterate.
tidy.spatsa_fit <- function(x, ...) {
  estimate <- coef(x, covariance = TRUE)
  p <- length(x$coefficients)
  out <- data.frame(term = names(estimate),
                    component = rep(c("trend", "covariance"), c(p, length(estimate) - p)),
                    estimate = unname(estimate), stringsAsFactors = FALSE)
  if (is_polished(x)) {
    # The polish's estimate: the engine's chains are its start only.
  } else if (!is.null(x$mc_se)) {
    out$mc.se <- unname(x$mc_se[names(estimate)])
    out$rhat <- unname(x$rhat[names(estimate)])
  } else {
    out$average <- unname(coef(x, covariance = TRUE, type = "average")[names(estimate)])
  }
  out
}

# The estimator a fit reports, in a word or two (glance's column).
estimator_name <- function(x) {
  if (is_polished(x))
    return(paste("maximum likelihood,", polish_approximation(x)))
  if (is_engine_fit(x)) "stochastic approximation (engine)" else
    "stochastic approximation (design)"
}

glance.spatsa_fit <- function(x, ...) {
  values <- if (is_polished(x)) x$covariance else covariance_parameters(x)
  nu <- if ("smoothness" %in% names(values)) values[["smoothness"]] else 0.5
  family <- if (is_polished(x)) x$model$family else "exponential"
  data.frame(nobs = x$n, df.residual = df.residual.spatsa_fit(x),
             sigma = sigma.spatsa_fit(x), estimator = estimator_name(x),
             covariance = family,
             effective.range = practical_range_units(family, nu) * x$phi,
             sill = x$sigma2 + x$tau2,
             m = x$m, t0 = x$t0, niter = x$niter, restarts = x$restarts,
             seed = x$seed, elapsed = x$elapsed, stringsAsFactors = FALSE)
}

# 'data' is the data the fit was made from (a data frame or an sf object,
# with one row per site fitted or with every row of the original data;
# rows not fitted get NA) or NULL, for the coordinates and the response.
augment.spatsa_fit <- function(x, data = NULL, ...) {
  fitted <- sites_trend(x)
  residual <- sites_residuals(x)
  if (is.null(data)) {
    response <- if (!is.null(x$terms)) deparse(x$terms[[2L]]) else "y"
    out <- data.frame(sites_coords(x), sites_response(x), check.names = FALSE)
    names(out)[3L] <- response
    out$.fitted <- fitted
    out$.resid <- residual
    return(out)
  }
  rows <- nrow(data)
  if (identical(rows, x$n)) {
    at <- seq_len(rows)
  } else if (!is.null(x$n_data) && identical(rows, x$n_data)) {
    at <- sites_rows(x)
  } else {
    fail("'data' has ", rows, " rows, but the fit has ", x$n, " sites",
         if (!is.null(x$n_data) && x$n_data != x$n)
           paste0(" from ", x$n_data, " rows of its data"),
         ": give the data the fit was made from")
  }
  padded <- function(v) replace(rep(NA_real_, rows), at, v)
  data$.fitted <- padded(fitted)
  data$.resid <- padded(residual)
  data
}
