# fit_memory.R -- memory and set-up time of spatsa_fit() on large tables,
# each figure beside its target, all measured in one run.
#
#   Rscript bench/fit_memory.R [N ...]     (default: 1e6 1e7 2e7)
#
# For each N and each kind of fit ("engine": the fitting engine alone,
# polish = FALSE; "design": KVTc_run_rows in pieces; "polished": the
# default fit, the engine's short run then the likelihood polish, up to
# BENCH_MEMORY_POLISH_MAX sites, 10^6 by default, since the polish takes
# minutes there; "pieces": the same with the polish's neighbour sets kept
# in pieces, which the default does beyond 1 GiB of sets, about 9 10^6
# sites), a fresh R process builds a data
# frame of N sites (easting, northing, y, x1: four double columns),
# resets the kernel's record of its peak resident size
# (/proc/self/clear_refs), makes a default fit of y ~ x1 (m = 100 and
# its default niter; the engine's fits polished by default, as the
# package does; standard errors as se = TRUE plans them) and then asks
# for its standard errors (vcov(), computed on first use when the fit
# deferred them), and reads the peak back (VmHWM).  It reports
#   - the peak resident size above the size just before the call, as a
#     multiple of the data frame (target <= 2), after the fit and after
#     its standard errors;
#   - the fit object's size against the data frame's (target <= 1.2);
#   - the R-side set-up -- the fit's time but the run, the engine's
#     set-up, the polish and the standard errors -- against lm(y ~ x1) on the same
#     data in the same process (target <= 2x), and the same with the
#     engine's set-up counted in;
#   - the engine's set-up (spatsa_engine_new on the fit's own table: its
#     k-d tree) and, over the sizes, its growth from 10^6 to 10^7 sites
#     (target <= 12x, n log n);
#   - for the design's run, the fixed cost of one piece of the run beside
#     one iteration's cost (20 iterations in pieces of one against one
#     piece of 20), with the share of a 5000-iteration run it takes.
# Linux only (/proc).

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1e6, 1e7, 2e7)
library(spatsa)

status_mib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) / 1024
}

# Seconds spent inside the spatsa function `name` during the calls that
# follow (summed over its calls), read with seconds_in(name).
timers <- new.env()
time_function <- function(name) {
  assign(name, 0, envir = timers)
  suppressMessages(trace(
    name, where = asNamespace("spatsa"), print = FALSE,
    tracer = bquote(assign(.(paste0(name, "_start")), proc.time()[["elapsed"]],
                           envir = .(timers))),
    exit = bquote(assign(.(name), get(.(name), envir = .(timers)) +
                           proc.time()[["elapsed"]] -
                           get(.(paste0(name, "_start")), envir = .(timers)),
                         envir = .(timers)))))
}
seconds_in <- function(name) get(name, envir = timers)

one_size <- function(n, method, m = 100L) {
  set.seed(1)
  sites <- data.frame(easting = runif(n, 0, 1000), northing = runif(n, 0, 1000))
  sites$x1 <- rnorm(n)
  sites$y <- 2 + 0.5 * sites$x1 + sin(sites$easting / 50) + rnorm(n, sd = 0.5)
  invisible(gc(full = TRUE))
  df_mib <- as.numeric(utils::object.size(sites)) / 2^20
  for (f in c("run_engine", "run_entry", "with_standard_errors", "polish_fit"))
    time_function(f)
  writeLines("5", "/proc/self/clear_refs")  # the peak starts again from here
  before <- status_mib("VmRSS")
  # "engine": the engine's fit alone (polish = FALSE); "polished": the
  # default fit, the engine's short run and the likelihood polish.  (Not
  # through do.call(), which would put the data frame itself into the
  # fit's call.)
  kind <- if (method == "design") "design" else "engine"
  polish <- if (method == "engine") FALSE
  # "pieces": the default fit with the polish's neighbour sets kept in
  # pieces, found again at every evaluation, whatever their size.
  if (method == "pieces") options(spatsa.neighbour_sets = "pieces")
  total <- system.time(
    fit <- suppressWarnings(  # chains that disagree are not the point here
      spatsa_fit(y ~ x1, data = sites, coords = c("easting", "northing"),
                 method = kind, polish = polish, seed = 1, progress = FALSE))
  )[["elapsed"]]
  peak_fit <- status_mib("VmHWM")
  se_at_fit <- isTRUE(get0("se_plan", envir = fit$cache)$at_fit)
  polished <- !is.null(fit$polish)
  se_later <- system.time(invisible(vcov(fit)))[["elapsed"]]
  peak_se <- status_mib("VmHWM")
  fit_mib <- as.numeric(utils::object.size(fit)) / 2^20
  run <- seconds_in(if (method != "design") "run_engine" else "run_entry")
  polish_seconds <- seconds_in("polish_fit")
  se_seconds <- seconds_in("with_standard_errors")

  # The engine's set-up on the fit's own table (in Z-order), as its run
  # made it: the median of three.
  engine_setup <- NA_real_
  if (method != "design") {
    table <- spatsa:::sites_table(fit)
    engine_setup <- stats::median(vapply(1:3, function(i) {
      seconds <- system.time(e <- .Call(
        "spatsa_engine_new", table, ncol(table), nrow(table), 1L, m, 5L, 20L, 100L,
        5000L, 4L, 1L, PACKAGE = "spatsa"))[["elapsed"]]
      rm(e)
      invisible(gc())
      seconds
    }, 0))
    rm(table)
  }
  setup <- total - run - polish_seconds - se_seconds
  rm(fit)
  invisible(gc(full = TRUE))
  lm_seconds <- system.time(invisible(stats::lm(y ~ x1, data = sites)))[["elapsed"]]
  cat(sprintf(paste0(
    "%9.0f sites  %-6s  data frame %7.1f MiB  before %7.1f MiB  peak rise %4.2f x ",
    "(fit%s) %4.2f x (with its standard errors, %s)  fit object %4.2f x  ",
    "fit %5.1f s (run %5.1f s, polish %5.1f s, standard errors %4.1f s at the fit, ",
    "%4.1f s after)  R-side set-up %5.2f s = %4.2f x lm() (%5.2f s)%s\n"),
    n, method, df_mib, before, (peak_fit - before) / df_mib,
    if (polished) ", polished" else "", (peak_se - before) / df_mib,
    if (se_at_fit || polished) "at the fit" else "on first use", fit_mib / df_mib, total,
    run, polish_seconds, se_seconds, se_later, setup - if (is.na(engine_setup)) 0 else engine_setup,
    (setup - if (is.na(engine_setup)) 0 else engine_setup) / lm_seconds, lm_seconds,
    if (is.na(engine_setup)) "" else
      sprintf(", with the engine's set-up (%5.2f s) %4.2f x", engine_setup,
              setup / lm_seconds)))
  cat(sprintf("RESULT %s %.0f %.4f %.4f %.4f %.4f %.4f %.4f\n", method, n,
              (peak_fit - before) / df_mib, (peak_se - before) / df_mib, fit_mib / df_mib,
              (setup - if (is.na(engine_setup)) 0 else engine_setup) / lm_seconds,
              setup / lm_seconds, engine_setup))
  if (method != "design") return(invisible())

  # The fixed cost of a call: k pieces of one iteration against one piece
  # of k, on the table the fit runs on.
  table <- rbind(sites$easting / 10, sites$northing / 10, sites$y, sites$x1)
  rm(sites)
  invisible(gc(full = TRUE))
  run_pieces <- function(k, pieces) system.time(
    spatsa:::run_entry(table, n = n, p = 2L, m = m, t0 = 100L, niter = k,
                       seed = 1L, pieces = pieces)
  )[["elapsed"]]
  k <- 20L
  per_call <- (run_pieces(k, 1L) - run_pieces(k, k)) / (k - 1L)
  long <- 2000L
  per_iteration <- max(run_pieces(long, long) - per_call, 0) / long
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
  results <- NULL
  # The polish takes minutes at 10^6 sites (and 4 k bytes a site for its
  # neighbour sets): polished fits only up to this size.
  polish_max <- as.numeric(Sys.getenv("BENCH_MEMORY_POLISH_MAX", "1e6"))
  for (n in sizes) for (method in c("engine", "design",
                                     if (n <= polish_max) c("polished", "pieces"))) {
    out <- system2(file.path(R.home("bin"), "Rscript"),
                   c(shQuote(script), format(n, scientific = FALSE)),
                   env = paste0("SPATSA_FIT_MEMORY_METHOD=", method), stdout = TRUE)
    status <- attr(out, "status")
    if (!is.null(status) && status != 0) stop("the ", method, " fit at ", n, " sites failed")
    writeLines(out[!startsWith(out, "RESULT ")])
    fields <- strsplit(sub("^RESULT ", "", out[startsWith(out, "RESULT ")]), " ")[[1L]]
    value <- function(i) if (fields[i] == "NA") NA_real_ else as.numeric(fields[i])
    results <- rbind(results, data.frame(
      method = fields[1L], n = value(2L), rise_fit = value(3L), rise_se = value(4L),
      object = value(5L), setup = value(6L), setup_engine = value(7L),
      engine_setup = value(8L)))
  }
  met <- function(ok) if (isTRUE(ok)) "met" else "NOT met"
  cat("\nTargets (each figure beside its target, measured above):\n")
  for (i in seq_len(nrow(results))) {
    r <- results[i, ]
    cat(sprintf(paste0("  %-8s %9.0f sites: peak rise %4.2f x the data frame with the ",
                       "standard errors (<= 2: %s); fit object %4.2f x (<= 1.2: %s); ",
                       "R-side set-up %4.2f x lm() (<= 2: %s)%s\n"),
                r$method, r$n, r$rise_se, met(r$rise_se <= 2), r$object,
                met(r$object <= 1.2), r$setup, met(r$setup <= 2),
                if (is.na(r$engine_setup)) "" else
                  sprintf(", %4.2f x with the engine's set-up", r$setup_engine)))
  }
  engine <- results[results$method == "engine", ]
  small <- engine$engine_setup[engine$n == 1e6]
  large <- engine$engine_setup[engine$n == 1e7]
  if (length(small) && length(large))
    cat(sprintf(paste0("  engine set-up %5.2f s at 10^6, %5.2f s at 10^7 sites: %4.1f x ",
                       "(<= 12, n log n: %s)\n"),
                small, large, large / small, met(large / small <= 12)))
} else {
  one_size(sizes[1L], child)
}
