# polish_start.R -- how long should the engine run before the polish?
#
# The polish climbs to the maximum of its likelihood from the engine's
# estimate, so the engine's run only has to bring the start close enough
# for Fisher scoring to converge to the same maximum in a few steps.  On
# fields of validate/simulate.R's model (exact: Cholesky factor up to
# VALIDATE_EXACT_LIMIT sites, circulant embedding above), every field is
# fitted with each niter of START_NITERS (the rest spatsa_fit()'s
# defaults, START_CORES threads).  Prints for each size and niter: the
# median wall time of a whole fit and of its engine part, the polish's
# steps, how many polishes converged, how far the polished estimates lie
# from those of the longest run (the largest over the parameters of the
# root mean square difference over the fields, over the parameter's RMSE
# against the truth), and the most log-likelihood any field lost against
# the best of its fits.
#
# Environment (all optional):
#   START_SIZES    sizes n (default 155,4000,100000)
#   START_FIELDS   fields per size, one for all or one per size
#                  (default 30,10,3)
#   START_NITERS   the engine's iterations (default 50,100,250,1000,5000;
#                  the last is the reference)
#   START_CORES    threads of every fit (default 4)
#   VALIDATE_SMOKE=1 a run of seconds, for `make check`: it fails when a
#                  fit gives no finite estimate
# Every fit goes to polish_start.csv in VALIDATE_RESULTS (default
# build/validate).  The default niter's larger tables were measured with
# START_SIZES=3e5,1e6 START_FIELDS=2 START_NITERS=250,1000,5000 (about 5
# minutes, 2.5 GB at 10^6).

validate_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else "validate"
})
source(file.path(validate_dir, "simulate.R"))
suppressPackageStartupMessages(library(spatsa))

smoke <- env_flag("VALIDATE_SMOKE")
sizes <- env_numbers("START_SIZES", if (smoke) 155 else c(155, 4000, 1e5))
field_counts <- rep_len(env_numbers("START_FIELDS", if (smoke) 2 else c(30, 10, 3)),
                        length(sizes))
niters <- as.integer(env_numbers("START_NITERS", if (smoke) c(100, 250) else
                                   c(50, 100, 250, 1000, 5000)))
cores <- as.integer(env_numbers("START_CORES", if (smoke) 1 else 4))
exact_limit <- env_numbers("VALIDATE_EXACT_LIMIT", exact_limit)
out_file <- file.path(results_dir(), if (smoke) "polish_start_smoke.csv" else "polish_start.csv")
truth <- truth_vector()
parameters <- names(truth)
reference <- niters[length(niters)]

# One fit with 'niter' engine iterations: the estimate, the polish's
# log-likelihood, steps, convergence and the times.
fit_start <- function(data, field, niter) {
  fit <- NULL
  seconds <- system.time(fit <- suppressWarnings(
    spatsa_fit(coords = data$coords, y = data$y[, field], X = data$X, seed = field,
               niter = niter, cores = cores, progress = FALSE, trace = FALSE)))[["elapsed"]]
  data.frame(n = data$n, field = field, niter = niter, parameter = parameters,
             estimate = unname(coef(fit, covariance = TRUE)), truth = unname(truth),
             loglik = fit$polish$loglik, steps = fit$polish$steps,
             converged = isTRUE(fit$polish$converged), seconds = seconds,
             engine_seconds = fit$engine_elapsed, row.names = NULL)
}

cat(sprintf("Default fits with the engine's niter of %s, %d thread(s) a fit\n",
            paste(niters, collapse = ", "), cores))
rows <- list()
for (s in seq_along(sizes)) {
  n <- sizes[s]
  k <- field_counts[s]
  data <- if (n <= exact_limit) simulate_fields(n, k, seed = 500L + n, exact = TRUE)
          else simulate_lattice_fields(n, k, seed = 500L + n)
  # Fields in turn, every niter on a field before the next, so that a
  # change in the machine's load falls on all of them alike.
  size_rows <- do.call(rbind, lapply(seq_len(k), function(field)
    do.call(rbind, lapply(niters, function(niter) fit_start(data, field, niter)))))
  rows[[s]] <- size_rows
  est <- function(niter, p) {
    r <- size_rows[size_rows$niter == niter & size_rows$parameter == p, ]
    r$estimate[order(r$field)]
  }
  rmse_ref <- vapply(parameters, function(p) rmse(est(reference, p), truth[[p]]), 0)
  per_field <- size_rows[size_rows$parameter == parameters[1L], ]
  best <- tapply(per_field$loglik, per_field$field, max)
  table <- t(vapply(niters, function(niter) {
    these <- per_field[per_field$niter == niter, ]
    distance <- max(vapply(parameters, function(p)
      sqrt(mean((est(niter, p) - est(reference, p))^2)) / rmse_ref[[p]], 0))
    c(seconds = stats::median(these$seconds), engine = stats::median(these$engine_seconds),
      steps_median = stats::median(these$steps), steps_max = max(these$steps),
      converged = sum(these$converged), distance = distance,
      loglik_lost = max(best[as.character(these$field)] - these$loglik))
  }, numeric(7)))
  rule()
  cat(sprintf("n = %s: %d fields (%s)\n", size_label(n), k, data$simulation))
  shown <- cbind("fit s (median)" = cell(table[, "seconds"], 3L, 6L),
                 "engine s" = cell(table[, "engine"], 3L, 6L),
                 "polish steps (median, max)" = paste0(table[, "steps_median"], ", ",
                                                       table[, "steps_max"]),
                 "converged" = paste0(table[, "converged"], " / ", k),
                 "distance / RMSE" = cell(table[, "distance"], 2L, 8L),
                 "log-lik lost (max)" = cell(table[, "loglik_lost"], 2L, 8L))
  rownames(shown) <- paste("niter", niters)
  print_table(shown)
  rm(data)
  gc(verbose = FALSE)
}
rule()
cat(sprintf("distance: the largest over the parameters of the RMS difference from niter = %d's ",
            reference),
    "polished estimate, over that parameter's RMSE; log-lik lost: the most any field's ",
    "polished log-likelihood lies below the best of its fits\n", sep = "")
all_rows <- do.call(rbind, rows)
dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
utils::write.csv(all_rows, out_file, row.names = FALSE)
if (smoke && !all(is.finite(all_rows$estimate)))
  stop("a polished fit gave no finite estimate", call. = FALSE)
