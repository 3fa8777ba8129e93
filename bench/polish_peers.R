# polish_peers.R -- the speed of a whole default fit (the engine's short
# run, then the polish) against GpGp's fit_model on the same data, measured
# side by side in one run, and the time of a fit of 155 sites.
#
# The fields are validate/simulate.R's model (range 10, partial sill 1,
# nugget 0.2 on a square of side 100, two standard normal covariates),
# drawn exactly: 155 sites through the Cholesky factor, more by circulant
# embedding on a fine lattice.  spatsa fits with its defaults on
# BENCH_PEERS_CORES threads (default 4); GpGp's fit_model with its defaults
# (exponential_isotropic, m_seq = c(10, 30)) on OMP_NUM_THREADS threads
# (this script sets 4 when the variable is unset).  Whether GpGp took the
# threads shows in its CPU time over its wall time, printed beside it.
# Every fit of a size is timed on the same fields, spatsa's and GpGp's in
# turn; a size's figure is the median over its fields.
#
# Ends with one table: each figure, its target and whether it is met:
#   a default fit of 155 sites <= 0.3 s (simulated, and Meuse's 155 sites
#     when the sp package is installed);
#   GpGp's time over spatsa's >= 5 at 10^4 sites, >= 50 at 10^6.
#
# Environment (all optional):
#   BENCH_PEERS_SIZES   sizes beside 155 (default 10000,100000)
#   BENCH_PEERS_LARGE=1 adds 10^6 sites (one field; GpGp's fit takes many
#                       minutes, bounded by BENCH_PEERS_GPGP_LIMIT seconds,
#                       default 3600: past it the ratio is a lower bound)
#   BENCH_PEERS_FIELDS  fields per size (default 10 at 155 sites, 3 at 10^4,
#                       1 above)
#   BENCH_PEERS_CORES   spatsa's threads (default 4)
#   BENCH_PEERS_OUT     CSV file of the table (default
#                       build/bench/polish_peers.csv)

if (!nzchar(Sys.getenv("OMP_NUM_THREADS"))) Sys.setenv(OMP_NUM_THREADS = "4")
here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else file.path(getwd(), "bench")
})
top <- dirname(here)
source(file.path(top, "validate", "simulate.R"))
suppressPackageStartupMessages(library(spatsa))
require_gpgp("bench/polish_peers.R")

sizes <- env_numbers("BENCH_PEERS_SIZES", c(1e4, 1e5))
if (env_flag("BENCH_PEERS_LARGE")) sizes <- unique(c(sizes, 1e6))
cores <- as.integer(env_numbers("BENCH_PEERS_CORES", 4))
gpgp_limit <- env_numbers("BENCH_PEERS_GPGP_LIMIT", 3600)
out_file <- Sys.getenv("BENCH_PEERS_OUT", file.path(top, "build", "bench", "polish_peers.csv"))
fields_of <- function(n) {
  given <- env_numbers("BENCH_PEERS_FIELDS", NULL)
  if (!is.null(given)) return(as.integer(given[[1L]]))
  if (n <= 155) 10L else if (n <= 1e4) 3L else 1L
}

# Wall and CPU seconds (this process's threads; not its children, such
# as the forked GpGp fits) of 'expr'.
timed_cpu <- function(expr) {
  before <- proc.time()
  value <- expr
  used <- proc.time() - before
  list(value = value, seconds = used[["elapsed"]],
       cpu = sum(used[c("user.self", "sys.self")]))
}

fit_spatsa_timed <- function(coords, y, X, seed)
  timed_cpu(spatsa_fit(coords = coords, y = y, X = X, seed = seed, cores = cores,
                       progress = FALSE))

# GpGp's fit in a forked child, so that a fit past 'limit' seconds can be
# stopped: its wall time, or NA with 'stopped' when it ran past the limit.
fit_gpgp_timed <- function(coords, y, X, seed, limit = Inf) {
  job <- parallel::mcparallel({
    with_seed(seed, {
      t <- timed_cpu(utils::capture.output(
        GpGp::fit_model(y, coords, cbind(1, X), covfun_name = "exponential_isotropic",
                        m_seq = c(10, 30), silent = TRUE)))
      c(seconds = t$seconds, cpu = t$cpu)
    })
  }, silent = TRUE)
  out <- parallel::mccollect(job, wait = FALSE, timeout = min(limit, 1e6))
  if (is.null(out)) {
    tools::pskill(job$pid)
    suppressWarnings(parallel::mccollect(job, wait = TRUE))
    return(list(seconds = NA_real_, cpu = NA_real_, stopped = TRUE))
  }
  value <- out[[1L]]
  if (inherits(value, "try-error")) stop("GpGp's fit failed: ", value, call. = FALSE)
  list(seconds = value[["seconds"]], cpu = value[["cpu"]], stopped = FALSE)
}

figures <- data.frame(figure = character(), value = numeric(), target = character(),
                      met = logical(), stringsAsFactors = FALSE)
record <- function(figure, value, target, met) {
  figures[nrow(figures) + 1L, ] <<- list(figure, value, target, met)
}

cat(sprintf("spatsa %s: default fits on %d threads; GpGp %s: fit_model defaults, OMP_NUM_THREADS = %s\n",
            utils::packageVersion("spatsa"), cores, utils::packageVersion("GpGp"),
            Sys.getenv("OMP_NUM_THREADS")))
cat(sprintf("machine: %d cores, load %s\n", parallel::detectCores(),
            tryCatch(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1L],
                     error = function(e) "unknown")))

# A warm-up fit, so that no size pays for loading code.
invisible(suppressWarnings(spatsa_fit(coords = cbind(stats::runif(50), stats::runif(50)),
                                      y = stats::rnorm(50), seed = 1, progress = FALSE)))

# 155 sites: spatsa alone against its target, GpGp beside it.
small <- simulate_fields(155, fields_of(155), seed = 155L)
small_times <- vapply(seq_len(ncol(small$y)), function(field)
  fit_spatsa_timed(small$coords, small$y[, field], small$X, field)$seconds, numeric(1))
small_gpgp <- vapply(seq_len(ncol(small$y)), function(field)
  fit_gpgp_timed(small$coords, small$y[, field], small$X, field)$seconds, numeric(1))
cat(sprintf("n = 155 (%d fields): spatsa median %.3f s (max %.3f), GpGp median %.3f s\n",
            ncol(small$y), stats::median(small_times), max(small_times),
            stats::median(small_gpgp)))
record("default fit, 155 simulated sites: median seconds", stats::median(small_times),
       "<= 0.3", stats::median(small_times) <= 0.3)
if (requireNamespace("sp", quietly = TRUE)) {
  meuse <- new.env()
  utils::data("meuse", package = "sp", envir = meuse)
  meuse <- meuse$meuse
  meuse_times <- vapply(1:5, function(seed)
    timed_cpu(spatsa_fit(log(zinc) ~ sqrt(dist), data = meuse, coords = c("x", "y"),
                         seed = seed, cores = cores, progress = FALSE))$seconds, numeric(1))
  cat(sprintf("Meuse, log(zinc) ~ sqrt(dist), 155 sites (5 seeds): spatsa median %.3f s\n",
              stats::median(meuse_times)))
  record("default fit, Meuse's 155 sites: median seconds", stats::median(meuse_times),
         "<= 0.3", stats::median(meuse_times) <= 0.3)
}

for (n in sizes) {
  k <- fields_of(n)
  data <- simulate_lattice_fields(n, k, seed = as.integer(min(n, 1e9)))
  spatsa_t <- gpgp_t <- gpgp_cpu <- spatsa_cpu <- rep(NA_real_, k)
  stopped <- FALSE
  polish_share <- rep(NA_real_, k)
  for (field in seq_len(k)) {
    a <- fit_spatsa_timed(data$coords, data$y[, field], data$X, field)
    spatsa_t[field] <- a$seconds
    spatsa_cpu[field] <- a$cpu
    polish_share[field] <- a$value$polish$elapsed / a$seconds
    rm(a)
    gc(verbose = FALSE)
    g <- fit_gpgp_timed(data$coords, data$y[, field], data$X, field, limit = gpgp_limit)
    gpgp_t[field] <- if (g$stopped) gpgp_limit else g$seconds
    gpgp_cpu[field] <- g$cpu
    stopped <- stopped || g$stopped
  }
  ratio <- stats::median(gpgp_t) / stats::median(spatsa_t)
  cat(sprintf(paste0("n = %s (%d field%s, %s): spatsa median %.2f s (CPU / wall %.1f, ",
                     "the polish %.0f %% of it), GpGp %s%.2f s (CPU / wall %.1f): ratio %s%.1f\n"),
              size_label(n), k, if (k > 1L) "s" else "", data$simulation,
              stats::median(spatsa_t), stats::median(spatsa_cpu / spatsa_t),
              100 * stats::median(polish_share), if (stopped) "stopped at " else "",
              stats::median(gpgp_t), stats::median(gpgp_cpu / gpgp_t, na.rm = TRUE),
              if (stopped) ">= " else "", ratio))
  target <- if (n >= 1e6) 50 else if (n >= 1e4 && n < 1e5) 5 else NA
  record(sprintf("GpGp's fit time / spatsa's, %s sites%s", size_label(n),
                 if (stopped) " (GpGp stopped: a lower bound)" else ""), ratio,
         if (is.na(target)) "-" else paste(">=", target),
         if (is.na(target)) NA else ratio >= target)
  record(sprintf("  spatsa's default fit, %s sites: median seconds", size_label(n)),
         stats::median(spatsa_t), "-", NA)
  record(sprintf("  GpGp's fit_model, %s sites: median seconds", size_label(n)),
         stats::median(gpgp_t), "-", NA)
  rm(data)
  gc(verbose = FALSE)
}

cat("\nFigures (measured side by side in this run)\n")
rule(96L)
for (i in seq_len(nrow(figures)))
  cat(sprintf("  %-66s %10.4g   target %-7s %s\n", figures$figure[i], figures$value[i],
              figures$target[i],
              if (is.na(figures$met[i])) "" else if (figures$met[i]) "met" else "NOT met"))
if (!env_flag("BENCH_PEERS_LARGE"))
  cat("(10^6 sites: BENCH_PEERS_LARGE=1; GpGp's fit there takes many minutes)\n")
dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
utils::write.csv(figures, out_file, row.names = FALSE)
