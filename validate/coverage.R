# coverage.R -- do spatsa's standard errors hold their coverage?
#
# For each size n, fields simulated exactly (validate/simulate.R: sites
# uniform in a square of side 100, two standard normal covariates,
# exponential covariance of range 10 with a nugget), each fitted by
# spatsa_fit() with its defaults (polished: vcov() is the inverse
# information of the likelihood it maximised; COVERAGE_POLISH=0 fits with
# polish = FALSE, the engine's Godambe sandwich), then vcov().  Prints
# for every parameter the coverage of the 95 % Wald intervals (log scale
# for phi, sigma2, tau2) with its binomial standard error, the ratio of
# the root mean squared standard error to the spread of the estimates
# (SE/SD), the run's Monte Carlo share of the variance, and beside them the
# coverage and SE/SD of the plug-in Fisher information of the likelihood
# at the same estimates (GpGp's information of its Vecchia likelihood, 30
# neighbours: what likelihood packages report), and the coverage of the
# same formulas evaluated at the true parameters instead of the estimate
# (intervals still around the estimate: what is left of an under-coverage
# there is not the formulas' but the estimate's; for polished fits
# GpGp's information at the truth).  Beside them GpGp's own fit of the
# same field (fit_model, m_seq 10, 30) and the coverage of its Wald
# intervals (its betacov, and the inverse of its information of the log
# covariance parameters): where GpGp falls short too, the shortfall is the
# likelihood's (maximum likelihood on a small table), not spatsa's.
# Then, on a few fields,
# how much the slope's standard error varies between evaluations with other
# subsamples, for the default number of pairs K_J and for 100; and the cost
# per fit.  Last the targets, met or not.
#
# Environment (all optional):
#   COVERAGE_SIZES     sizes n (default 1000,4000)
#   COVERAGE_FIELDS    fields per size (default 400,120)
#   COVERAGE_PER_SITES fields drawn on each site set (default 10)
#   COVERAGE_WORKERS   fits run side by side in forked processes (default 4)
#   COVERAGE_CORES     threads of each fit and of its standard errors
#                      (default 1)
#   COVERAGE_REPEATS   fields per size whose standard errors are evaluated
#                      again with other subsamples (default 6), and
#                      COVERAGE_SEEDS evaluations each (default 10)
#   COVERAGE_POLISH    1 (default): the polished fits; 0: polish = FALSE
#   VALIDATE_NITER     spatsa's niter instead of its default (short runs)
#   VALIDATE_SMOKE=1   a run of seconds at a tiny size, for `make check`:
#                      it fails when a fit gives no finite standard error
# Every field's estimates and standard errors go to coverage.csv in
# VALIDATE_RESULTS (default build/validate).

validate_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else "validate"
})
source(file.path(validate_dir, "simulate.R"))
suppressPackageStartupMessages(library(spatsa))

smoke <- env_flag("VALIDATE_SMOKE")
sizes <- env_numbers("COVERAGE_SIZES", if (smoke) 300 else c(1000, 4000))
field_counts <- rep_len(env_numbers("COVERAGE_FIELDS", if (smoke) 4 else c(400, 120)),
                        length(sizes))
per_sites <- env_numbers("COVERAGE_PER_SITES", if (smoke) 2 else 10)
workers <- as.integer(env_numbers("COVERAGE_WORKERS", if (smoke) 1 else 4))
cores <- as.integer(env_numbers("COVERAGE_CORES", 1))
repeats <- as.integer(env_numbers("COVERAGE_REPEATS", if (smoke) 1 else 6))
repeat_seeds <- as.integer(env_numbers("COVERAGE_SEEDS", if (smoke) 2 else 10))
niter <- env_numbers("VALIDATE_NITER", if (smoke) 500 else NULL)
polish <- env_numbers("COVERAGE_POLISH", 1) != 0
out_file <- file.path(results_dir(), if (smoke) "coverage_smoke.csv" else "coverage.csv")
with_plugin <- gpgp_available()

truth <- truth_vector()
parameters <- names(truth)
p <- 3L
on_log <- parameters %in% c("phi", "sigma2", "tau2")
# Targets: coverage of every parameter in 0.92-0.98; SE/SD in 0.85-1.2 for
# every parameter; the slope's SE varying by less than 5 % between
# evaluations (the sandwich's subsamples).  GpGp's coverage is measured
# against the same range beside it.
coverage_low <- stats::setNames(rep(0.92, 6L), names(truth_vector()))
coverage_high <- stats::setNames(rep(0.98, 6L), names(truth_vector()))
ratio_range <- c(0.85, 1.2)
spread_limit <- 0.05

# The estimate on the scale of the intervals: coefficients as they are,
# the covariance parameters as logs.
working <- function(est) {
  est[on_log] <- log(est[on_log])
  est
}

# GpGp's Fisher information of its Vecchia likelihood (30 neighbours,
# max-min order) at spatsa's estimate, as a variance on the scale of the
# intervals: the coefficients from X' Sigma^-1 X, the covariance
# parameters from the information of (sigma2, phi, tau2 / sigma2) mapped
# to (log phi, log sigma2, log tau2).
plugin_se <- function(ordered, y, est) {
  covparms <- c(est[["sigma2"]], est[["phi"]], est[["tau2"]] / est[["sigma2"]])
  info <- GpGp::vecchia_profbeta_loglik_grad_info(
    covparms, "exponential_isotropic", y[ordered$order], ordered$X,
    ordered$locs, ordered$neighbours)
  beta_var <- solve(info$betainfo)
  cov_var <- solve(info$info)
  # d(log phi, log sigma2, log tau2) / d(sigma2, phi, ratio).
  G <- rbind(c(0, 1 / covparms[2L], 0),
             c(1 / covparms[1L], 0, 0),
             c(1 / covparms[1L], 0, 1 / covparms[3L]))
  sqrt(c(diag(beta_var), diag(G %*% cov_var %*% t(G))))
}

# GpGp's own fit of the field, with the standard errors of its Wald
# intervals on the scale of the intervals: the coefficients' from its
# betacov, the covariance parameters' from the inverse of its information
# of (log sigma2, log phi, log of the nugget's ratio to sigma2) mapped to
# (log phi, log sigma2, log tau2).
gpgp_wald <- function(data, field, seed) {
  out <- NULL
  utils::capture.output(
    out <- with_seed(seed,
      GpGp::fit_model(data$y[, field], data$coords, cbind(1, data$X),
                      covfun_name = "exponential_isotropic", m_seq = c(10, 30),
                      silent = TRUE)))
  G <- rbind(c(0, 1, 0), c(1, 0, 0), c(1, 0, 1))
  cov_var <- G %*% solve(out$info) %*% t(G)
  est <- c(out$betahat, from_gpgp_covparms(out$covparms))
  list(estimate = working(stats::setNames(est, parameters)),
       se = sqrt(c(diag(out$betacov), diag(cov_var))))
}

gpgp_order <- function(data) {
  order <- with_seed(data$n, GpGp::order_maxmin(data$coords))
  locs <- data$coords[order, , drop = FALSE]
  list(order = order, locs = locs, X = cbind(1, data$X)[order, , drop = FALSE],
       neighbours = with_seed(data$n + 1L, GpGp::find_ordered_nn(locs, 30L)))
}

# One field: the default fit, its standard errors and (when GpGp is
# there) the plug-in ones; optionally the slope's SE again with other
# subsample seeds, for the default K_J and for 100 pairs.
fit_field <- function(data, ordered, field, seed, reevaluate) {
  args <- list(coords = data$coords, y = data$y[, field], X = data$X,
               seed = seed, progress = FALSE, trace = FALSE, se = FALSE)
  if ("cores" %in% names(formals(spatsa::spatsa_fit))) args$cores <- cores
  if (!is.null(niter)) args$niter <- niter
  if (!polish) args$polish <- FALSE
  record <- list(field = field, seed = seed)
  fitted <- tryCatch({
    fit_time <- system.time(fit <- suppressWarnings(do.call(spatsa_fit, args)))[["elapsed"]]
    # A polished fit (the default): the inverse information of the
    # likelihood it maximised, no finite run's share; else the sandwich.
    se_time <- system.time(u <- if (identical(fit$estimator, "polish"))
      list(vcov = vcov(fit), mc_share = rep(0, 6L), pairs = NA_integer_) else
        spatsa:::uncertainty_of(fit, threads = cores))[["elapsed"]]
    list(fit = fit, u = u, fit_time = fit_time, se_time = se_time)
  }, error = function(e) e)
  if (inherits(fitted, "error")) {
    record$error <- conditionMessage(fitted)
    return(record)
  }
  fit <- fitted$fit
  est <- coef(fit, covariance = TRUE)
  record$estimate <- working(est)
  record$se <- sqrt(diag(fitted$u$vcov))
  record$mc_share <- fitted$u$mc_share
  record$fit_seconds <- fitted$fit_time
  record$se_seconds <- fitted$se_time
  record$pairs <- fitted$u$pairs
  polished <- identical(fit$estimator, "polish")
  at_truth <- if (!polished) tryCatch(
    spatsa:::uncertainty_of(fit, threads = cores,
                            at = list(coefficients = truth[1:3], phi = truth[["phi"]],
                                      sigma2 = truth[["sigma2"]], tau2 = truth[["tau2"]])),
    error = function(e) NULL)
  nothing <- rep(NA_real_, 6L)
  record$se_truth <- if (!is.null(at_truth)) sqrt(diag(at_truth$vcov)) else
    if (polished && with_plugin)
      tryCatch(plugin_se(ordered, data$y[, field], truth), error = function(e) nothing)
    else nothing
  record$plugin <- if (with_plugin)
    tryCatch(plugin_se(ordered, data$y[, field], est), error = function(e) nothing)
  else nothing
  gpgp <- if (with_plugin)
    tryCatch(gpgp_wald(data, field, seed), error = function(e) NULL)
  record$gpgp_estimate <- if (is.null(gpgp)) nothing else gpgp$estimate
  record$gpgp_se <- if (is.null(gpgp)) nothing else gpgp$se
  if (reevaluate && !polished) {
    slope_se <- function(pairs)
      vapply(seq_len(repeat_seeds), function(s)
        sqrt(spatsa:::uncertainty_of(fit, pairs = pairs, threads = cores,
                                     seed = 1000L + s)$vcov[2L, 2L]), numeric(1))
    record$spread_default <- slope_se(fitted$u$pairs)
    record$spread_100 <- slope_se(100L)
  }
  record
}

run_size <- function(n, fields) {
  sets <- ceiling(fields / per_sites)
  started <- proc.time()[["elapsed"]]
  records <- list()
  simulation <- NA_character_
  for (s in seq_len(sets)) {
    count <- min(per_sites, fields - (s - 1L) * per_sites)
    data <- simulate_fields(n, count, seed = 1000L * n + 10L * s)
    simulation <- data$simulation
    ordered <- if (with_plugin) gpgp_order(data) else NULL
    jobs <- seq_len(count)
    first <- length(records)
    out <- parallel::mclapply(jobs, function(field)
      fit_field(data, ordered, field, seed = first + field,
                reevaluate = first + field <= repeats),
      mc.cores = workers, mc.preschedule = FALSE)
    records <- c(records, out)
    rm(data)
    gc(verbose = FALSE)
  }
  list(n = n, records = records, simulation = simulation,
       seconds = proc.time()[["elapsed"]] - started)
}

# The binomial standard error of the share of TRUE in x.
binomial_se <- function(x) sqrt(mean(x) * (1 - mean(x)) / length(x))

summarise_size <- function(result) {
  ok <- Filter(function(r) is.null(r$error) && all(is.finite(r$se)), result$records)
  failed <- length(result$records) - length(ok)
  est <- do.call(rbind, lapply(ok, `[[`, "estimate"))
  se <- do.call(rbind, lapply(ok, `[[`, "se"))
  plugin <- do.call(rbind, lapply(ok, `[[`, "plugin"))
  share <- do.call(rbind, lapply(ok, `[[`, "mc_share"))
  se_truth <- do.call(rbind, lapply(ok, `[[`, "se_truth"))
  gpgp_est <- do.call(rbind, lapply(ok, `[[`, "gpgp_estimate"))
  gpgp_se <- do.call(rbind, lapply(ok, `[[`, "gpgp_se"))
  target <- matrix(working(truth), nrow(est), length(truth), byrow = TRUE)
  covered_gpgp <- abs(gpgp_est - target) <= stats::qnorm(0.975) * gpgp_se
  covered <- abs(est - target) <= stats::qnorm(0.975) * se
  covered_plugin <- abs(est - target) <= stats::qnorm(0.975) * plugin
  covered_truth <- abs(est - target) <= stats::qnorm(0.975) * se_truth
  sd_est <- apply(est, 2L, stats::sd)
  table <- data.frame(
    coverage = colMeans(covered),
    coverage_se = apply(covered, 2L, binomial_se),
    se_sd = sqrt(colMeans(se^2)) / sd_est,
    mc_share = colMeans(share),
    plugin_coverage = colMeans(covered_plugin),
    plugin_se_sd = sqrt(colMeans(plugin^2)) / sd_est,
    truth_coverage = colMeans(covered_truth),
    gpgp_coverage = colMeans(covered_gpgp, na.rm = TRUE),
    gpgp_se_sd = sqrt(colMeans(gpgp_se^2, na.rm = TRUE)) /
      apply(gpgp_est, 2L, stats::sd, na.rm = TRUE),
    gpgp_fields = colSums(is.finite(covered_gpgp)),
    # Fields one interval covers and the other misses: spatsa's alone,
    # GpGp's alone (a shortfall of ours shows as more of the second).
    spatsa_only = colSums(covered & !covered_gpgp, na.rm = TRUE),
    gpgp_only = colSums(!covered & covered_gpgp, na.rm = TRUE),
    row.names = parameters)
  spread <- function(name) {
    rows <- Filter(function(r) !is.null(r[[name]]), ok)
    if (!length(rows)) return(NA_real_)
    sqrt(mean(vapply(rows, function(r) (stats::sd(r[[name]]) / mean(r[[name]]))^2,
                     numeric(1))))
  }
  list(n = result$n, fields = length(ok), failed = failed, table = table,
       spread_default = spread("spread_default"), spread_100 = spread("spread_100"),
       pairs = if (length(ok)) ok[[1L]]$pairs else NA,
       repeats = length(Filter(function(r) !is.null(r$spread_default), ok)),
       fit_seconds = stats::median(vapply(ok, `[[`, numeric(1), "fit_seconds")),
       se_seconds = stats::median(vapply(ok, `[[`, numeric(1), "se_seconds")),
       errors = unique(unlist(lapply(result$records, `[[`, "error"))))
}

write_records <- function(results) {
  rows <- list()
  for (result in results)
    for (r in result$records) {
      if (!is.null(r$error)) next
      rows[[length(rows) + 1L]] <- data.frame(
        n = result$n, field = r$field, seed = r$seed, parameter = parameters,
        truth = working(truth), estimate = r$estimate, se = r$se,
        mc_share = r$mc_share, plugin_se = r$plugin, se_at_truth = r$se_truth,
        gpgp_estimate = r$gpgp_estimate, gpgp_se = r$gpgp_se,
        fit_seconds = r$fit_seconds,
        se_seconds = r$se_seconds, pairs = r$pairs)
    }
  dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
  utils::write.csv(do.call(rbind, rows), out_file, row.names = FALSE)
}

verdict <- function(ok) if (isTRUE(ok)) "met" else "NOT met"

cat("Coverage of spatsa's standard errors (vcov: ",
    if (polish) "polished fits, the inverse information of their likelihood" else
      "Godambe sandwich + the run's Monte Carlo variance", ")\n", sep = "")
cat("Truth: ", paste(names(truth), signif(truth, 3L), sep = " = ", collapse = ", "),
    "; default fits (", paste(spatsa_methods()[1L]),
    if (polish) ", then the polish" else "), K_H = 100, K_J = n/5 (200..2000",
    "); ", workers, " fits side by side, ", cores, " thread(s) each\n", sep = "")
if (!with_plugin)
  cat("GpGp is not installed: the plug-in information's columns are left out\n")

results <- list()
summaries <- list()
for (i in seq_along(sizes)) {
  results[[i]] <- run_size(sizes[i], field_counts[i])
  summaries[[i]] <- summarise_size(results[[i]])
  s <- summaries[[i]]
  rule()
  cat(sprintf("n = %s: %d fields (%d failed), simulation %s, %.0f s\n",
              size_label(s$n), s$fields, s$failed, results[[i]]$simulation,
              results[[i]]$seconds))
  if (length(s$errors)) cat("  failures: ", paste(s$errors, collapse = "; "), "\n")
  shown <- cbind(
    coverage = paste0(cell(s$table$coverage, 3L, 6L), " +- ", cell(s$table$coverage_se, 2L, 5L)),
    "SE/SD" = cell(s$table$se_sd, 3L, 6L),
    "MC share" = cell(s$table$mc_share, 2L, 6L),
    "plug-in coverage" = cell(s$table$plugin_coverage, 3L, 6L),
    "plug-in SE/SD" = cell(s$table$plugin_se_sd, 3L, 6L),
    "coverage, SE at truth" = cell(s$table$truth_coverage, 3L, 6L),
    "GpGp coverage" = cell(s$table$gpgp_coverage, 3L, 6L),
    "GpGp SE/SD" = cell(s$table$gpgp_se_sd, 3L, 6L),
    "covered by spatsa only / GpGp only" = paste(s$table$spatsa_only, "/", s$table$gpgp_only))
  rownames(shown) <- parameters
  print_table(shown)
  if (!polish)
  cat(sprintf(paste0("  slope SE between evaluations (sd / mean over %d subsample seeds, ",
                     "%d fields): %.1f %% with K_J = %d, %.1f %% with K_J = 100\n"),
              repeat_seeds, s$repeats, 100 * s$spread_default, s$pairs, 100 * s$spread_100))
  cat(sprintf("  cost per fit (median): fit %.2f s, standard errors %.2f s (%.0f %% of the fit)\n",
              s$fit_seconds, s$se_seconds, 100 * s$se_seconds / s$fit_seconds))
}
write_records(results)

rule()
cat("Targets (default estimate and scheme)\n")
all_met <- TRUE
for (s in summaries) {
  t <- s$table
  cover_ok <- t$coverage >= coverage_low & t$coverage <= coverage_high
  ratio_ok <- t$se_sd >= ratio_range[1L] & t$se_sd <= ratio_range[2L]
  # The subsample spread belongs to the sandwich; a polished fit has none.
  spread_ok <- polish || is.finite(s$spread_default) && s$spread_default < spread_limit
  for (j in seq_along(parameters)) {
    cat(sprintf(paste0("  n = %-5s %-12s coverage %.3f in [%.2f, %.2f]: %-7s  SE/SD %.2f in ",
                       "[0.85, 1.2]: %-7s  (GpGp's own: coverage %.3f, SE/SD %.2f)\n"),
                size_label(s$n), parameters[j], t$coverage[j], coverage_low[j],
                coverage_high[j], verdict(cover_ok[j]), t$se_sd[j], verdict(ratio_ok[j]),
                t$gpgp_coverage[j], t$gpgp_se_sd[j]))
  }
  if (!polish)
    cat(sprintf("  n = %-5s slope SE spread %.1f %% < 5 %% with K_J = %d: %s\n",
                size_label(s$n), 100 * s$spread_default, s$pairs, verdict(spread_ok)))
  all_met <- all_met && all(cover_ok) && all(ratio_ok) && spread_ok
}
cat(if (all_met) "All targets met.\n" else "Some targets NOT met (see above).\n")
cat("Estimates and standard errors of every field: ", out_file, "\n", sep = "")

if (smoke) {
  finite <- vapply(summaries, function(s) s$fields > 0L, logical(1))
  if (!all(finite)) stop("coverage smoke run: no fit gave finite standard errors", call. = FALSE)
}
