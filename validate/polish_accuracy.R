# polish_accuracy.R -- is spatsa's polished fit at the likelihood's level?
#
# On the fields of validate/simulate.R (sites uniform in a square of side
# 100, two standard normal covariates, exponential covariance of range 10,
# partial sill 1, nugget 0.2), each field fitted by spatsa_fit() with its
# defaults (the engine, then the polish) and by GpGp::fit_model (its
# default Vecchia neighbour sequence 10, 30).  Prints for every parameter
# the RMSE of each against the truth and their ratio, and the distance of
# spatsa's estimate from GpGp's (root mean square of the difference over
# the fields) over GpGp's RMSE; the wall time of a fit and the polish's
# steps.  Then the targets, met or not: every RMSE within 1.05x GpGp's at
# n = 4000, 10^4 and 4 10^4, within 1.1x at 10^5; the distance at most 0.3
# of GpGp's RMSE.
#
# Environment (all optional):
#   POLISH_SIZES     sizes n (default 4000,10000,40000,100000)
#   POLISH_FIELDS    fields per size, one for all or one per size
#                    (default 20,10,4,2)
#   POLISH_CORES     threads of spatsa's fit (default 1)
#   VALIDATE_EXACT_LIMIT  largest n simulated exactly (default 10000)
#   VALIDATE_SMOKE=1 a run of seconds at a tiny size, for `make check`: it
#                    fails when a fit gives no finite estimate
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
                                    if (smoke) 2 else c(20, 10, 4, 2)), length(sizes))
cores <- as.integer(env_numbers("POLISH_CORES", 1))
exact_limit <- env_numbers("VALIDATE_EXACT_LIMIT", if (smoke) 300 else exact_limit)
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

# spatsa's polished fit of one field: estimates, seconds, steps.
fit_polished <- function(data, field) {
  steps <- NA_integer_
  record <- fit_record(function() {
    fit <- spatsa_fit(coords = data$coords, y = data$y[, field], X = data$X,
                      seed = field, cores = cores, progress = FALSE, trace = FALSE)
    steps <<- fit$polish$steps
    stats::setNames(coef(fit, covariance = TRUE), parameters)
  }, parameters)
  record$steps <- steps
  record
}

rows <- list()
summaries <- list()
for (s in seq_along(sizes)) {
  n <- sizes[s]
  k <- field_counts[s]
  data <- simulate_fields(n, k, seed = 1000L + n, exact = n <= exact_limit)
  cat(sprintf("n = %s: %d fields (%s)\n", size_label(n), k, data$simulation))
  spatsa_est <- gpgp_est <- matrix(NA_real_, k, length(parameters),
                                   dimnames = list(NULL, parameters))
  seconds <- matrix(NA_real_, k, 2L, dimnames = list(NULL, c("spatsa", "gpgp")))
  steps <- integer(k)
  for (field in seq_len(k)) {
    a <- fit_polished(data, field)
    spatsa_est[field, ] <- a$estimate
    seconds[field, "spatsa"] <- a$seconds
    steps[field] <- a$steps
    if (!is.na(a$error)) cat("  spatsa field", field, "failed:", a$error, "\n")
    if (with_gpgp) {
      g <- fit_gpgp(data, field)
      gpgp_est[field, ] <- g$estimate
      seconds[field, "gpgp"] <- g$seconds
    }
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, field = field, parameter = parameters, truth = unname(truth),
      row.names = NULL,
      spatsa = unname(spatsa_est[field, ]), gpgp = unname(gpgp_est[field, ]),
      spatsa_seconds = seconds[field, "spatsa"], gpgp_seconds = seconds[field, "gpgp"],
      polish_steps = steps[field])
  }
  rmse_of <- function(est) vapply(parameters, function(p) rmse(est[, p], truth[[p]]), 0)
  r_spatsa <- rmse_of(spatsa_est)
  r_gpgp <- rmse_of(gpgp_est)
  distance <- vapply(parameters, function(p)
    sqrt(mean((spatsa_est[, p] - gpgp_est[, p])^2)), 0) / r_gpgp
  table <- rbind("RMSE spatsa" = r_spatsa, "RMSE GpGp" = r_gpgp,
                 "ratio" = r_spatsa / r_gpgp, "distance / RMSE GpGp" = distance)
  print_cells(table)
  cat(sprintf("  median seconds a fit: spatsa %.2f, GpGp %.2f; polish steps %s\n\n",
              stats::median(seconds[, "spatsa"], na.rm = TRUE),
              stats::median(seconds[, "gpgp"], na.rm = TRUE),
              paste(range(steps), collapse = "-")))
  summaries[[s]] <- list(n = n, ratio = r_spatsa / r_gpgp, distance = distance,
                         finite = all(is.finite(spatsa_est)))
}
dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
utils::write.csv(do.call(rbind, rows), out_file, row.names = FALSE)

verdict <- function(ok) if (ok) "met" else "NOT met"
cat("Targets\n")
rule()
for (s in summaries) {
  if (!with_gpgp) break
  cat(sprintf("n = %-6s RMSE ratio <= %.2f for every parameter (worst %.3f, %s): %s\n",
              size_label(s$n), ratio_target(s$n), max(s$ratio),
              names(which.max(s$ratio)), verdict(all(s$ratio <= ratio_target(s$n)))))
  cat(sprintf("           distance <= %.1f GpGp's RMSE (worst %.3f, %s): %s\n",
              distance_target, max(s$distance), names(which.max(s$distance)),
              verdict(all(s$distance <= distance_target))))
}
if (smoke && !all(vapply(summaries, function(s) s$finite, NA)))
  stop("a polished fit gave no finite estimate", call. = FALSE)
