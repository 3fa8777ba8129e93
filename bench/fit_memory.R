# fit_memory.R -- peak resident size of spatsa_fit() on a large table, and
# the fixed cost of one piece of its run.
#
#   Rscript bench/fit_memory.R [N ...]     (default: 1e6 1e7)
#
# For each N and each method of spatsa_fit ("design": KVTc_run_rows in
# pieces; "engine", the default), a fresh R process builds a data frame of
# N sites (easting, northing, y, x1: four double columns), resets the
# kernel's record of its peak resident size (/proc/self/clear_refs), fits
# y ~ x1 and reads the peak back (VmHWM).  It prints the data frame's size, the resident size
# before the fit, the peak during it, and the peak as a multiple of the
# data frame (the whole process, and the rise over the resident size
# before the fit).  Then, for the design's run, on the same table, it times 20 iterations in
# pieces of one against one piece of 20: the difference per piece is the
# fixed cost of a call (the entry's row table over the sites, and R's
# side of the call), printed beside one iteration's cost (from a piece of
# 2000), with the number of pieces and the share of the run that fixed
# cost takes for niter = 5000 under the package's piece-size rule.  Linux
# only (/proc).

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1e6, 1e7)
library(spatsa)

status_kib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}

one_size <- function(n, method, niter = 300L, m = 100L) {
  set.seed(1)
  sites <- data.frame(easting = runif(n, 0, 1000), northing = runif(n, 0, 1000))
  sites$x1 <- rnorm(n)
  sites$y <- 2 + 0.5 * sites$x1 + sin(sites$easting / 50) + rnorm(n, sd = 0.5)
  invisible(gc(full = TRUE))
  df_mib <- as.numeric(utils::object.size(sites)) / 2^20
  writeLines("5", "/proc/self/clear_refs")  # the peak starts again from here
  before <- status_kib("VmRSS") / 1024
  elapsed <- system.time(
    fit <- suppressWarnings(  # a short run: the engine warns its chains disagree
      spatsa_fit(y ~ x1, data = sites, coords = c("easting", "northing"),
                 m = m, t0 = 100, niter = niter, method = method, seed = 1,
                 progress = FALSE))
  )[["elapsed"]]
  peak <- status_kib("VmHWM") / 1024
  fit_mib <- as.numeric(utils::object.size(fit)) / 2^20
  rm(fit)
  invisible(gc(full = TRUE))
  cat(sprintf(paste0("%9.0f sites  %-6s  data frame %7.1f MiB  before %7.1f MiB  ",
                     "peak %7.1f MiB  = %4.2f x data frame (rise %4.2f x)  ",
                     "fit object %6.1f MiB  fit %5.1f s\n"),
              n, method, df_mib, before, peak, peak / df_mib,
              (peak - before) / df_mib, fit_mib, elapsed))
  if (method != "design") return(invisible())

  # The fixed cost of a call: k pieces of one iteration against one piece
  # of k, on the table the fit runs on.
  table <- rbind(sites$easting / 10, sites$northing / 10, sites$y, sites$x1)
  rm(sites)
  invisible(gc(full = TRUE))
  run <- function(k, pieces) system.time(
    spatsa:::run_entry(table, n = n, p = 2L, m = m, t0 = 100L, niter = k,
                       seed = 1L, pieces = pieces)
  )[["elapsed"]]
  k <- 20L
  per_call <- (run(k, 1L) - run(k, k)) / (k - 1L)
  long <- 2000L
  per_iteration <- max(run(long, long) - per_call, 0) / long
  # The rule's pieces for a default run of 5000 iterations under this cost.
  plan <- spatsa:::piece_plan(5000L, function(size) per_call + per_iteration * size)
  cat(sprintf(paste0("%9.0f sites  fixed cost of a piece %7.3f s, one ",
                     "iteration %7.4f s; niter = 5000 runs in %d pieces, ",
                     "fixed cost %4.1f%% of the run\n"),
              n, per_call, per_iteration, length(plan$sizes),
              100 * plan$fixed_share))
}

child <- Sys.getenv("SPATSA_FIT_MEMORY_METHOD")
if (!nzchar(child)) {
  # One fresh process per size and method, so that each peak is its own.
  script <- normalizePath(sub("^--file=", "",
                              grep("^--file=", commandArgs(FALSE), value = TRUE)))
  for (n in sizes) for (method in c("design", "engine")) {
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c(shQuote(script), format(n, scientific = FALSE)),
                      env = paste0("SPATSA_FIT_MEMORY_METHOD=", method))
    if (status != 0) stop("the ", method, " fit at ", n, " sites failed")
  }
} else {
  one_size(sizes[1L], child)
}
