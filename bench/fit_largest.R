# fit_largest.R -- one default fit (the engine's short run, then the
# likelihood polish) of a very large table, measured as it goes: the time
# and the process's resident size at every piece of the polish, and at the
# end (or at the time limit) the peak resident size above the size before
# the call beside the data frame.  Not part of make bench: at 10^8 sites
# it needs about 16 GB and runs for hours; run it alone on a quiet machine,
# bounded, e.g.
#
#   (ulimit -v 20000000; Rscript bench/fit_largest.R 1e8 8 2700)
#
# Arguments: sites (default 1e8), cores (default 8), a limit in seconds
# on the whole fit (default none: setTimeLimit stops it between two
# pieces, and what ran is reported).  The data are fit_memory.R's: sites
# uniform in a 1000 x 1000 square, y ~ x1.  Each piece of the polish is
# logged by one line added to the package's own loop (drive_polish), which
# is otherwise the one a default fit runs.  Linux only (/proc).

args <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1L) args[1L] else 1e8
cores <- if (length(args) >= 2L) as.integer(args[2L]) else 8L
limit <- if (length(args) >= 3L) args[3L] else Inf
library(spatsa)

status_mib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) / 1024
}
t_start <- proc.time()[["elapsed"]]
stamp <- function(what) {
  cat(sprintf("%8.1f s  %-46s resident %8.0f MiB  peak %8.0f MiB\n",
              proc.time()[["elapsed"]] - t_start, what, status_mib("VmRSS"),
              status_mib("VmHWM")))
  flush(stdout())
}

set.seed(1)
sites <- data.frame(easting = runif(n, 0, 1000), northing = runif(n, 0, 1000))
sites$x1 <- rnorm(n)
sites$y <- 2 + 0.5 * sites$x1 + sin(sites$easting / 50) + rnorm(n, sd = 0.5)
invisible(gc(full = TRUE))
df_mib <- as.numeric(utils::object.size(sites)) / 2^20

# Each piece of the polish logged: one line after the piece's call.
log_piece <- function(out) stamp(sprintf("polish piece: %5.1f %% of its work, %d steps",
                                         100 * out$progress, out$steps))
loop <- deparse(spatsa:::drive_polish)
at <- grep("steps <- out$steps", loop, fixed = TRUE)
if (length(at) != 1L) stop("the polish's loop has changed: update fit_largest.R")
patched <- eval(parse(text = append(loop, "log_piece(out)", after = at)))
environment(patched) <- asNamespace("spatsa")
utils::assignInNamespace("drive_polish", patched, "spatsa")
for (f in c("run_engine", "polish_fit", "new_polish"))
  suppressMessages(trace(f, where = asNamespace("spatsa"), print = FALSE,
                         tracer = bquote(stamp(paste("enter", .(f)))),
                         exit = bquote(stamp(paste("exit", .(f))))))

writeLines("5", "/proc/self/clear_refs")  # the peak starts again from here
before <- status_mib("VmRSS")
stamp(sprintf("before the fit (data frame %.0f MiB)", df_mib))
started <- proc.time()[["elapsed"]]
fit <- local({
  setTimeLimit(elapsed = limit, transient = TRUE)
  tryCatch(suppressWarnings(
    spatsa_fit(y ~ x1, data = sites, coords = c("easting", "northing"), seed = 1,
               cores = cores, progress = FALSE)),
    error = function(e) {
      cat("stopped: ", conditionMessage(e), "\n", sep = "")
      NULL
    })
})
elapsed <- proc.time()[["elapsed"]] - started
peak <- status_mib("VmHWM")
stamp("after the fit")
cat(sprintf(paste0("%.0f sites, %d cores: %s after %.0f s; peak resident %.0f MiB, ",
                   "%.0f MiB above the size before the call = %.2f x the data frame ",
                   "(%.0f MiB)\n"),
            n, cores, if (is.null(fit)) "stopped" else "fitted", elapsed, peak,
            peak - before, (peak - before) / df_mib, df_mib))
if (!is.null(fit)) {
  cat(sprintf("polish: %d steps, converged %s, %.0f s; fit object %.2f x the data frame\n",
              fit$polish$steps, fit$polish$converged, fit$polish$elapsed,
              as.numeric(utils::object.size(fit)) / 2^20 / df_mib))
  print(coef(fit, covariance = TRUE))
}
