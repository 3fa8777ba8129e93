# Standard errors of a fit: the Godambe sandwich of its estimating equation
# plus the Monte Carlo variance of its finite run, computed by the module
# (include/spatsa_uncertainty.h) on the fit's working scale -- the
# coefficients and log phi, log sigma2, log tau2 in the standardised units
# -- and mapped to the data's units by the Jacobian of the
# standardisation.  Computed once per fit and kept in the fit's cache.

# Statuses of the uncertainty entries.
uncertainty_status <- c(ok = 0L, more = 1L, invalid = -1L, too_small = -2L,
                        not_positive = -3L, heap = -4L)

# Subsamples K_H for H and V, and pairs K_J for J.  The pairs grow with n:
# the coefficients' part of J shrinks like 1/n while the spread of one
# pair's cross-covariance does not.  Measured on simulated fields (default
# fits, 20 evaluations with other subsamples), the slopes' standard errors
# varied by 4 % with 100 pairs and 3 % with 200 at n = 1000, by 16 % with
# 100, 5 % with 400 and 4.5 % with 800 at n = 4000: n / 5 pairs, at least
# 200, keep them under 5 %.  Capped at 2000, since the cost is linear in
# K_J (above 10^4 sites the spread may then exceed 5 %).
default_subsamples <- 100L  # also the default of vcov()
default_pairs <- function(n) as.integer(min(2000, max(200, ceiling(n / 5))))

# Cost of one subsample of H and of one pair of J, in iterations of the
# fit's own run (the same m^3 factorisations), measured at m = 100: about
# 2.4 and 5.2.
subsample_cost <- 2.4
pair_cost <- 5.2

# Threads for the computation: the fit's cores when it names them, else
# up to 4 of those this process may use.
uncertainty_threads <- function(object) {
  if (!is.null(object$cores)) return(as.integer(max(1L, object$cores)))
  as.integer(min(4L, available_cores()))
}

# The fit's own estimate (methods.R): the engine's average over the last
# halves of its chains, the design's last iterate.
default_estimate_type <- function(object) estimate_type(object, NULL)

# Where the cache of a fit keeps the standard errors of these settings,
# and those vcov() and summary() use by default.
uncertainty_key <- function(type, subsamples, pairs, seed)
  paste(type, subsamples, pairs, seed, sep = ":")
default_uncertainty_key <- function(fit)
  uncertainty_key(default_estimate_type(fit), default_subsamples,
                  default_pairs(fit$n), fit$seed)

# The estimate on the working scale (standardised units, log variances):
# the engine's own, or the fit's estimate mapped back into those units.
working_estimate <- function(object, type) {
  if (is_engine_fit(object) && type == "average" && !is.null(object$working))
    return(unname(object$working))
  est <- if (type == "last" && !is_engine_fit(object)) object$scaled else
    scale_estimates(object$scaling, if (type == "last") object$last else object$average)
  unname(c(est$coefficients, log(est$phi), log(est$sigma2), log(est$tau2)))
}

# The Jacobian of (beta, log phi, log sigma2, log tau2) in the data's
# units with respect to the working parameters: the coefficients' linear
# back-transform (standardize.R), the identity for the logs (their
# scalings only shift them).
working_jacobian <- function(scaling, p) {
  sy <- scaling$y_scale
  k <- p - 1L
  A <- diag(p + 3L)
  A[1L, 1L] <- sy
  for (j in seq_len(k)) {
    A[j + 1L, j + 1L] <- sy / scaling$x_scale[j]
    A[1L, j + 1L] <- -sy * scaling$x_center[j] / scaling$x_scale[j]
  }
  A
}

parameter_names <- function(object) {
  c(names(object$coefficients), "log(phi)", "log(sigma2)", "log(tau2)")
}

# The fit's subsample scheme for the entry: the engine's scheme and
# clusters, or the design's uniform subsample.
scheme_codes <- c(uniform = 0L, clusters = 1L)
fit_scheme <- function(object) {
  scheme <- if (!is.null(object$subsample)) object$subsample else "uniform"
  if (scheme == "clusters")
    c(scheme_codes[["clusters"]], object$m, object$clusters, object$cluster_size)
  else c(scheme_codes[["uniform"]], object$m, 0L, 0L)
}

# The chains' estimates on the working scale, one column a chain (NULL for
# a fit of one chain): the averages, or the last iterates.
chain_estimates <- function(object, type) {
  rows <- if (type == "average") object$chain_average else object$chain_last
  if (is.null(rows) || nrow(rows) < 2L) return(NULL)
  p <- length(object$coefficients)
  vapply(seq_len(nrow(rows)), function(k) {
    est <- scale_estimates(object$scaling,
                           list(coefficients = rows[k, seq_len(p)], phi = rows[k, p + 1L],
                                sigma2 = rows[k, p + 2L], tau2 = rows[k, p + 3L]))
    unname(c(est$coefficients, log(est$phi), log(est$sigma2), log(est$tau2)))
  }, numeric(p + 3L))
}

# The pieces from the module for a fit on its standardised site table
# (sites_table(), n x (p + 2), column by column).
uncertainty_pieces <- function(object, type, subsamples, pairs, threads, seed,
                               theta = working_estimate(object, type), pieces = NULL) {
  table <- sites_table(object)
  n <- object$n
  p <- length(object$coefficients)
  chains <- chain_estimates(object, type)
  schedule <- c(object$t0, object$niter,
                if (type == "average") last_half_iterations(object$niter)[1L] else 0L,
                if (is.null(chains)) 1L else ncol(chains))
  job <- .Call("spatsa_uncertainty_job_new", table, as.integer(c(n, p + 2L)),
               as.integer(fit_scheme(object)), theta,
               as.integer(schedule), if (is.null(chains)) NULL else as.double(chains),
               as.integer(c(subsamples, pairs, seed, threads)),
               PACKAGE = "spatsa")
  if (job$status != uncertainty_status[["more"]])
    check_uncertainty_status(job$status, object, p)
  run_uncertainty_job(job, threads, object, p, pieces)
}

# The job's draws in pieces of about a quarter of a second (the first
# piece one draw a thread, later ones sized from the time per draw so far),
# answering Ctrl-C between pieces and showing a bar when the whole takes
# more than a couple of seconds (cli's delay).  'pieces' fixes the piece
# sizes (tests).  The results equal those of one call for any pieces.
run_uncertainty_job <- function(job, threads, object, p, pieces = NULL,
                                progress = interactive() || cli::is_dynamic_tty()) {
  total <- job$draws
  bar <- draw_progress(total, show = progress)
  on.exit(bar$close(), add = TRUE)
  done <- 0L
  size <- if (is.null(pieces)) threads else as.integer(pieces[1L])
  piece <- 0L
  spent <- 0
  interrupted <- function(condition) {
    bar$close()
    message("standard errors interrupted after ", done, " of ", total,
            " subsamples and pairs; nothing kept")
  }
  withCallingHandlers(repeat {
    piece <- piece + 1L
    started <- proc.time()[["elapsed"]]
    step <- .Call("spatsa_uncertainty_job_step", job$job, as.integer(size),
                  as.integer(threads), PACKAGE = "spatsa")
    spent <- spent + proc.time()[["elapsed"]] - started
    if (step$status == uncertainty_status[["heap"]] && threads > 1L) {
      threads <- 1L  # the workers' scratch refused: go on with one
      next
    }
    if (step$status != uncertainty_status[["more"]] &&
        step$status != uncertainty_status[["ok"]])
      check_uncertainty_status(step$status, object, p)
    done <- step$done
    bar$update(done)
    if (step$status == uncertainty_status[["ok"]]) break
    .Call("spatsa_check_interrupt", PACKAGE = "spatsa")
    size <- if (!is.null(pieces)) as.integer(pieces[min(piece + 1L, length(pieces))]) else {
      per_draw <- max(spent, 1e-3) / done
      as.integer(max(threads, min(total - done, floor(0.25 / per_draw))))
    }
  }, interrupt = interrupted)
  out <- .Call("spatsa_uncertainty_job_result", job$job, as.integer(p + 3L),
               PACKAGE = "spatsa")
  check_uncertainty_status(out$status, object, p)
  out
}

check_uncertainty_status <- function(status, object, p) {
  if (status == uncertainty_status[["ok"]]) return(invisible())
  d <- p + 3L
  if (status == uncertainty_status[["too_small"]])
    fail("the fit is too small for its standard errors: the method needs ",
         "subsamples of at least p + 3 = ", d, " sites (m = ", object$m,
         ") and at least ", 2L * d, " sites (n = ", object$n, ")")
  if (status == uncertainty_status[["not_positive"]])
    fail("the standard errors cannot be formed at this estimate: a ",
         "subsample's covariance, or the mean subsample information, is ",
         "not positive definite (an estimate at the edge of the parameter ",
         "space, e.g. a vanishing nugget with coincident sites)")
  if (status == uncertainty_status[["heap"]])
    fail("the standard errors could not get their memory (about 12 m^2 ",
         "doubles a thread, m = ", object$m, ")")
  if (status == uncertainty_status[["invalid"]])
    fail("the standard errors cannot be formed at this estimate: its trend ",
         "residuals or a subsample's score are beyond double precision (or ",
         "the uncertainty entry refused its arguments, a fault of spatsa)")
  fail("the uncertainty entry returned status ", status, "; ",
       "this is a fault of spatsa, please report it")
}

# The variance of the estimate: sandwich plus the run's Monte Carlo
# variance, the latter from the spread of the chains where there are at
# least 4 (reported beside the recursion's either way).  The subsamples
# come from the stream of the fit's seed; another 'seed' draws others (to
# see how much the result varies between evaluations).  'at' (a list of
# coefficients, phi, sigma2 and tau2 in the data's units) evaluates the
# same formulas at other parameters than the estimate: the validation
# uses it at the truth.
uncertainty_of <- function(object, type = default_estimate_type(object),
                           subsamples = default_subsamples,
                           pairs = default_pairs(object$n),
                           threads = uncertainty_threads(object),
                           seed = object$seed, at = NULL) {
  if (identical(type, "engine")) type <- "average"
  type <- match.arg(type, c("last", "average"))
  if (!is.null(object$engine_scaling))
    fail("the engine's standard errors of a fit on the sphere are not ",
         "available: its engine ran on a projection of the sites; vcov(fit) ",
         "gives the polished fit's")
  subsamples <- as_count(subsamples, "subsamples", 2L)
  pairs <- as_count(pairs, "pairs", 1L)
  threads <- as_count(threads, "threads", 1L)
  seed <- choose_seed(seed)
  key <- uncertainty_key(type, subsamples, pairs, seed)
  cache <- if (is.null(at)) object$cache
  if (!is.null(cache) && !is.null(cache[[key]])) return(cache[[key]])

  started <- proc.time()[["elapsed"]]
  theta <- if (is.null(at)) working_estimate(object, type) else {
    est <- scale_estimates(object$scaling, at)
    unname(c(est$coefficients, log(est$phi), log(est$sigma2), log(est$tau2)))
  }
  pieces <- uncertainty_pieces(object, type, subsamples, pairs, threads, seed, theta)
  p <- length(object$coefficients)
  names_w <- parameter_names(object)
  run_recursion <- pieces$run_variance
  chains <- if (!is.null(object$chains)) object$chains else 1L
  use_chains <- chains >= 4L && all(is.finite(pieces$chain_variance))
  run <- if (use_chains) pieces$chain_variance else run_recursion
  working <- pieces$sandwich + run
  A <- working_jacobian(object$scaling, p)
  natural <- A %*% working %*% t(A)
  named <- function(M) `dimnames<-`(M, list(names_w, names_w))
  natural <- named(natural)
  run_natural <- named(A %*% run %*% t(A))
  sandwich_natural <- named(A %*% pieces$sandwich %*% t(A))
  result <- structure(list(
    vcov = (natural + t(natural)) / 2,
    sandwich = sandwich_natural,
    run = run_natural,
    run_source = if (use_chains) "chains" else "recursion",
    run_recursion = named(A %*% run_recursion %*% t(A)),
    run_chains = if (chains >= 2L) named(A %*% pieces$chain_variance %*% t(A)),
    mc_share = diag(run_natural) / diag(natural),
    H = pieces$H, V = pieces$V, J = pieces$J,
    type = type, subsamples = subsamples, pairs = pairs, threads = threads,
    seconds = proc.time()[["elapsed"]] - started),
    class = "spatsa_uncertainty")
  if (!is.null(cache)) assign(key, result, envir = cache)
  result
}

# Seconds the standard errors are expected to take, from the fit's own
# time per iteration.
predicted_uncertainty_seconds <- function(object, subsamples = default_subsamples,
                                          pairs = default_pairs(object$n),
                                          threads = uncertainty_threads(object)) {
  chains <- if (!is.null(object$chains)) object$chains else 1L
  run_threads <- if (!is.null(object$cores)) min(object$cores, chains) else 1L
  per_iteration <- object$elapsed * run_threads / (object$niter * chains)
  per_iteration * (subsample_cost * subsamples + pair_cost * pairs) / threads
}

# se = TRUE: the standard errors with the fit when they cost at most 20 %
# of it, else on first use; se = FALSE: only on first use.
with_standard_errors <- function(fit, se) {
  se <- as_flag(se, "se")
  fit$cache <- new.env(parent = emptyenv())
  predicted <- predicted_uncertainty_seconds(fit)
  plan <- list(predicted_seconds = predicted,
               at_fit = se && predicted <= 0.2 * fit$elapsed)
  # Timings, like the results, live in the cache: not part of what a seed
  # reproduces.
  assign("se_plan", plan, envir = fit$cache)
  if (plan$at_fit)
    tryCatch(uncertainty_of(fit), error = function(e) NULL)
  fit
}

vcov.spatsa_fit <- function(object, type = default_estimate_type(object),
                            subsamples = 100,
                            pairs = default_pairs(object$n), ...) {
  refuse_dots("vcov()", ...)
  # A polished fit: the inverse information of the likelihood maximised;
  # type = "engine" (or "average", "last") the engine's sandwich.
  if (identical(estimate_type(object, type), "polish")) return(polish_vcov(object))
  uncertainty_of(object, type, subsamples, pairs)$vcov
}

# The parameters confint() was asked for, by name or position among
# 'labels' (NULL: all of them).
interval_parameters <- function(parm, labels) {
  if (is.null(parm)) return(labels)
  if (is.numeric(parm)) {
    if (anyNA(parm) || any(parm < 1 | parm > length(labels) | parm != round(parm)))
      fail("'parm' numbers must lie in 1..", length(labels))
    parm <- labels[parm]
  }
  absent <- setdiff(parm, labels)
  if (length(absent))
    fail("'parm': ", paste0("'", absent, "'", collapse = ", "), " not among ",
         paste(labels, collapse = ", "))
  parm
}

# Wald intervals: the coefficients on their own scale, phi, sigma2 and
# tau2 formed on the log scale and mapped back (so they stay positive).
confint.spatsa_fit <- function(object, parm, level = 0.95,
                               type = default_estimate_type(object), ...) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1)
    fail("'level' must be a single number between 0 and 1")
  if (identical(estimate_type(object, type), "polish"))
    return(polish_confint(object, if (!missing(parm)) parm, level))
  u <- uncertainty_of(object, type, ...)
  est <- coef(object, covariance = TRUE, type = type)
  p <- length(object$coefficients)
  labels <- names(est)
  parm <- interval_parameters(if (!missing(parm)) parm, labels)
  alpha <- (1 - level) / 2
  z <- stats::qnorm(1 - alpha)
  se <- sqrt(diag(u$vcov))
  centre <- c(est[seq_len(p)], log(est[p + 1:3]))
  lower <- centre - z * se
  upper <- centre + z * se
  on_log <- seq_len(3L) + p
  lower[on_log] <- exp(lower[on_log])
  upper[on_log] <- exp(upper[on_log])
  names(lower) <- names(upper) <- labels
  out <- cbind(lower[parm], upper[parm])
  pct <- paste(format(100 * c(alpha, 1 - alpha), trim = TRUE,
                      scientific = FALSE, digits = 3L), "%")
  dimnames(out) <- list(parm, pct)
  out
}

# The tables of summary(): the coefficients with their standard errors,
# z values and p-values, the covariance parameters with 95 % intervals,
# each with the Monte Carlo share of its variance.  NULL (with the reason)
# when the standard errors cannot be formed.
uncertainty_tables <- function(object, type = default_estimate_type(object)) {
  u <- tryCatch(uncertainty_of(object, type), error = function(e) e)
  if (inherits(u, "error")) return(list(error = conditionMessage(u)))
  est <- coef(object, covariance = TRUE, type = type)
  p <- length(object$coefficients)
  se <- sqrt(diag(u$vcov))
  beta <- est[seq_len(p)]
  z <- beta / se[seq_len(p)]
  coefficients <- cbind(Estimate = beta, "Std. Error" = se[seq_len(p)],
                        "z value" = z, "Pr(>|z|)" = 2 * stats::pnorm(-abs(z)),
                        "MC share" = u$mc_share[seq_len(p)])
  intervals <- confint(object, parm = names(est)[p + 1:3], type = type)
  covariance <- cbind(Estimate = est[p + 1:3], intervals,
                      "SE of log" = se[p + 1:3],
                      "MC share" = u$mc_share[p + 1:3])
  rownames(covariance) <- names(est)[p + 1:3]
  list(coefficients = coefficients, covariance = covariance,
       run_source = u$run_source, subsamples = u$subsamples,
       pairs = u$pairs, seconds = u$seconds)
}

print_uncertainty_tables <- function(tables, digits) {
  if (!is.null(tables$error)) {
    cat("\nStandard errors: not available (", tables$error, ")\n", sep = "")
    return(invisible())
  }
  cat("\nCoefficients (Wald tests; standard errors from the Godambe sandwich",
      "plus the run's Monte Carlo variance):\n")
  stats::printCoefmat(tables$coefficients[, 1:4, drop = FALSE], digits = digits,
                      has.Pvalue = TRUE, P.values = TRUE, signif.legend = FALSE)
  cat("\nCovariance parameters (intervals formed on the log scale):\n")
  print(tables$covariance[, 1:4, drop = FALSE], digits = digits)
  shares <- rbind(tables$coefficients[, "MC share", drop = FALSE],
                  tables$covariance[, "MC share", drop = FALSE])
  cat("\nShare of each variance from the finite run, in per cent (",
      if (tables$run_source == "chains") "spread of the chains" else
        "linearised recursion", "):\n", sep = "")
  print(stats::setNames(signif(100 * shares[, 1L], 2L), rownames(shares)))
  cat("(", tables$subsamples, " subsamples, ", tables$pairs, " pairs, ",
      format(tables$seconds, digits = 2L), " s)\n", sep = "")
}
