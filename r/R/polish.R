# The likelihood polish of a fit (include/spatsa_polish.h): from the
# engine's estimate, Newton-type steps (Fisher scoring, then the expected
# information corrected by the observed curvature) on the profile
# log-likelihood of all
# sites -- exact up to a number of sites, above it Vecchia's approximation
# (sites in a maxmin-type order, each conditioned on its 'neighbours'
# nearest earlier sites) -- with the trend by generalised least squares.
# Run in pieces by the module, with the progress bar and Ctrl-C between
# them; the estimate, the trend and its covariance, the information and
# the log-likelihood are mapped back to the data's units here.

# Values of the polish's status (SPATSA_POLISH_* of spatsa_polish.h).
polish_status <- c(more = 0L, done = 1L, invalid = -1L, heap = -2L,
                   not_positive = -3L)

# The steps' settings: at most polish_max_steps steps, converged when no
# entry of a step (log phi, log sigma2, log tau2, ...) exceeds
# polish_tolerance.
polish_max_steps <- 20L
polish_tolerance <- 1e-5

# The largest table whose likelihood the polish takes exactly.  Measured
# (2 cores, shared machine, one factor of the table an evaluation): the
# exact polish took 0.02 s at 150 sites, 0.09 s at 300, 0.32 s at 500 and
# 3.0 s at 1000, the polish with 30 neighbours 0.02-0.05 s at any of them,
# its log-likelihood within 0.06 of the exact one's.
polish_exact_limit <- 300L

# Whether to polish, and how: checked against the method and the model.
polish_settings <- function(polish, neighbours, method, model) {
  default_model <- model$family == "exponential" && !model$anisotropic &&
    model$distance == "planar" && !length(model$fixed) &&
    is.null(model$weights) && !length(model$start$covariance) &&
    !length(model$start$coefficients)
  if (is.null(polish)) polish <- method == "engine"
  polish <- as_flag(polish, "polish")
  if (polish && method == "design")
    fail("polish = TRUE belongs to method = \"engine\": method = \"design\" ",
         "reports the design's own estimate")
  if (!polish && !default_model)
    fail(if (method == "design") "method = \"design\"" else "polish = FALSE",
         " fits the exponential covariance on planar coordinates with ",
         "nothing fixed, no weights and no start (the engine's own model); ",
         "covariance, smoothness, anisotropy, fixed, weights, start and ",
         "sites on the sphere are fitted by the polish (polish = TRUE, the ",
         "default of method = \"engine\")")
  neighbours <- if (is.numeric(neighbours) && length(neighbours) == 1L &&
                    identical(as.numeric(neighbours), Inf)) .Machine$integer.max else
    as_count(neighbours, "neighbours", 1L)
  list(enabled = polish, neighbours = neighbours,
       max_steps = polish_max_steps, tolerance = polish_tolerance,
       exact_limit = polish_exact_limit)
}

# The engine's iterations when the polish does the last part: 250 below
# 5 10^4 sites, 1000 from there.  Measured by validate/polish_start.R
# (4 threads a fit): from 50 to 5000 iterations the polished estimates
# differed by at most 0.0003 of any parameter's RMSE, so the run's length
# buys only time.  The run's cost does not grow with n and a polish step's
# does, while a longer run saves the polish steps: a whole fit took 0.06 /
# 0.09 / 0.14 / 0.37 s at 155 sites with 50 / 100 / 250 / 1000 iterations,
# 0.27 s with 250 and 0.56 s with 1000 at 4000, but 4.7 s with 250 and
# 4.1 s with 1000 at 10^5 (4 and 3 steps), 8.8 and 6.2 s at 3 10^5, 32.5
# and 25.6 s at 10^6 (5000: 6.5, 7.4 and 26.3 s).  Both outlast t0.
polish_niter <- function(n) if (n < 5e4) 250L else 1000L

# Coordinates in km on a plane tangent to the sphere at the sites' centre
# (an equirectangular map): the engine's exponential fit there gives the
# polish its start on the sphere.
sphere_projection <- function(xy) {
  radians <- pi / 180
  centre <- colMeans(xy) * radians
  out <- cbind(earth_radius_km * (xy[, 1L] * radians - centre[1L]) * cos(centre[2L]),
               earth_radius_km * xy[, 2L] * radians)
  colnames(out) <- colnames(xy)
  out
}

# The scaling of the polish's table: the fit's, except on the sphere,
# where the coordinates stay degrees (and phi km).
polish_scaling <- function(scaling, model) {
  if (model$distance != "sphere") return(scaling)
  scaling$coord_origin <- c(0, 0)
  scaling$coord_scale <- 1
  scaling
}

# The polish of an engine fit: runs the module's polish from the engine's
# estimate and makes the fit report the polished estimate.
polish_fit <- function(fit, model, polish, lonlat = NULL, progress = FALSE,
                       threads = fit$cores) {
  n <- fit$n
  p <- length(fit$coefficients)
  scaling <- polish_scaling(fit$scaling, model)
  # The fit's table, its rows in the order of sites_order(fit); on the
  # sphere with the sites' longitude and latitude in place of the
  # projection the engine ran on.
  table <- sites_table(fit)
  if (model$distance == "sphere") {
    table[, 1:2] <- lonlat[sites_order(fit), , drop = FALSE]
    attr(table, "whole")[1:2] <- FALSE
  }
  engine <- c(phi = fit$phi, sigma2 = fit$sigma2, tau2 = fit$tau2)
  # The engine's run is over: its handle (with its k-d tree) and the
  # set-up's temporaries go now, not at some later collection, so that the
  # polish's storage takes their place (measured at 2 10^5 sites: the
  # peak 0.5 data frames lower).
  invisible(gc(verbose = FALSE))
  started <- proc.time()[["elapsed"]]
  run <- run_polish(table, n, p, table_model(fit, model), scaling, engine, polish,
                    threads = threads, seed = fit$seed, progress = progress)
  elapsed <- proc.time()[["elapsed"]] - started

  term_names <- names(fit$coefficients)
  values <- unscale_parameters(run$parameters, scaling)
  values[names(model$fixed)] <- model$fixed   # exactly the given values
  beta <- unscale_estimates(scaling, list(coefficients = run$beta, phi = 1,
                                          sigma2 = 1, tau2 = 1))$coefficients
  names(beta) <- term_names
  A <- working_jacobian(scaling, p)[seq_len(p), seq_len(p), drop = FALSE]
  beta_vcov <- A %*% run$beta_vcov %*% t(A)
  dimnames(beta_vcov) <- list(term_names, term_names)

  fit$engine <- list(coefficients = fit$coefficients, phi = fit$phi,
                     sigma2 = fit$sigma2, tau2 = fit$tau2)
  fit$engine_elapsed <- fit$elapsed
  fit$coefficients <- beta
  fit$phi <- values[["phi"]]
  fit$sigma2 <- values[["sigma2"]]
  fit$tau2 <- values[["tau2"]]
  fit$covariance <- model_parameters(model, values)
  if (model$distance == "sphere") {
    # The fit keeps the sites as the polish saw them: longitude and
    # latitude in degrees (the engine ran on a projection of them).
    fit$engine_scaling <- fit$scaling
    fit$scaling <- scaling
    fit$sites <- table
    fit$whole_columns <- attr(table, "whole")
  }
  fit$model <- model
  fit$estimator <- "polish"
  fit$polish <- list(
    steps = run$steps, converged = run$converged,
    exact = run$exact, neighbours = if (run$exact) NA_integer_ else polish$neighbours,
    loglik = run$loglik - n * log(scaling$y_scale),
    beta_vcov = beta_vcov,
    information = run$information, free = run$free,
    scaled = run$parameters, scaled_beta = run$beta,
    elapsed = elapsed, settings = polish)
  fit$elapsed <- fit$elapsed + elapsed
  fit
}

# The model with its weights in the order of the fit's table (the
# weights are kept in the sites' own order).
table_model <- function(fit, model = fit$model) {
  if (!is.null(model$weights)) model$weights <- model$weights[sites_order(fit)]
  model
}

is_polished <- function(object) identical(object$estimator, "polish")

# Which likelihood a polished fit maximised, in words.
polish_approximation <- function(object) {
  if (object$polish$exact) return("exact")
  sprintf("Vecchia (%d nearest earlier sites, maxmin order)",
          as.integer(object$polish$neighbours))
}

# Names of the free covariance parameters on the scale the information is
# in: logs of the positive ones, the angle itself (in degrees).
working_names <- function(free)
  ifelse(free == "angle", "angle", paste0("log(", free, ")"))

# The variance of a polished estimate: the inverse expected information of
# the likelihood it maximised -- the trend's from the GLS, the covariance
# parameters' (on the log scale; the angle in degrees) from the Fisher
# information, the two blocks uncorrelated (the Gaussian model's expected
# information has no cross block between the trend and the covariance).
polish_vcov <- function(object) {
  beta_vcov <- object$polish$beta_vcov
  free <- object$polish$free
  info <- object$polish$information
  theta_vcov <- tryCatch(solve(info), error = function(e)
    fail("the Fisher information of the polished fit is singular (",
         conditionMessage(e), "): a parameter is not identified by these ",
         "data",
         if (isTRUE(object$model$anisotropic) && object$covariance[["ratio"]] < 1.05)
           paste0(" (with the ratio ", format(object$covariance[["ratio"]], digits = 4L),
                  ", about 1, the angle is not: fit with anisotropy = FALSE)")
         else "; hold it with 'fixed'"))
  # The angle is moved in radians and reported in degrees.
  to_degrees <- ifelse(free == "angle", 180 / pi, 1)
  theta_vcov <- theta_vcov * outer(to_degrees, to_degrees)
  names_all <- c(rownames(beta_vcov), working_names(free))
  p <- nrow(beta_vcov)
  out <- matrix(0, length(names_all), length(names_all),
                dimnames = list(names_all, names_all))
  out[seq_len(p), seq_len(p)] <- beta_vcov
  q <- seq_along(free) + p
  out[q, q] <- theta_vcov
  (out + t(out)) / 2
}

# Wald intervals of a polished fit: the trend on its own scale, positive
# parameters on the log scale mapped back, the angle on its own; a fixed
# parameter's interval is its value at both ends.
polish_confint <- function(object, parm, level) {
  est <- coef(object, covariance = TRUE)
  V <- polish_vcov(object)
  p <- length(object$coefficients)
  free <- object$polish$free
  z <- stats::qnorm(1 - (1 - level) / 2)
  lower <- upper <- est
  se_beta <- sqrt(diag(V)[seq_len(p)])
  lower[seq_len(p)] <- est[seq_len(p)] - z * se_beta
  upper[seq_len(p)] <- est[seq_len(p)] + z * se_beta
  se_free <- sqrt(diag(V)[p + seq_along(free)])
  for (k in seq_along(free)) {
    name <- free[k]
    if (name == "angle") {
      lower[[name]] <- est[[name]] - z * se_free[k]
      upper[[name]] <- est[[name]] + z * se_free[k]
    } else {
      lower[[name]] <- est[[name]] * exp(-z * se_free[k])
      upper[[name]] <- est[[name]] * exp(z * se_free[k])
    }
  }
  labels <- names(est)
  parm <- interval_parameters(parm, labels)
  pct <- paste(format(100 * c((1 - level) / 2, 1 - (1 - level) / 2),
                      trim = TRUE, scientific = FALSE, digits = 3L), "%")
  matrix(c(lower[parm], upper[parm]), ncol = 2L, dimnames = list(parm, pct))
}

# The trend-gap diagnostic: the engine's trend coefficients against the
# GLS ones of the polish, the gap in standard errors of their difference:
# the GLS standard error and the Monte Carlo standard error of the
# engine's short run (the spread of its chains) combined.  Under a correct
# model the two estimators of the same coefficient differ by about one
# such standard error (the engine's is the less efficient, which adds
# sqrt(Var engine / Var GLS - 1) GLS standard errors, about 1 to 2); a gap
# of many says that the covariate is confounded with the spatial field or
# that the model is wrong.  The run's error enters because it does not
# shrink with n: at 10^5 sites a run of 250 iterations' Monte Carlo error of a
# slope was twice its GLS standard error, and a gap in GLS standard
# errors alone reached 7.8 on a field the covariate was independent of.
trend_gap_bound <- 5

trend_gap <- function(object) {
  if (!is_polished(object)) return(NULL)
  se <- sqrt(diag(object$polish$beta_vcov))
  mc <- object$mc_se[names(object$coefficients)]
  mc <- ifelse(is.finite(mc), mc, 0)
  gap <- (object$engine$coefficients - object$coefficients) / sqrt(se^2 + mc^2)
  cbind(engine = object$engine$coefficients, GLS = object$coefficients,
        "Std. Error" = se, "MC SE" = unname(mc), "gap (SE)" = gap)
}

trend_gap_message <- function(gaps) {
  worst <- gaps[which.max(abs(gaps))]
  paste0("the engine's trend and the GLS trend of the polished fit differ by ",
         format(abs(worst), digits = 2L), " standard errors for ",
         names(worst), if (length(gaps) > 1L)
           paste0(" (above ", trend_gap_bound, " also for ",
                  paste(setdiff(names(gaps), names(worst)), collapse = ", "), ")"),
         ": under a correct model they differ by about one; the covariate ",
         "may be confounded with the spatial field, or the model is wrong ",
         "(see summary(fit))")
}

# Warns about gaps above trend_gap_bound (the intercept is left out: its
# estimate moves with the whole field's mean level, which the two
# estimators weigh differently on a small region).
warn_trend_gap <- function(fit) {
  gap <- trend_gap(fit)
  if (is.null(gap)) return(fit)
  g <- stats::setNames(gap[-1L, "gap (SE)"], rownames(gap)[-1L])
  big <- g[is.finite(g) & abs(g) > trend_gap_bound]
  if (length(big)) warning(trend_gap_message(big), call. = FALSE)
  fit
}

# A polished fit's standard errors are the information's, cheap at any
# n: nothing to plan, only the cache of logLik().
with_polish_errors <- function(fit, se) {
  as_flag(se, "se")
  fit$cache <- new.env(parent = emptyenv())
  fit
}

# The log-likelihood of a polished fit at its estimate, with the
# likelihood it maximised; df counts the trend and the free covariance
# parameters.
polish_loglik <- function(object) {
  structure(object$polish$loglik,
            df = length(object$coefficients) + length(object$polish$free),
            nobs = object$n, approximation = polish_approximation(object),
            class = "logLik")
}

# The polish's pieces: about piece_seconds each (polish_work sites of
# the search or the likelihood to start with, then sized from the time
# the last piece took), so that the bar moves and Ctrl-C is answered
# within a second.
polish_work <- 20000L

# How the polish keeps its neighbour sets (SPATSA_SETS_* of
# spatsa_polish.h): "auto" whole while they take at most 1 GiB (4 k bytes a
# site: up to about 9 10^6 sites with k = 30), else in pieces, found again
# at every evaluation (measured at 10^6 sites: the fit's peak 8.05 data
# frames above its start and 34 s with whole sets, 4.86 and 41 s in
# pieces: each evaluation pays the search again); the option
# spatsa.neighbour_sets = "whole" or "pieces" chooses one way for every
# size.  The estimates are the same bit for bit either way.
polish_sets_code <- function() {
  way <- getOption("spatsa.neighbour_sets", "auto")
  codes <- c(auto = 0L, whole = 1L, pieces = 2L)
  if (!is.character(way) || length(way) != 1L || !way %in% names(codes))
    fail("option spatsa.neighbour_sets must be \"auto\", \"whole\" or \"pieces\"")
  codes[[way]]
}

# A polish handle of the module for the table from the model 'values'
# (every used slot, the table's units); 'max_steps' 0 only evaluates.
new_polish <- function(table, n, p, model, values, polish, seed, max_steps) {
  codes <- model_codes(model, values)
  made <- .Call("spatsa_polish_new", table, as.integer(c(n, p + 2L)),
                if (is.null(model$weights)) NULL else as.double(model$weights),
                codes$vector, codes$fixed,
                as.integer(c(min(polish$neighbours, n - 1L), max_steps,
                             polish$exact_limit, seed, polish_sets_code())),
                as.double(polish$tolerance), PACKAGE = "spatsa")
  if (is.null(made$polish))
    fail(if (made$status == polish_status[["heap"]])
           "the polish could not get the memory it needs: " else
           "the polish refused its start: ", made$reason)
  made$polish
}

# Runs a polish handle to its end in pieces, with the bar and Ctrl-C
# between them; the last piece's status and reason.
drive_polish <- function(handle, threads, bar) {
  work <- polish_work
  steps <- 0L
  interrupted <- function(condition) {
    bar$close()
    message("fit interrupted in the polish, after ", steps, " step",
            if (steps != 1L) "s", "; nothing returned")
  }
  withCallingHandlers(repeat {
    started <- proc.time()[["elapsed"]]
    out <- .Call("spatsa_polish_step", handle, as.integer(work), as.integer(threads),
                 PACKAGE = "spatsa")
    seconds <- proc.time()[["elapsed"]] - started
    steps <- out$steps
    # Below the bar's total until the polish is done (cli ends a bar that
    # reaches its total).
    bar$update(min(999, round(1000 * out$progress)))
    if (out$status != polish_status[["more"]]) break
    # Ctrl-C / Esc take effect here, between two pieces; the polish is
    # released by its finalizer.
    .Call("spatsa_check_interrupt", PACKAGE = "spatsa")
    if (seconds >= timed_seconds)
      work <- as.integer(min(.Machine$integer.max / 2,
                             max(1000, work * min(4, piece_seconds / seconds))))
    else work <- as.integer(min(.Machine$integer.max / 2, 4 * work))
  }, interrupt = interrupted)
  out
}

polish_failure <- function(out) {
  if (out$status == polish_status[["heap"]])
    fail("the polish could not get the memory it needs: ", out$reason)
  if (out$status == polish_status[["not_positive"]])
    fail("the polish cannot form the likelihood at its start: ", out$reason,
         "; give other starting values with 'start', hold the parameter at ",
         "fault with 'fixed', or fit with polish = FALSE")
  fail("the polish refused its arguments (", out$reason, "); this is a ",
       "fault of spatsa_fit, please report it")
}

# Runs the module's polish on the standardised column-major table from the
# engine's estimate (data units; mapped to the model's start here), in
# pieces with the progress bar and Ctrl-C between them.  An anisotropic
# model whose angle is neither given nor fixed is started in the direction
# (0, 45, 90 or 135 degrees) with the highest log-likelihood at its start.
# Returns the estimate (every used slot, the table's units), beta and its
# covariance, the information of the free working parameters, the
# log-likelihood (of the standardised response), the steps and whether
# they converged.
run_polish <- function(table, n, p, model, scaling, engine, polish, threads,
                       seed, progress = FALSE) {
  if (!is.double(table)) storage.mode(table) <- "double"
  # The start in the data's units (phi in km on the sphere, where the
  # engine ran on a projection in km), then in the table's.
  start_at <- function(angle) scale_parameters(model_start(model, engine, angle), scaling)
  bar <- polish_progress(progress)
  on.exit(bar$close(), add = TRUE)
  start <- start_at(0)
  if (model$anisotropic && !"angle" %in% c(names(model$fixed),
                                           names(model$start$covariance))) {
    probe <- new_polish(table, n, p, model, start, polish, seed, max_steps = 0L)
    out <- drive_polish(probe, threads, bar)
    if (out$status != polish_status[["done"]]) polish_failure(out)
    directions <- c(0, 45, 90, 135)
    at_start <- vapply(directions, function(angle) {
      codes <- model_codes(model, start_at(angle))
      ll <- .Call("spatsa_polish_log_likelihood", probe, codes$vector,
                  as.integer(threads), PACKAGE = "spatsa")
      if (ll$status == polish_status[["done"]]) ll$value else -Inf
    }, 0)
    start <- start_at(directions[which.max(at_start)])
    rm(probe)
  }
  handle <- new_polish(table, n, p, model, start, polish, seed, polish$max_steps)
  out <- drive_polish(handle, threads, bar)
  if (out$status != polish_status[["done"]]) polish_failure(out)
  result <- .Call("spatsa_polish_read", handle, PACKAGE = "spatsa")
  result$parameters <- stats::setNames(result$parameter, parameter_slots)[model_slots(model)]
  result$free <- free_slots(model)
  if (length(result$free) != nrow(result$information))
    fail("the polish reports ", nrow(result$information), " free parameters ",
         "where the model has ", length(result$free), "; this is a fault of ",
         "spatsa_fit, please report it")
  result
}

# The polish's bar: the share of its work done (in thousandths), drawn at
# once as the fit's own bar is.
polish_progress <- function(show, envir = parent.frame()) {
  if (!show)
    return(list(update = function(done) invisible(), close = function() invisible()))
  if (is.null(getOption("cli.progress_show_after"))) {
    old <- options(cli.progress_show_after = 0)
    on.exit(options(old))
  }
  cli_bar(1000, "polish {cli::pb_bar} {cli::pb_percent}", envir)
}
