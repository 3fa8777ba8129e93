# polish_accuracy.R -- is spatsa's polished fit at the likelihood's level?
#
# Fields of validate/simulate.R's model (two standard normal covariates,
# exponential covariance of range 10, partial sill 1, nugget 0.2 on a
# square of side 100), all drawn exactly: through one Cholesky factor of
# the full covariance up to VALIDATE_EXACT_LIMIT sites (sites uniform in
# the square), above it by circulant embedding on a fine lattice (sites
# distinct lattice points, spacing at most a hundredth of the range).  Each
# field is fitted by spatsa_fit() with its defaults (the engine's short
# run, then the polish) and by GpGp::fit_model (its default Vecchia
# neighbour sequence 10, 30; its grouped approximation).  Prints for every
# parameter the RMSE of each against the truth and their ratio, the
# distance of spatsa's estimate from GpGp's (root mean square of the
# difference over the fields) over GpGp's RMSE, and how far GpGp's own
# log-likelihood (30 neighbours, maxmin order) at spatsa's estimate lies
# below its value at GpGp's estimate (the two fits maximise two Vecchia
# approximations with their own orders and neighbour sets); the wall time
# of a fit and the polish's steps.  Then the targets, met or not: every
# RMSE within 1.05x GpGp's at n = 4000, 10^4 and 4 10^4 and within 1.1x
# at 10^5; the distance at most 0.3 of GpGp's RMSE.
#
# Environment (all optional):
#   POLISH_SIZES     sizes n (default 4000,10000,40000,100000)
#   POLISH_FIELDS    fields per size, one for all or one per size
#                    (default 50,20,10,4)
#   POLISH_WORKERS   fields fitted side by side in forked processes
#                    (default 4)
#   POLISH_CORES     threads of spatsa's fit (default 1; GpGp's are
#                    OMP_NUM_THREADS, 1 under `make validate`)
#   POLISH_NITER     the engine's iterations before the polish instead of
#                    the default
#   POLISH_NEIGHBOURS spatsa's neighbours instead of the default
#   POLISH_REFERENCE neighbours of a closer approximation (e.g. 60): every
#                    field is fitted again by both with that many (spatsa's
#                    neighbours, GpGp's m_seq c(10, 30, it)), and each
#                    default estimate's distance from the reference fits is
#                    printed: which of the two defaults lies nearer the
#                    likelihood's maximum (default: none)
#   VALIDATE_EXACT_LIMIT  largest n simulated by the Cholesky factor
#                    (default 10000)
#   VALIDATE_SMOKE=1 a run of seconds at a tiny size, for `make check`: it
#                    fails when a fit gives no finite estimate or the
#                    lattice's draws lack the model's covariance
# Every estimate goes to polish_accuracy.csv in VALIDATE_RESULTS (default
# build/validate).

validate_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else "validate"
})
source(file.path(validate_dir, "simulate.R"))
suppressPackageStartupMessages(library(spatsa))

smoke <- env_flag("VALIDATE_SMOKE")
sizes <- env_numbers("POLISH_SIZES", if (smoke) 300 else c(4000, 1e4, 4e4, 1e5))
field_counts <- rep_len(env_numbers("POLISH_FIELDS",
                                    if (smoke) 2 else c(50, 20, 10, 4)), length(sizes))
workers <- as.integer(env_numbers("POLISH_WORKERS", if (smoke) 1 else 4))
cores <- as.integer(env_numbers("POLISH_CORES", 1))
niter <- env_numbers("POLISH_NITER", NULL)
reference_k <- env_numbers("POLISH_REFERENCE", NULL)
neighbours_k <- env_numbers("POLISH_NEIGHBOURS", NULL)
exact_limit <- env_numbers("VALIDATE_EXACT_LIMIT", exact_limit)
out_file <- file.path(results_dir(),
                      if (smoke) "polish_accuracy_smoke.csv" else "polish_accuracy.csv")
with_gpgp <- gpgp_available()
if (!with_gpgp && !smoke) require_gpgp("polish_accuracy.R")

truth <- truth_vector()
parameters <- names(truth)

# A numeric table printed through the report's cells.
print_cells <- function(m) print_table(`dimnames<-`(matrix(cell(m), nrow(m)), dimnames(m)))
ratio_target <- function(n) if (n >= 1e5) 1.1 else 1.05
distance_target <- 0.3

# spatsa's polished fit of one field: estimates, seconds, steps and
# whether the polish converged.
fit_polished <- function(data, field, neighbours = neighbours_k) {
  steps <- NA_integer_
  converged <- NA
  args <- list(coords = data$coords, y = data$y[, field], X = data$X,
               seed = field, cores = cores, progress = FALSE, trace = FALSE)
  if (!is.null(niter)) args$niter <- niter
  if (!is.null(neighbours)) args$neighbours <- neighbours
  record <- fit_record(function() {
    fit <- do.call(spatsa_fit, args)
    steps <<- fit$polish$steps
    converged <<- fit$polish$converged
    stats::setNames(coef(fit, covariance = TRUE), parameters)
  }, parameters)
  record$steps <- steps
  record$converged <- converged
  record
}

# GpGp's profile log-likelihood (30 neighbours, its maxmin order) at an
# estimate in the layout of the tables.
gpgp_loglik <- function(ordered, y, est) {
  if (!all(is.finite(est))) return(NA_real_)
  covparms <- c(est[["sigma2"]], est[["phi"]], est[["tau2"]] / est[["sigma2"]])
  GpGp::vecchia_profbeta_loglik(covparms, "exponential_isotropic", y[ordered$order],
                                ordered$X, ordered$locs, ordered$neighbours)$loglik
}

gpgp_order <- function(data) {
  # GpGp's maxmin order takes too long and too much memory above 10^5
  # sites; a random order there, as its fit_model does.
  order <- with_seed(data$n, if (data$n <= 1e5) GpGp::order_maxmin(data$coords)
                             else sample.int(data$n))
  locs <- data$coords[order, , drop = FALSE]
  list(order = order, locs = locs, X = cbind(1, data$X)[order, , drop = FALSE],
       neighbours = with_seed(data$n + 1L, GpGp::find_ordered_nn(locs, 30L)))
}

# Both fits of one field, and GpGp's log-likelihood at both estimates.
fit_both <- function(data, ordered, field) {
  a <- fit_polished(data, field)
  g <- if (with_gpgp) fit_gpgp(data, field) else
    list(estimate = a$estimate * NA, seconds = NA_real_, error = NA_character_)
  loglik <- if (with_gpgp)
    c(spatsa = gpgp_loglik(ordered, data$y[, field], a$estimate),
      gpgp = gpgp_loglik(ordered, data$y[, field], g$estimate)) else
    c(spatsa = NA_real_, gpgp = NA_real_)
  out <- list(spatsa = a, gpgp = g, loglik = loglik)
  if (!is.null(reference_k)) {
    out$spatsa_reference <- fit_polished(data, field, neighbours = reference_k)$estimate
    out$gpgp_reference <- if (with_gpgp)
      fit_gpgp(data, field, m_seq = c(10, 30, reference_k))$estimate else a$estimate * NA
  }
  out
}

simulate_size <- function(n, k) {
  if (n <= exact_limit) simulate_fields(n, k, seed = 1000L + n, exact = TRUE)
  else simulate_lattice_fields(n, k, seed = 1000L + n)
}

if (smoke) check_lattice_sampler()
rows <- list()
summaries <- list()
cat(sprintf("spatsa: default fits (the engine's %s iterations, then the polish, %s neighbours), %d thread(s) a fit; ",
            if (is.null(niter)) "default" else niter,
            if (is.null(neighbours_k)) "default" else neighbours_k, cores),
    sprintf("GpGp: fit_model, m_seq = c(10, 30), OMP_NUM_THREADS = %s; %d fields side by side\n\n",
            Sys.getenv("OMP_NUM_THREADS", "unset"), workers), sep = "")
for (s in seq_along(sizes)) {
  n <- sizes[s]
  k <- field_counts[s]
  data <- simulate_size(n, k)
  cat(sprintf("n = %s: %d fields (%s, %.0f s)\n", size_label(n), k, data$simulation,
              data$simulation_seconds))
  ordered <- if (with_gpgp) gpgp_order(data)
  started <- proc.time()[["elapsed"]]
  fits <- parallel::mclapply(seq_len(k), function(field) fit_both(data, ordered, field),
                             mc.cores = workers, mc.preschedule = FALSE)
  wall <- proc.time()[["elapsed"]] - started
  spatsa_est <- gpgp_est <- spatsa_ref <- gpgp_ref <-
    matrix(NA_real_, k, length(parameters), dimnames = list(NULL, parameters))
  seconds <- matrix(NA_real_, k, 2L, dimnames = list(NULL, c("spatsa", "gpgp")))
  loglik_gap <- rep(NA_real_, k)
  steps <- integer(k)
  converged <- logical(k)
  for (field in seq_len(k)) {
    f <- fits[[field]]
    if (inherits(f, "try-error")) {
      cat("  field", field, "failed:", as.character(f), "\n")
      next
    }
    spatsa_est[field, ] <- f$spatsa$estimate
    gpgp_est[field, ] <- f$gpgp$estimate
    if (!is.null(reference_k)) {
      spatsa_ref[field, ] <- f$spatsa_reference
      gpgp_ref[field, ] <- f$gpgp_reference
    }
    seconds[field, ] <- c(f$spatsa$seconds, f$gpgp$seconds)
    steps[field] <- f$spatsa$steps
    converged[field] <- isTRUE(f$spatsa$converged)
    loglik_gap[field] <- f$loglik[["gpgp"]] - f$loglik[["spatsa"]]
    if (!is.na(f$spatsa$error)) cat("  spatsa field", field, "failed:", f$spatsa$error, "\n")
    if (!is.na(f$gpgp$error)) cat("  GpGp field", field, "failed:", f$gpgp$error, "\n")
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, field = field, parameter = parameters, truth = unname(truth),
      row.names = NULL,
      spatsa = unname(spatsa_est[field, ]), gpgp = unname(gpgp_est[field, ]),
      spatsa_seconds = seconds[field, "spatsa"], gpgp_seconds = seconds[field, "gpgp"],
      polish_steps = steps[field], polish_converged = converged[field],
      gpgp_loglik_gap = loglik_gap[field],
      spatsa_reference = unname(spatsa_ref[field, ]),
      gpgp_reference = unname(gpgp_ref[field, ]))
  }
  rmse_of <- function(est) vapply(parameters, function(p) rmse(est[, p], truth[[p]]), 0)
  r_spatsa <- rmse_of(spatsa_est)
  r_gpgp <- rmse_of(gpgp_est)
  apart <- function(a, b) vapply(parameters, function(p)
    sqrt(mean((a[, p] - b[, p])^2, na.rm = TRUE)), 0) / r_gpgp
  distance <- apart(spatsa_est, gpgp_est)
  reference_rows <- if (!is.null(reference_k)) {
    rows_of <- list(apart(spatsa_est, spatsa_ref), apart(gpgp_est, spatsa_ref),
                    apart(spatsa_est, gpgp_ref), apart(gpgp_est, gpgp_ref),
                    apart(spatsa_ref, gpgp_ref))
    names(rows_of) <- c(sprintf("spatsa from spatsa k=%d", reference_k),
                        sprintf("GpGp from spatsa k=%d", reference_k),
                        sprintf("spatsa from GpGp m=%d", reference_k),
                        sprintf("GpGp from GpGp m=%d", reference_k),
                        sprintf("spatsa k=%d from GpGp m=%d", reference_k, reference_k))
    do.call(rbind, rows_of)
  }
  table <- rbind("RMSE spatsa" = r_spatsa, "RMSE GpGp" = r_gpgp,
                 "ratio" = r_spatsa / r_gpgp,
                 "bias spatsa" = vapply(parameters, function(p) bias(spatsa_est[, p], truth[[p]]), 0),
                 "bias GpGp" = vapply(parameters, function(p) bias(gpgp_est[, p], truth[[p]]), 0),
                 "distance / RMSE GpGp" = distance,
                 reference_rows)
  print_cells(table)
  cat(sprintf(paste0("  median seconds a fit: spatsa %.2f, GpGp %.2f (%.0f s for all, side by side); ",
                     "polish steps %s, %d of %d converged\n"),
              stats::median(seconds[, "spatsa"], na.rm = TRUE),
              stats::median(seconds[, "gpgp"], na.rm = TRUE), wall,
              paste(range(steps), collapse = "-"), sum(converged), k))
  if (with_gpgp)
    cat(sprintf(paste0("  GpGp's log-likelihood at GpGp's estimate minus at spatsa's: ",
                       "median %.3f, range %.3f to %.3f\n\n"),
                stats::median(loglik_gap, na.rm = TRUE),
                min(loglik_gap, na.rm = TRUE), max(loglik_gap, na.rm = TRUE)))
  summaries[[s]] <- list(n = n, k = k, ratio = r_spatsa / r_gpgp, distance = distance,
                         finite = all(is.finite(spatsa_est)))
  rm(data, ordered, fits)
  gc(verbose = FALSE)
}
dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
utils::write.csv(do.call(rbind, rows), out_file, row.names = FALSE)

verdict <- function(ok) if (isTRUE(ok)) "met" else "NOT met"
cat("Targets\n")
rule()
for (s in summaries) {
  if (!with_gpgp) break
  cat(sprintf("n = %-6s (%2d fields) RMSE ratio <= %.2f for every parameter (worst %.3f, %s): %s\n",
              size_label(s$n), s$k, ratio_target(s$n), max(s$ratio),
              names(which.max(s$ratio)), verdict(all(s$ratio <= ratio_target(s$n)))))
  cat(sprintf("                       distance <= %.1f GpGp's RMSE (worst %.3f, %s): %s\n",
              distance_target, max(s$distance), names(which.max(s$distance)),
              verdict(all(s$distance <= distance_target))))
}
if (smoke && !all(vapply(summaries, function(s) s$finite, NA)))
  stop("a polished fit gave no finite estimate", call. = FALSE)
