# broom-style summaries: tidy() one row per parameter, glance() one row per
# fit, augment() the sites with their fitted trend and residuals, or new
# sites with their predictions.  They are methods of the generics
# package's tidy, glance and augment, registered when that package is
# loaded (it is only suggested).

tidy_effects <- c("trend", "covariance")

# The estimate of every parameter with its standard error; for the trend
# the Wald statistic and p-value, for the covariance parameters (tested
# against a boundary, where the Wald test does not hold) none.  With
# conf.int the intervals of confint().  With several chains
# (method = "engine") their Monte Carlo standard error and split R-hat,
# with the design's one chain the average of its last half beside the
# last iterate.
tidy.spatsa_fit <- function(x, conf.int = FALSE, conf.level = 0.95,
                            effects = c("trend", "covariance"), ...) {
  refuse_dots("tidy()", ...)
  conf.int <- as_flag(conf.int, "conf.int")
  if (!is.numeric(conf.level) || length(conf.level) != 1L ||
      is.na(conf.level) || conf.level <= 0 || conf.level >= 1)
    fail("'conf.level' must be a single number between 0 and 1")
  if (!is.character(effects) || !length(effects) || anyNA(effects) ||
      !all(effects %in% tidy_effects))
    fail("'effects' chooses the rows: \"trend\" (the coefficients), ",
         "\"covariance\" (phi, sigma2, tau2) or both (the default)")
  estimate <- coef(x, covariance = TRUE)
  p <- length(x$coefficients)
  k <- length(estimate) - p
  out <- data.frame(term = names(estimate),
                    component = rep(tidy_effects, c(p, k)),
                    estimate = unname(estimate), stringsAsFactors = FALSE)
  se <- tryCatch(sqrt(diag(vcov(x))), error = function(e) e)
  if (inherits(se, "error")) {
    warning("no standard errors (", conditionMessage(se), "): std.error, ",
            "statistic, p.value and the intervals are NA", call. = FALSE)
    se <- rep(NA_real_, p + k)
  }
  trend <- seq_len(p)
  covariance <- p + seq_len(k)
  # The covariance parameters' variances are on the log scale: the
  # standard error of the parameter itself by the delta method.
  out$std.error <- if (is_polished(x) && !all(is.na(se))) unname(c(se[trend], polish_parameter_se(x, se)))
    else unname(c(se[trend], out$estimate[covariance] * se[covariance]))
  out$statistic <- c(out$estimate[trend] / out$std.error[trend], rep(NA_real_, k))
  out$p.value <- 2 * stats::pnorm(-abs(out$statistic))
  if (conf.int) {
    intervals <- if (all(is.na(se))) matrix(NA_real_, p + k, 2L) else
      confint(x, level = conf.level)
    out$conf.low <- unname(intervals[, 1L])
    out$conf.high <- unname(intervals[, 2L])
  }
  if (is_polished(x)) {
    # The polish's estimate: the engine's chains are its start only.
  } else if (!is.null(x$mc_se)) {
    out$mc.se <- unname(x$mc_se[names(estimate)])
    out$rhat <- unname(x$rhat[names(estimate)])
  } else {
    out$average <- unname(coef(x, covariance = TRUE, type = "average")[names(estimate)])
  }
  out[out$component %in% effects, , drop = FALSE]
}

# One row: the size of the fit, the likelihood and its criteria (from
# logLik(), whose approximation is named), the covariance in words and
# the run's settings.
# The estimator a fit reports, in a word or two (glance's column).
estimator_name <- function(x) {
  if (is_polished(x))
    return(paste("maximum likelihood,", polish_approximation(x)))
  if (is_engine_fit(x)) "stochastic approximation (engine)" else
    "stochastic approximation (design)"
}

glance.spatsa_fit <- function(x, ...) {
  refuse_dots("glance()", ...)
  ll <- tryCatch(stats::logLik(x), error = function(e) e)
  if (inherits(ll, "error")) {
    warning("no log-likelihood (", conditionMessage(ll), "): logLik, AIC ",
            "and BIC are NA", call. = FALSE)
    ll <- structure(NA_real_, df = NA_real_, approximation = NA_character_)
  }
  df <- attr(ll, "df")
  value <- as.numeric(ll)
  values <- if (is_polished(x)) x$covariance else covariance_parameters(x)
  nu <- if ("smoothness" %in% names(values)) values[["smoothness"]] else 0.5
  family <- if (is_polished(x)) x$model$family else "exponential"
  data.frame(nobs = x$n, df.residual = df.residual.spatsa_fit(x),
             sigma = sigma.spatsa_fit(x),
             logLik = value, AIC = -2 * value + 2 * df,
             BIC = -2 * value + log(x$n) * df,
             likelihood = attr(ll, "approximation"),
             estimator = estimator_name(x), covariance = family,
             effective.range = practical_range_units(family, nu) * x$phi,
             sill = x$sigma2 + x$tau2,
             m = x$m, t0 = x$t0, niter = x$niter, restarts = x$restarts,
             seed = x$seed, elapsed = x$elapsed, stringsAsFactors = FALSE)
}

# 'data' is the data the fit was made from (a data frame or an sf object,
# with one row per site fitted or with every row of the original data;
# rows not fitted get NA) or NULL, for the coordinates and the response.
# 'newdata' are new sites: they come back with the prediction of a new
# observation at each (.fitted) and with se_fit its standard error.
augment.spatsa_fit <- function(x, data = NULL, newdata = NULL,
                               se_fit = FALSE, ...) {
  refuse_dots("augment()", ...)
  se_fit <- as_flag(se_fit, "se_fit")
  if (!is.null(newdata)) {
    if (!is.null(data))
      fail("give 'data' (the sites fitted, with their fitted trend and ",
           "residuals) or 'newdata' (new sites, with their predictions), ",
           "not both")
    if (is.null(x$terms))
      fail("the fit was made by the matrix form: predict at new sites with ",
           "predict(fit, coords = , X = )")
    # The plain vector (or list), also for sf new data, whose columns the
    # predictions join.
    predicted <- predict.spatsa_fit(x, newdata, se.fit = se_fit, sf = FALSE)
    newdata$.fitted <- if (se_fit) predicted$fit else predicted
    if (se_fit) newdata$.se.fit <- predicted$se.fit
    return(newdata)
  }
  if (se_fit)
    fail("'se_fit' goes with 'newdata': the fitted trend at the sites ",
         "fitted has no standard error here")
  fitted <- sites_trend(x) + sites_offset(x)
  residual <- sites_residuals(x)
  if (is.null(data)) {
    response <- if (!is.null(x$terms)) deparse(x$terms[[2L]]) else "y"
    out <- data.frame(sites_coords(x), sites_response(x) + sites_offset(x), check.names = FALSE)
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
