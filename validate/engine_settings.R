# engine_settings.R -- the evidence for the engine's defaults: clusters x
# cluster size, chains and m, compared on the same simulated fields as
# engine_accuracy.R (same sites and fields for the same n), with GpGp
# beside them; and the engine's convergence figures (split R-hat, Monte
# Carlo standard error) against the statistical spread of its estimates.
#
# For every size n, field and seed, each setting is fitted by the engine
# on VALIDATE_CORES threads.  Prints per setting the RMSE of every
# parameter (and its ratio to GpGp's), the median wall time; then per
# setting and parameter the split R-hat over fits (median, 90 %, max, share
# above 1.05), the mean Monte Carlo SE the fit reports, the spread of the
# estimate over seeds on one field (what the Monte Carlo SE estimates) and
# the ratio of the Monte Carlo SE to the RMSE over fields.
#
# Environment (all optional):
#   VALIDATE_SIZES     sizes n (default 4000)
#   VALIDATE_FIELDS    fields per size (default 10)
#   VALIDATE_SEEDS     the engine's seeds (default 1,2)
#   VALIDATE_SETTINGS  settings: "CxS" (C clusters of S sites, m = C S),
#                      "uM" (uniform subsamples of M sites), each with an
#                      optional "/K" for K chains (default 4); default
#                      5x20,10x10,4x25,2x50,5x20/2,5x20/8,u100
#   VALIDATE_METHODS   "gpgp" to fit GpGp too (default gpgp)
#   VALIDATE_CORES     threads of the engine (default 1)
#   VALIDATE_NITER     the engine's niter instead of its default
#   VALIDATE_OUT       CSV of every fit (engine_settings.csv in VALIDATE_RESULTS)
#   VALIDATE_SMOKE=1   a run of seconds at a tiny size

validate_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else "validate"
})
source(file.path(validate_dir, "simulate.R"))
suppressPackageStartupMessages(library(spatsa))

smoke <- env_flag("VALIDATE_SMOKE")
sizes <- env_numbers("VALIDATE_SIZES", if (smoke) 300 else 4000)
field_counts <- rep_len(env_numbers("VALIDATE_FIELDS", if (smoke) 2 else 10),
                        length(sizes))
seeds <- as.integer(env_numbers("VALIDATE_SEEDS", if (smoke) 1L else 1:2))
setting_words <- local({
  value <- trimws(Sys.getenv("VALIDATE_SETTINGS", ""))
  if (nzchar(value)) strsplit(value, "[,[:space:]]+")[[1L]]
  else if (smoke) c("5x20", "u100/2")
  else c("5x20", "10x10", "4x25", "2x50", "5x20/2", "5x20/8", "u100")
})
with_gpgp <- "gpgp" %in% env_words("VALIDATE_METHODS", "gpgp", c("engine", "gpgp")) &&
  gpgp_available()
cores <- as.integer(env_numbers("VALIDATE_CORES", 1))
niter <- env_numbers("VALIDATE_NITER", if (smoke) 300 else NULL)
out_file <- Sys.getenv("VALIDATE_OUT",
                       file.path(results_dir(),
                                 if (smoke) "engine_settings_smoke.csv" else "engine_settings.csv"))
parameters <- names(truth_vector())

# "5x20/8" -> clusters 5, m 100, chains 8; "u100" -> uniform, m 100.
parse_setting <- function(word) {
  parts <- regmatches(word, regexec("^(?:([0-9]+)x([0-9]+)|u([0-9]+))(?:/([0-9]+))?$",
                                    word, perl = TRUE))[[1L]]
  if (!length(parts))
    stop("VALIDATE_SETTINGS: '", word, "' is neither CxS[/K] nor uM[/K]", call. = FALSE)
  chains <- if (nzchar(parts[5L])) as.integer(parts[5L]) else 4L
  if (nzchar(parts[2L]))
    list(label = word, subsample = "clusters", clusters = as.integer(parts[2L]),
         m = as.integer(parts[2L]) * as.integer(parts[3L]), chains = chains)
  else list(label = word, subsample = "uniform", clusters = NA_integer_,
            m = as.integer(parts[4L]), chains = chains)
}
settings <- lapply(setting_words, parse_setting)
names(settings) <- setting_words

# One engine fit: its estimate, split R-hat and Monte Carlo SE, one named
# vector ("est.", "rhat.", "mcse." before the parameter names).
fit_setting <- function(data, field, seed, setting) {
  args <- list(coords = data$coords, y = data$y[, field], X = data$X,
               seed = seed, progress = FALSE, trace = FALSE,
               subsample = setting$subsample, m = setting$m,
               chains = setting$chains, cores = min(cores, setting$chains))
  if (setting$subsample == "clusters") args$clusters <- setting$clusters
  if (!is.null(niter)) args$niter <- niter
  names <- c(paste0("est.", parameters), paste0("rhat.", parameters),
             paste0("mcse.", parameters))
  fit_record(function() {
    fit <- do.call(spatsa::spatsa_fit, args)
    stats::setNames(c(stats::coef(fit, covariance = TRUE), fit$rhat[parameters],
                      fit$mc_se[parameters]), names)
  }, names)
}

fit_rows <- function(n, field, setting, seed, record) {
  pick <- function(prefix) unname(record$estimate[paste0(prefix, parameters)])
  data.frame(n = n, field = field, setting = setting, seed = seed,
             parameter = parameters, truth = unname(truth_vector()),
             estimate = if (setting == "GpGp") unname(record$estimate[parameters])
                        else pick("est."),
             rhat = if (setting == "GpGp") NA_real_ else pick("rhat."),
             mc_se = if (setting == "GpGp") NA_real_ else pick("mcse."),
             seconds = record$seconds, warnings = length(record$warnings),
             error = record$error, stringsAsFactors = FALSE)
}

by_parameter <- function(rows, f) vapply(parameters, function(p) f(rows[rows$parameter == p, ]),
                                         numeric(1))

cat("spatsa validation: the engine's settings and its convergence figures\n")
rule()
cat("settings (CxS: C clusters of S sites; uM: uniform subsamples of M; /K: K chains, default 4):\n  ",
    paste(setting_words, collapse = ", "), "\n", sep = "")
cat("seeds ", paste(seeds, collapse = ", "), "; engine cores = ", cores,
    if (!is.null(niter)) paste0("; niter = ", niter, " (not its default)"),
    "; GpGp: ", if (with_gpgp) "fit_model as in engine_accuracy.R" else "not run", "\n", sep = "")
rule()

dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
all_rows <- NULL
for (i in seq_along(sizes)) {
  n <- sizes[i]
  k <- field_counts[i]
  if (n > exact_limit && !gpgp_available()) {
    cat("\nn = ", size_label(n), ": skipped, its approximate simulation needs GpGp\n", sep = "")
    next
  }
  data <- simulate_fields(n, k, seed = as.integer(n), exact = n <= exact_limit)
  cat("\nn = ", size_label(n), ": ", k, " fields, ", data$simulation, "\n", sep = "")
  for (field in seq_len(k)) {
    timing <- character(0)
    for (s in settings) {
      started <- proc.time()[["elapsed"]]
      for (seed in seeds)
        all_rows <- rbind(all_rows, fit_rows(n, field, s$label, seed,
                                             fit_setting(data, field, seed, s)))
      timing <- c(timing, paste0(s$label, " ", cell(proc.time()[["elapsed"]] - started, 3L, 1L), " s"))
    }
    if (with_gpgp)
      all_rows <- rbind(all_rows, fit_rows(n, field, "GpGp", NA_integer_, fit_gpgp(data, field)))
    cat("  field ", field, ": ", paste(timing, collapse = ", "), "\n", sep = "")
  }
  rm(data)
  gc(verbose = FALSE)
  utils::write.csv(all_rows, out_file, row.names = FALSE)

  rows <- all_rows[all_rows$n == n, ]
  labels <- c(setting_words, if (with_gpgp) "GpGp")
  err <- sapply(labels, function(l)
    by_parameter(rows[rows$setting == l, ], function(r) rmse(r$estimate, r$truth)))
  dim(err) <- c(length(parameters), length(labels))
  dimnames(err) <- list(parameters, labels)
  cat("\n  RMSE over fields and seeds", if (with_gpgp) " (ratio to GpGp's in brackets)", ":\n", sep = "")
  shown <- apply(err, 2L, cell, 3L, 7L)
  if (with_gpgp)
    shown[, setting_words] <- paste0(shown[, setting_words], " (",
                                     trimws(cell(err[, setting_words] / err[, "GpGp"], 3L, 1L)), ")")
  dim(shown) <- dim(err)
  dimnames(shown) <- dimnames(err)
  print_table(shown)
  seconds <- vapply(labels, function(l)
    stats::median(unique(rows[rows$setting == l, c("field", "seed", "seconds")])$seconds,
                  na.rm = TRUE), numeric(1))
  warned <- vapply(setting_words, function(l)
    nrow(unique(rows[rows$setting == l & rows$warnings > 0, c("field", "seed")])), numeric(1))
  fits <- vapply(setting_words, function(l)
    nrow(unique(rows[rows$setting == l, c("field", "seed")])), numeric(1))
  cat("  median wall time per fit: ", paste0(labels, " ", trimws(cell(seconds, 3L, 1L)), " s",
                                            collapse = ", "), "\n", sep = "")
  cat("  fits with a warning: ", paste0(setting_words, " ", warned, "/", fits, collapse = ", "),
      "\n", sep = "")

  # Convergence figures per setting: R-hat over fits; the Monte Carlo SE
  # the fit reports against the spread over seeds on one field (its
  # target) and against the RMSE over fields (the statistical error).
  cat("\n  split R-hat and Monte Carlo SE per setting (over fields and seeds):\n")
  for (l in setting_words) {
    r <- rows[rows$setting == l, ]
    q <- function(p) function(x) stats::quantile(x$rhat, p, na.rm = TRUE, names = FALSE)
    seed_sd <- function(x) {
      sds <- tapply(x$estimate, x$field, stats::sd, na.rm = TRUE)
      sqrt(mean(sds^2, na.rm = TRUE))
    }
    figures <- rbind(`R-hat median` = by_parameter(r, q(0.5)),
                     `R-hat 90%` = by_parameter(r, q(0.9)),
                     `R-hat max` = by_parameter(r, function(x) max(x$rhat, na.rm = TRUE)),
                     `share > 1.05` = by_parameter(r, function(x) mean(x$rhat > 1.05, na.rm = TRUE)),
                     `MC SE (rms)` = by_parameter(r, function(x) sqrt(mean(x$mc_se^2, na.rm = TRUE))),
                     `seed sd` = if (length(seeds) > 1L) by_parameter(r, seed_sd) else NA_real_,
                     `RMSE` = err[, l],
                     `MC SE / RMSE` = by_parameter(r, function(x)
                       sqrt(mean(x$mc_se^2, na.rm = TRUE))) / err[, l],
                     `max MC SE / RMSE` = by_parameter(r, function(x)
                       max(x$mc_se, na.rm = TRUE)) / err[, l])
    shown <- apply(figures, 2L, cell, 3L, 8L)
    dim(shown) <- dim(figures)
    dimnames(shown) <- dimnames(figures)
    cat("  ", l, ":\n", sep = "")
    print_table(shown)
  }
}
cat("every fit: ", out_file, "\n", sep = "")

if (smoke) {
  if (is.null(all_rows) || !all(is.finite(all_rows$estimate[all_rows$setting != "GpGp"])))
    stop("validation smoke run: a setting gave no finite estimate", call. = FALSE)
  cat("validation smoke run: every setting gave finite estimates\n")
}
