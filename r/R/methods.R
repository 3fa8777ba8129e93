# Methods for fits of class "spatsa_fit".

covariance_parameters <- function(object) {
  c(phi = object$phi, sigma2 = object$sigma2, tau2 = object$tau2)
}

# The covariance parameters as print() and summary() label them.
covariance_labels <- function(phi, sigma2, tau2)
  c("range phi" = phi, "partial sill sigma2" = sigma2, "nugget tau2" = tau2)

# The derived quantities a geostatistician reads off a variogram.
describe_ranges <- function(phi, sigma2, tau2, digits) {
  paste0("effective range 3 phi = ", format(3 * phi, digits = digits),
         " (correlation down to 5%); sill sigma2 + tau2 = ",
         format(sigma2 + tau2, digits = digits), "\n")
}

# Colours of overlaid chains (a qualitative palette, recycled).
chain_palette <- c("#1B9E77", "#D95F02", "#7570B3", "#E7298A", "#66A61E",
                   "#E6AB02", "#A6761D", "#666666")

is_engine_fit <- function(object) identical(object$method, "engine")

# The fit's own estimate by default: for a polished fit the polish's
# ("polish"), for the engine the mean over chains of each chain's average
# over the last half of its run ("average"), for the design's method the
# last iterate ("last").  "engine" is the engine's estimate whether or not
# it was polished; "last" of an engine fit is the mean of the chains' last
# iterates; "average" of a design fit the average of its last half.
estimate_type <- function(object, type) {
  if (is.null(type))
    return(if (is_polished(object)) "polish" else
      if (is_engine_fit(object)) "average" else "last")
  if (!is.character(type) || length(type) != 1L || is.na(type))
    fail("'type' must be one of \"polish\", \"engine\", \"average\", ",
         "\"last\", \"chains\"")
  type <- match.arg(type, c("polish", "engine", "average", "last", "chains"))
  if (type == "polish" && !is_polished(object))
    fail("type = \"polish\": this fit was not polished (",
         if (is_engine_fit(object)) "polish = FALSE" else "method = \"design\"",
         ")")
  if (type == "engine") {
    if (!is_engine_fit(object))
      fail("type = \"engine\": this fit was made by method = \"design\", ",
           "not by the engine")
    if (!is_polished(object)) type <- "average"
  }
  type
}

estimate_of <- function(object, type = NULL) {
  type <- estimate_type(object, type)
  if (type == "polish") return(object)
  if (type == "engine") return(object$engine)
  if (type == "last") return(if (is_engine_fit(object)) object$last else object)
  if (is.null(object$average))
    stop("this fit carries no average of its iterates", call. = FALSE)
  object$average
}

# type = "chains": one row per chain, its average over the last half.
coef.spatsa_fit <- function(object, covariance = FALSE, type = NULL, ...) {
  refuse_dots("coef()", ...)
  if (estimate_type(object, type) == "chains") {
    per_chain <- if (is_engine_fit(object)) object$chain_average else
      matrix(coef(object, covariance = TRUE, type = "average"), nrow = 1L,
             dimnames = list("chain 1", names(coef(object, TRUE, "average"))))
    p <- length(object$coefficients)
    return(if (isTRUE(covariance)) per_chain else per_chain[, seq_len(p), drop = FALSE])
  }
  polished <- estimate_type(object, type) == "polish"
  est <- estimate_of(object, type)
  if (isTRUE(covariance))
    c(est$coefficients,
      if (polished) object$covariance else covariance_parameters(est))
  else est$coefficients
}

# With na.action = na.exclude, fitted values and residuals are padded with
# NA to the rows of the data; otherwise they are one per site fitted.
fitted.spatsa_fit <- function(object, ...) {
  refuse_dots("fitted()", ...)
  stats::napredict(object$na.action, sites_trend(object) + sites_offset(object))
}

# "response": the response minus the fitted trend (and offset);
# "pearson": the same over sigma(fit); "normalized": decorrelated with the
# fitted covariance (residuals.R).
residuals.spatsa_fit <- function(object,
                                 type = c("response", "pearson", "normalized"),
                                 ...) {
  refuse_dots("residuals()", ...)
  types <- c("response", "pearson", "normalized")
  if (!is.character(type) || !length(type) || !type[1L] %in% types)
    fail("residuals(type = ", deparse(type[1L]), ") is not available for a ",
         "spatsa fit: \"response\" (the default) is the response minus the ",
         "fitted trend, \"pearson\" the same divided by sigma(fit), the ",
         "marginal standard deviation sqrt(sigma2 + tau2), and ",
         "\"normalized\" the residuals decorrelated with the fitted covariance")
  r <- switch(type[1L],
              response = sites_residuals(object),
              pearson = sites_residuals(object) / sigma.spatsa_fit(object),
              normalized = normalized_residuals(object))
  stats::naresid(object$na.action, r)
}

nobs.spatsa_fit <- function(object, ...) {
  refuse_dots("nobs()", ...)
  object$n
}

# The marginal standard deviation of the response around the trend: the
# square root of the sill, sigma in the sense of gls(), whose
# correlation matrix takes the rest.
sigma.spatsa_fit <- function(object, ...) {
  refuse_dots("sigma()", ...)
  sqrt(object$sigma2 + object$tau2)
}

# The residual degrees of freedom of the trend, as gls() counts them: the
# sites minus the coefficients.
df.residual.spatsa_fit <- function(object, ...) {
  refuse_dots("df.residual()", ...)
  object$n - length(object$coefficients)
}

# A fit of a spatial model has no deviance of its own (lm's is the residual
# sum of squares, a saturated model's likelihood is not defined here): the
# comparisons a deviance serves go through logLik(), AIC() and anova().
deviance.spatsa_fit <- function(object, ...)
  fail("deviance() is not defined for a spatsa fit: compare fits by ",
       "logLik(fit) (the Gaussian log-likelihood of all n sites at the ",
       "estimate), AIC(), BIC() or anova(fit0, fit)")

model.matrix.spatsa_fit <- function(object, ...) {
  refuse_dots("model.matrix()", ...)
  sites_design(object)
}

formula.spatsa_fit <- function(x, ...) {
  refuse_dots("formula()", ...)
  if (is.null(x$terms))
    fail("this fit was made by the matrix form (coords, y, X) and has no ",
         "formula")
  stats::formula(x$terms)
}

# The heading of print() and summary(): which estimator the fit reports.
estimator_heading <- function(x) {
  if (is_polished(x))
    return(paste0("Spatial regression by maximum likelihood (",
                  polish_approximation(x), "),\npolished from the ",
                  "stochastic approximation's estimate\n"))
  "Spatial regression by stochastic approximation\n"
}

print.spatsa_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                             ...) {
  refuse_dots("print()", ...)
  cat(estimator_heading(x), "\nCall:\n", sep = "")
  print(x$call)
  cat("\nTrend coefficients:\n")
  print(x$coefficients, digits = digits)
  if (is_polished(x)) {
    print_model_parameters(x, digits)
  } else {
    print_exponential_covariance(c(phi = x$phi, sigma2 = x$sigma2, tau2 = x$tau2), digits)
  }
  cat(x$n, "sites")
  if (length(x$na.action)) cat(" (", stats::naprint(x$na.action), ")", sep = "")
  cat("\n")
  invisible(x)
}

summary.spatsa_fit <- function(object, ...) {
  refuse_dots("summary()", ...)
  if (is_polished(object)) return(summary_polish(object))
  if (is_engine_fit(object)) return(summary_engine(object))
  estimates <- cbind(last = coef(object, covariance = TRUE),
                     average = if (!is.null(object$average))
                       coef(object, covariance = TRUE, type = "average")
                     else NA_real_)
  summary_of_run(object, estimates)
}

# The summary of a fit by the engine or the design's method, not polished:
# the coefficient table, the covariance parameters, `estimates` and the
# run's settings, with the engine's own fields in `engine_fields`.
summary_of_run <- function(object, estimates, engine_fields = list()) {
  uncertainty <- uncertainty_tables(object)
  structure(c(list(call = object$call,
                   coefficients = coefficient_table(object, uncertainty),
                   covariance = covariance_parameters(object),
                   estimates = estimates,
                   averaged_iterations = object$averaged_iterations,
                   residuals = sites_residuals(object),
                   n = object$n, m = object$m, t0 = object$t0,
                   niter = object$niter, standardize = object$standardize,
                   seed = object$seed, restarts = object$restarts,
                   restart_iterations = object$restart_iterations,
                   elapsed = object$elapsed, na.action = object$na.action,
                   uncertainty = uncertainty),
              engine_fields),
            class = "summary.spatsa_fit")
}

# The coefficient table of summary() (coef(summary(fit))), as lm's: the
# estimates, their standard errors, z values and p-values of the Wald
# tests; NA beside the estimates when the standard errors cannot be formed
# (summary() prints why).
coefficient_table <- function(object, uncertainty) {
  if (!is.null(uncertainty$coefficients))
    return(uncertainty$coefficients[, 1:4, drop = FALSE])
  est <- object$coefficients
  cbind(Estimate = est, "Std. Error" = NA_real_, "z value" = NA_real_,
        "Pr(>|z|)" = NA_real_)
}

coef.summary.spatsa_fit <- function(object, ...) {
  refuse_dots("coef()", ...)
  object$coefficients
}

# "1, 1, 250 and 4908"; long lists shortened in the middle.
describe_iterations <- function(iterations) {
  shown <- if (length(iterations) > 8L)
    c(utils::head(iterations, 4L), "...", utils::tail(iterations, 3L))
  else iterations
  if (length(shown) == 1L) return(as.character(shown))
  paste(paste(utils::head(shown, -1L), collapse = ", "), "and",
        utils::tail(shown, 1L))
}

# An engine fit: the estimate beside its Monte Carlo standard error and
# split R-hat, and each chain's restarts.
summary_engine <- function(object) {
  estimates <- cbind(Estimate = coef(object, covariance = TRUE),
                     `MC SE` = object$mc_se, `R-hat` = object$rhat)
  summary_of_run(object, estimates,
                 list(engine = TRUE, chains = object$chains, cores = object$cores,
                      subsample = object$subsample, clusters = object$clusters,
                      cluster_size = object$cluster_size,
                      chain_restarts = object$chain_restarts))
}

# The exponential covariance of a fit or its summary: the parameters in
# words, the effective range and the sill.
print_exponential_covariance <- function(covariance, digits) {
  cat("\nExponential covariance: partial sill * exp(-d / range), plus a nugget\n")
  print(covariance_labels(covariance[["phi"]], covariance[["sigma2"]],
                          covariance[["tau2"]]), digits = digits)
  cat(describe_ranges(covariance[["phi"]], covariance[["sigma2"]],
                      covariance[["tau2"]], digits))
}

print_summary_engine <- function(x, digits) {
  cat("\nEstimates: the mean over ", x$chains, " chain",
      if (x$chains > 1L) "s", " of each chain's average over iterations ",
      x$averaged_iterations[1L], "-", x$averaged_iterations[2L],
      "\n(Monte Carlo standard error from the spread of the chains; ",
      "split R-hat of the last halves):\n", sep = "")
  shown <- x$estimates
  k <- nrow(shown)
  rownames(shown)[(k - 2L):k] <- names(covariance_labels(1, 1, 1))
  print(shown, digits = digits)
  print_exponential_covariance(x$covariance, digits)
  if (!is.null(x$uncertainty)) print_uncertainty_tables(x$uncertainty, digits)
  share <- NULL
  if (!is.null(x$uncertainty) && is.null(x$uncertainty$error))
    share <- c(x$uncertainty$coefficients[, "MC share"],
               x$uncertainty$covariance[, "MC share"])
  slow <- unsettled_parameters(x$estimates[, "R-hat"],
                               if (!is.null(share)) stats::setNames(share, rownames(x$estimates)))
  if (length(slow))
    cat("R-hat above ", rhat_bound, " for ", paste(slow, collapse = ", "),
        " while the finite run makes up more than ", 100 * run_share_bound,
        " % of the variance: the chains have not settled on one value\n", sep = "")
  cat("\n", x$n, " sites; subsample m = ", x$m,
      if (x$subsample == "clusters")
        paste0(" (", x$clusters, " clusters of ", x$cluster_size, " nearest sites)")
      else " (uniform)",
      ", niter = ", x$niter, ", t0 = ", x$t0, "; ", x$chains, " chain",
      if (x$chains > 1L) "s", " on ", x$cores, " core", if (x$cores > 1L) "s",
      "; standardized: ", if (x$standardize) "yes" else "no",
      "; seed ", x$seed, "\n", sep = "")
  if (length(x$na.action)) cat(stats::naprint(x$na.action), "\n", sep = "")
  if (x$restarts == 0L) {
    cat("Restarts: none\n")
  } else {
    cat("Restarts:\n")
    for (k in seq_along(x$chain_restarts))
      if (x$chain_restarts[k] > 0L)
        cat("  chain ", k, ": ", x$chain_restarts[k], " (at iteration",
            if (x$chain_restarts[k] > 1L) "s", " ",
            describe_iterations(x$restart_iterations[[k]]), ")\n", sep = "")
  }
}

print.summary.spatsa_fit <- function(x,
                                     digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  refuse_dots("print()", ...)
  cat(x$heading %||% "Spatial regression by stochastic approximation\n",
      "\nCall:\n", sep = "")
  print(x$call)
  cat("\nTrend residuals:\n")
  quartiles <- stats::quantile(x$residuals, names = FALSE)
  names(quartiles) <- c("Min", "1Q", "Median", "3Q", "Max")
  print(quartiles, digits = digits)
  if (isTRUE(x$polished)) {
    print_summary_polish(x, digits)
    return(invisible(x))
  }
  if (isTRUE(x$engine)) {
    print_summary_engine(x, digits)
    cat("Elapsed time: ", format(x$elapsed, digits = 3L), " s\n", sep = "")
    return(invisible(x))
  }
  cat("\nTrend coefficients (estimates of the last iterate):\n")
  print(x$coefficients[, "Estimate"], digits = digits)
  print_exponential_covariance(x$covariance, digits)
  if (!is.null(x$uncertainty)) print_uncertainty_tables(x$uncertainty, digits)
  if (!is.null(x$estimates) && !is.null(x$averaged_iterations)) {
    cat("\nLast iterate (the estimate; coef(fit)) beside the average of ",
        "iterations ", x$averaged_iterations[1L], "-",
        x$averaged_iterations[2L], "\n(the last half; coef(fit, type = ",
        "\"average\")):\n", sep = "")
    shown <- x$estimates
    colnames(shown) <- c("last iterate", "average, last half")
    k <- nrow(shown)
    rownames(shown)[(k - 2L):k] <- names(covariance_labels(1, 1, 1))
    print(shown, digits = digits)
  }
  cat("\n", x$n, " sites; subsample m = ", x$m, ", niter = ", x$niter,
      ", t0 = ", x$t0, "; standardized: ", if (x$standardize) "yes" else "no",
      sep = "")
  if (!is.null(x$seed)) cat("; seed ", x$seed, sep = "")
  cat("\n")
  if (length(x$na.action)) cat(stats::naprint(x$na.action), "\n", sep = "")
  if (!is.null(x$restarts)) {
    if (x$restarts == 0L)
      cat("Restarts: none\n")
    else
      cat("Restarts: ", x$restarts, " (at iteration",
          if (length(x$restart_iterations) > 1L) "s", " ",
          describe_iterations(x$restart_iterations), ")\n", sep = "")
  }
  cat("Elapsed time: ", format(x$elapsed, digits = 3L), " s\n", sep = "")
  invisible(x)
}

# plot(fit) draws the trace (which = "trace") or the semivariogram of the
# trend residuals with the fitted model (which = "variogram").
plot.spatsa_fit <- function(x, which = c("trace", "variogram"),
                            parameters = NULL, ...) {
  plots <- c("trace", "variogram")
  if (!is.character(which) || length(which) < 1L ||
      (length(which) == 1L && !which %in% plots) ||
      (length(which) > 1L && !identical(which, plots)))
    fail("'which' chooses the plot: \"trace\" (the default, the path of ",
         "the parameters) or \"variogram\"; choose the parameters of the ",
         "trace with 'parameters', e.g. parameters = c(\"phi\", \"tau2\")")
  if (which[1L] == "variogram") {
    if (!is.null(parameters))
      fail("'parameters' chooses panels of the trace, not of the variogram")
    # '...' goes to the plot; the variogram's own settings would be taken
    # for graphical parameters there.
    binning <- intersect(names(list(...)), names(formals(spatsa_variogram)))
    if (length(binning))
      fail("plot(fit, which = \"variogram\") does not take ",
           paste0("'", binning, "'", collapse = ", "), ": form the ",
           "variogram first, plot(spatsa_variogram(fit, ",
           binning[1L], " = ...))")
    return(invisible(plot(spatsa_variogram(x), ...)))
  }
  plot_trace(x, parameters, ...)
  invisible(x)
}

trace_title <- function(name) {
  words <- c(phi = "range phi", sigma2 = "partial sill sigma2",
             tau2 = "nugget tau2")
  if (name %in% names(words)) words[[name]] else name
}

# The trace of every parameter against the iteration: the coefficients on
# a linear scale, phi, sigma2 and tau2 on a log scale; the end of the
# full-gain phase t0 and every restart are marked.  The chains of an
# engine fit are overlaid, one colour each, their restarts in their colour.
plot_trace <- function(x, which, ...) {
  path <- x$trace
  if (is.null(path))
    stop("this fit carries no trace: fit with trace = TRUE to plot it",
         call. = FALSE)
  columns <- colnames(path)
  if (is.null(which)) which <- seq_along(columns)
  if (is.character(which)) which <- match(which, columns)
  if (anyNA(which) || any(which < 1L | which > length(columns)))
    stop("'parameters' must name or number columns of the trace: ",
         paste(columns, collapse = ", "), call. = FALSE)
  panels <- length(which)
  across <- if (panels <= 3L) 1L else 2L
  old <- graphics::par(mfrow = c(ceiling(panels / across), across),
                       mar = c(3.2, 4, 2, 1), mgp = c(2, 0.7, 0),
                       oma = c(2.2, 0, 0, 0))
  on.exit(graphics::par(old))
  iteration <- seq_len(nrow(path))
  chains <- if (length(dim(path)) == 3L) dim(path)[3L] else 1L
  restarts <- if (is.list(x$restart_iterations)) x$restart_iterations else
    list(x$restart_iterations)
  colours <- if (chains == 1L) "grey20" else
    rep_len(chain_palette, chains)
  restart_colours <- if (chains == 1L) "firebrick" else colours
  average <- if (!is.null(x$average))
    c(x$average$coefficients, covariance_parameters(x$average))
  # The path is the engine's: a polished fit marks the engine's estimate.
  estimate <- coef(x, covariance = TRUE, type = if (is_polished(x)) "engine")
  given_ylim <- "ylim" %in% names(list(...))
  units <- distance_units(x)
  for (j in which) {
    name <- columns[j]
    on_log <- name %in% c("phi", "sigma2", "tau2")
    values <- if (chains == 1L) matrix(path[, j]) else path[, j, ]
    # The averaged half sets the limits (trace_axes.R) unless ylim is given.
    limits <- if (!given_ylim && !is.null(x$averaged_iterations))
      trace_limits(values, x$averaged_iterations, estimate[[name]], on_log)
    panel <- list(type = "l", lty = 1, col = colours,
                  log = if (on_log) "y" else "", xlab = "iteration",
                  ylab = if (on_log) paste0(name, " (", if (name == "phi" && !is.null(units))
                    paste0(units, ", "), "log scale)") else name,
                  main = trace_title(name), yaxt = if (on_log) "n" else "s",
                  ylim = limits)
    do.call(graphics::matplot, c(list(iteration, values),
                                 utils::modifyList(panel, list(...))))
    if (on_log && !"yaxt" %in% names(list(...)))
      graphics::axis(2L, at = log_ticks(10^graphics::par("usr")[3:4]))
    graphics::abline(v = x$t0, lty = 2, col = "steelblue")
    for (k in seq_along(restarts))
      if (length(restarts[[k]]))
        graphics::abline(v = unique(restarts[[k]]), col = restart_colours[k])
    # Drawn over the chains: the engine's estimate, the design's average.
    if (!is.null(x$average) && !is.null(x$averaged_iterations))
      graphics::segments(x$averaged_iterations[1L], average[[name]],
                         x$averaged_iterations[2L], average[[name]],
                         col = if (chains == 1L) "darkorange" else "black",
                         lwd = 2, lty = 1)
  }
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0),
                new = TRUE)
  graphics::plot.new()
  restart_count <- sum(lengths(restarts))
  graphics::legend("bottom", horiz = TRUE, bty = "n",
                   lty = c(2, 1, 1), lwd = c(1, 1, 2),
                   col = c("steelblue", if (chains == 1L) "firebrick" else "grey40",
                           if (chains == 1L) "darkorange" else "black"),
                   legend = c(sprintf("t0 = %d: the gain starts to fall", x$t0),
                              if (chains == 1L) sprintf("restarts (%d)", restart_count)
                              else sprintf("%d chains; restarts (%d) in their colours",
                                           chains, restart_count),
                              if (chains == 1L) "average of the last half"
                              else "estimate (mean of the chains' last-half averages)"))
  invisible(x)
}
