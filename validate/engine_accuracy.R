# engine_accuracy.R -- accuracy and speed of spatsa's fit against the
# peer GpGp (Vecchia maximum likelihood) on the same simulated fields.
#
# For every size n and every field drawn on its site set: spatsa with seeds
# 1-4 by its default method ("engine") and by method = "design", and
# GpGp::fit_model once.  Prints for every parameter the RMSE and the bias
# of each method against the truth, the ratio of spatsa's RMSE to GpGp's,
# the spread of spatsa's estimates over seeds, and the wall time per fit;
# then the targets, met or not.  A spatsa without the engine runs its
# design method only and says so.  Every estimate goes to a CSV file.
#
# Environment (all optional):
#   VALIDATE_SIZES   sizes n (default 1000,4000,10000,100000,1000000)
#   VALIDATE_FIELDS  fields per size: one number for all, or one per size
#                    (default 20 up to 4000, 10 at 10^4, 2 at 10^5, 1 at
#                    10^6: with 5 fields an RMSE is known to about 30 %)
#   VALIDATE_SEEDS   spatsa's seeds (default 1,2,3,4)
#   VALIDATE_METHODS any of engine, design, gpgp (default all)
#   VALIDATE_CORES   threads of the engine (default 1: the speed target
#                    is on one core)
#   VALIDATE_GPGP_MAX  largest n GpGp fits (default: every size)
#   VALIDATE_EXACT_LIMIT  largest n simulated exactly (default 10000)
#   VALIDATE_NITER   spatsa's niter instead of its default (short runs)
#   VALIDATE_OUT     CSV of every estimate (engine_accuracy.csv in
#                    VALIDATE_RESULTS, the folder of every script's results,
#                    default build/validate)
#   VALIDATE_SMOKE=1 a run of seconds at tiny sizes, for `make check`: it
#                    fails when a method gives no finite estimate

validate_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else "validate"
})
source(file.path(validate_dir, "simulate.R"))
suppressPackageStartupMessages(library(spatsa))

smoke <- env_flag("VALIDATE_SMOKE")
sizes <- env_numbers("VALIDATE_SIZES",
                     if (smoke) c(200, 400) else c(1000, 4000, 1e4, 1e5, 1e6))
field_counts <- env_numbers("VALIDATE_FIELDS",
                            if (smoke) 2 else ifelse(sizes <= 4000, 20, ifelse(sizes <= 1e4, 10,
                                                               ifelse(sizes <= 1e5, 2, 1))))
field_counts <- rep_len(field_counts, length(sizes))
seeds <- as.integer(env_numbers("VALIDATE_SEEDS", if (smoke) 1:2 else 1:4))
methods <- env_words("VALIDATE_METHODS", c("engine", "design", "gpgp"),
                     c("engine", "design", "gpgp"))
cores <- as.integer(env_numbers("VALIDATE_CORES", 1))
gpgp_max <- env_numbers("VALIDATE_GPGP_MAX", Inf)
exact_limit <- env_numbers("VALIDATE_EXACT_LIMIT", if (smoke) 200 else exact_limit)
niter <- env_numbers("VALIDATE_NITER", if (smoke) 300 else NULL)
out_file <- Sys.getenv("VALIDATE_OUT",
                       file.path(results_dir(),
                                 if (smoke) "engine_accuracy_smoke.csv" else "engine_accuracy.csv"))

installed <- spatsa_methods()
missing_methods <- setdiff(intersect(methods, c("engine", "design")), installed)
spatsa_run <- intersect(c("engine", "design"), intersect(methods, installed))
with_gpgp <- "gpgp" %in% methods && gpgp_available()
parameters <- names(truth_vector())
truth <- truth_vector()

cat("spatsa validation: accuracy and speed against GpGp on simulated fields\n")
rule()
cat("spatsa ", format(utils::packageVersion("spatsa")), "; methods run: ",
    if (length(spatsa_run)) paste(spatsa_run, collapse = ", ") else "none",
    "; seeds ", paste(seeds, collapse = ", "), "\n", sep = "")
if ("engine" %in% missing_methods)
  cat("the engine (spatsa_fit(method = \"engine\")) is not in this spatsa",
      "yet: its columns stay empty and only the design method runs\n")
cat("GpGp: ", if (with_gpgp) paste(format(utils::packageVersion("GpGp")),
                                   "fit_model, exponential_isotropic, m_seq = 10, 30")
    else if ("gpgp" %in% methods) "not installed (make validate installs it into build/R-peers)"
    else "not run", "\n", sep = "")
cat("threads: OMP_NUM_THREADS=", Sys.getenv("OMP_NUM_THREADS", "unset"),
    ", OPENBLAS_NUM_THREADS=", Sys.getenv("OPENBLAS_NUM_THREADS", "unset"),
    ", engine cores = ", cores, "\n", sep = "")
cat("model: sites uniform in a 100 x 100 square, trend 1 + 0.5 x1 - 0.25 x2",
    "(x1, x2 standard normal),\n  exponential covariance phi = 10,",
    "sigma2 = 1, nugget tau2 = 0.2\n")
if (!is.null(niter)) cat("spatsa niter =", niter, "(not its default)\n")
rule()

# One row per fit and parameter.
fit_rows <- function(n, field, method, seed, record) {
  data.frame(n = n, field = field, method = method, seed = seed,
             parameter = parameters, truth = unname(truth),
             estimate = unname(record$estimate[parameters]),
             seconds = record$seconds, warnings = length(record$warnings),
             first_warning = if (length(record$warnings)) record$warnings[1L]
                             else NA_character_,
             error = record$error, stringsAsFactors = FALSE)
}

# The table of one size: RMSE, bias, ratio to GpGp, spread over seeds.
size_summary <- function(rows) {
  present <- intersect(c("engine", "design", "gpgp"), unique(rows$method))
  label <- c(engine = "engine", design = "design", gpgp = "GpGp")
  stat <- function(f, method) vapply(parameters, function(p) {
    r <- rows[rows$method == method & rows$parameter == p, ]
    f(r$estimate, r$truth)
  }, numeric(1))
  seed_sd <- function(method) vapply(parameters, function(p) {
    r <- rows[rows$method == method & rows$parameter == p, ]
    sds <- tapply(r$estimate, r$field, stats::sd, na.rm = TRUE)
    sqrt(mean(sds^2, na.rm = TRUE))
  }, numeric(1))
  err <- sapply(present, function(m) stat(rmse, m))
  bia <- sapply(present, function(m) stat(bias, m))
  dim(err) <- dim(bia) <- c(length(parameters), length(present))
  dimnames(err) <- dimnames(bia) <- list(parameters, present)
  spatsa_present <- setdiff(present, "gpgp")
  ratios <- NULL
  if ("gpgp" %in% present && length(spatsa_present))
    ratios <- err[, spatsa_present, drop = FALSE] / err[, "gpgp"]
  accuracy <- cbind(truth = cell(truth), apply(err, 2L, cell))
  colnames(accuracy)[-1L] <- paste("RMSE", label[present])
  if (!is.null(ratios)) {
    accuracy <- cbind(accuracy, apply(ratios, 2L, cell))
    colnames(accuracy)[ncol(accuracy) - length(spatsa_present) + seq_along(spatsa_present)] <-
      paste0(label[spatsa_present], "/GpGp")
  }
  spread <- vapply(spatsa_present, seed_sd, numeric(length(parameters)))
  dim(spread) <- c(length(parameters), length(spatsa_present))
  errors <- apply(bia, 2L, cell)
  colnames(errors) <- paste("bias", label[present])
  if (length(spatsa_present)) {
    errors <- cbind(errors, apply(spread, 2L, cell))
    colnames(errors)[ncol(errors) - length(spatsa_present) + seq_along(spatsa_present)] <-
      paste("seed sd", label[spatsa_present])
  }
  rownames(accuracy) <- rownames(errors) <- parameters
  seconds <- vapply(present, function(m) {
    s <- unique(rows[rows$method == m, c("field", "seed", "seconds")])$seconds
    stats::median(s, na.rm = TRUE)
  }, numeric(1))
  fits <- vapply(present, function(m)
    nrow(unique(rows[rows$method == m, c("field", "seed")])), numeric(1))
  failed <- vapply(present, function(m)
    nrow(unique(rows[rows$method == m & !is.na(rows$error), c("field", "seed")])), numeric(1))
  warned <- vapply(present, function(m)
    nrow(unique(rows[rows$method == m & rows$warnings > 0, c("field", "seed")])), numeric(1))
  # The most frequent first warning of each method's fits, with its count.
  common <- lapply(present, function(m) {
    w <- unique(rows[rows$method == m & rows$warnings > 0,
                     c("field", "seed", "first_warning")])$first_warning
    if (!length(w)) return(NULL)
    counts <- sort(table(w), decreasing = TRUE)
    list(text = names(counts)[1L], count = counts[[1L]])
  })
  names(common) <- present
  list(accuracy = accuracy, errors = errors, rmse = err, ratios = ratios,
       common_warning = common, seconds = seconds,
       fits = fits, failed = failed, warned = warned, label = label[present])
}

print_summary <- function(s) {
  print_table(s$accuracy)
  print_table(s$errors)
  cat("  wall time per fit (median): ",
      paste0(s$label, " ", cell(s$seconds, 3L, 1L), " s", collapse = ", "), "\n", sep = "")
  if ("gpgp" %in% names(s$seconds))
    for (m in setdiff(names(s$seconds), "gpgp"))
      cat("  GpGp time / ", s$label[[m]], " time: ",
          cell(s$seconds[["gpgp"]] / s$seconds[[m]], 3L, 1L), "\n", sep = "")
  cat("  fits: ", paste0(s$label, " ", s$fits, collapse = ", "),
      if (any(s$failed > 0)) paste0("; failed: ", paste0(s$label, " ", s$failed, collapse = ", ")),
      if (any(s$warned > 0)) paste0("; with a warning: ", paste0(s$label, " ", s$warned, collapse = ", ")),
      "\n", sep = "")
  for (m in names(s$common_warning)) {
    w <- s$common_warning[[m]]
    if (is.null(w)) next
    text <- if (nchar(w$text) > 110L) paste0(substr(w$text, 1L, 107L), "...") else w$text
    cat("  most frequent warning of ", s$label[[m]], " (", w$count, " of ", s$fits[[m]],
        " fits): ", text, "\n", sep = "")
  }
}

# A warm-up fit of every method on a small table, so that no first fit of
# a size carries the loading and compilation of the method's R code.
invisible(local({
  warm <- simulate_fields(100, 1, seed = 7L)
  for (method in spatsa_run) fit_spatsa(warm, 1L, 1L, method = method, niter = 50L)
  if (with_gpgp) fit_gpgp(warm, 1L)
}))

dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
all_rows <- NULL
summaries <- list()
for (i in seq_along(sizes)) {
  n <- sizes[i]
  k <- field_counts[i]
  exact <- n <= exact_limit
  if (!exact && !gpgp_available()) {
    cat("\nn = ", size_label(n), ": skipped, its approximate simulation needs GpGp\n", sep = "")
    next
  }
  data <- simulate_fields(n, k, seed = as.integer(n), exact = exact)
  gpgp_here <- with_gpgp && n <= gpgp_max
  cat("\nn = ", size_label(n), ": ", k, " field", if (k > 1) "s", ", ",
      data$simulation, ", simulated in ", cell(data$simulation_seconds, 3L, 1L), " s\n",
      sep = "")
  for (field in seq_len(k)) {
    timing <- character(0)
    for (method in spatsa_run) {
      started <- proc.time()[["elapsed"]]
      for (seed in seeds)
        all_rows <- rbind(all_rows, fit_rows(n, field, method, seed,
          fit_spatsa(data, field, seed, method = method, cores = cores, niter = niter)))
      timing <- c(timing, paste0(method, " ", length(seeds),
                                 if (length(seeds) == 1L) " fit " else " fits ",
                                 cell(proc.time()[["elapsed"]] - started, 3L, 1L), " s"))
    }
    if (gpgp_here) {
      record <- fit_gpgp(data, field)
      all_rows <- rbind(all_rows, fit_rows(n, field, "gpgp", NA_integer_, record))
      timing <- c(timing, paste0("GpGp ", cell(record$seconds, 3L, 1L), " s"))
    }
    cat("  field ", field, ": ", paste(timing, collapse = ", "), "\n", sep = "")
  }
  rm(data)
  gc(verbose = FALSE)
  utils::write.csv(all_rows, out_file, row.names = FALSE)
  rows <- all_rows[all_rows$n == n, ]
  if (!is.null(rows) && nrow(rows)) {
    summaries[[size_label(n)]] <- c(size_summary(rows), n = n, exact = exact,
                                    fields = k)
    print_summary(summaries[[size_label(n)]])
    if (!exact)
      cat("  (approximate simulation: the truth is that of the Vecchia",
          "approximation GpGp also fits)\n")
  }
}

# The targets: every parameter's RMSE within 1.2x GpGp's at n >= 4000, and
# a fit at 10^6 sites at least 100x faster than GpGp's on one core.
cat("\n")
rule()
cat("Targets (the engine is spatsa's default method; the design method is shown beside it)\n")
verdict <- function(ok) if (ok) "met" else "NOT met"
large <- Filter(function(s) s$n >= 4000 && !is.null(s$ratios), summaries)
cat("every parameter's RMSE within 1.2x GpGp's at n >= 4000:\n")
for (m in c("engine", "design")) {
  if (!m %in% spatsa_run) {
    cat("  ", m, ": not measured (", if (m %in% missing_methods) "not in this spatsa"
        else "not in VALIDATE_METHODS", ")\n", sep = "")
    next
  }
  if (!length(large)) {
    cat("  ", m, ": not measured (no size >= 4000 with GpGp in this run)\n", sep = "")
    next
  }
  for (s in large) {
    r <- s$ratios[, m]
    worst <- which.max(r)
    cat("  ", m, ", n = ", size_label(s$n), ": ", verdict(all(r <= 1.2, na.rm = FALSE) && !anyNA(r)),
        " (worst ", names(r)[worst], " ", cell(r[worst], 3L, 1L), "x",
        if (any(r > 1.2, na.rm = TRUE))
          paste0("; above 1.2x: ", paste0(names(r)[which(r > 1.2)], collapse = ", ")),
        ")", if (s$fields < 5) paste0(", indicative only: ", s$fields, " field",
                                      if (s$fields > 1) "s"),
        "\n", sep = "")
  }
}
cat("a fit at 10^6 sites at least 100x faster than GpGp's on one core:\n")
million <- summaries[["10^6"]]
for (m in c("engine", "design")) {
  if (!m %in% spatsa_run) {
    cat("  ", m, ": not measured (", if (m %in% missing_methods) "not in this spatsa"
        else "not in VALIDATE_METHODS", ")\n", sep = "")
  } else if (is.null(million) || !"gpgp" %in% names(million$seconds)) {
    cat("  ", m, ": not measured (n = 10^6 with GpGp not in this run)\n", sep = "")
  } else {
    speedup <- million$seconds[["gpgp"]] / million$seconds[[m]]
    cat("  ", m, ": ", verdict(is.finite(speedup) && speedup >= 100), " (",
        cell(speedup, 3L, 1L), "x: GpGp ", cell(million$seconds[["gpgp"]], 3L, 1L),
        " s, ", m, " ", cell(million$seconds[[m]], 3L, 1L), " s)\n", sep = "")
  }
}
cat("every estimate: ", out_file, "\n", sep = "")

# The smoke run fails when a method that ran gave no finite estimate of
# some parameter, so that the scripts cannot rot unnoticed.
if (smoke) {
  broken <- character(0)
  for (s in summaries)
    for (m in colnames(s$rmse))
      if (!all(is.finite(s$rmse[, m])))
        broken <- c(broken, paste0(m, " at n = ", s$n))
  if (!length(summaries)) broken <- "every size"
  if (length(broken))
    stop("validation smoke run: no finite RMSE for ", paste(broken, collapse = ", "),
         call. = FALSE)
  cat("validation smoke run: every method gave finite estimates\n")
}
