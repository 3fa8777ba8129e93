# Reproducible, observable and interruptible fits: the seed, the pieces a
# run is made of, the trace and its average, the restarts, the plot, the
# progress bar and interrupts.

# Everything of a fit but the call, the model terms (which carry the
# environment of the call) and the timing.
# The call, the timing and the cache (computed standard errors, with their
# timings) are not part of what a seed reproduces.
fit_content <- function(fit)
  unclass(fit)[setdiff(names(fit), c("call", "terms", "elapsed", "cache"))]

reproducible_sites <- function()
  simulate_sites(150, phi = 8, sigma2 = 1, tau2 = 0.25, beta = c(1, 0.5),
                 seed = 21L)

# These tests follow the design's single chain (method = "design"); the
# engine's reproducibility is in test-engine.R.
quick_fit <- function(data, ...)
  small_t0(spatsa_fit(method = "design", y ~ x1, data, c("easting", "northing"), m = 60, t0 = 20,
                      niter = 300, ...))

test_that("a given seed reproduces the fit exactly and another seed does not", {
  sites <- reproducible_sites()
  a <- quick_fit(sites, seed = 5)
  b <- quick_fit(sites, seed = 5)
  expect_identical(fit_content(a), fit_content(b))
  expect_identical(a$seed, 5L)
  other <- quick_fit(sites, seed = 6)
  expect_false(identical(coef(a), coef(other)))
  expect_false(identical(a$trace[1L, ], other$trace[1L, ]))
  # Negative seeds are seeds too (their 32 bits seed the generator).
  negative <- quick_fit(sites, seed = -5)
  expect_false(identical(coef(a), coef(negative)))
  expect_identical(fit_content(negative), fit_content(quick_fit(sites, seed = -5)))
})

test_that("without a seed, R's generator draws it: set.seed() reproduces the fit", {
  sites <- reproducible_sites()
  pair <- same_seed_pair(function() quick_fit(sites), function() quick_fit(sites),
                         seed = 99L)
  expect_identical(fit_content(pair[[1]]), fit_content(pair[[2]]))
  # The seed drawn is recorded and names the fit.
  again <- quick_fit(sites, seed = pair[[1]]$seed)
  expect_identical(fit_content(again), fit_content(pair[[1]]))
  # Two fits in a row draw two seeds.
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(99L)
  first <- quick_fit(sites)
  second <- quick_fit(sites)
  expect_false(identical(first$seed, second$seed))
  expect_false(identical(coef(first), coef(second)))
})

test_that("a run in pieces of any size is the one-piece run, bit for bit", {
  sites <- reproducible_sites()
  xy <- as.matrix(sites[c("easting", "northing")])
  X <- as.matrix(sites["x1"])
  # The data on a scale that makes the path restart now and then, so that
  # pieces also cut through restarts.
  fit_in <- function(pieces)
    suppressWarnings(spatsa:::fit_sites(xy, 3 * sites$y, X, m = 60L, t0 = 20L,
                                        niter = 300L, standardize = FALSE,
                                        seed = 108L, pieces = pieces))
  whole <- fit_in(300L)
  expect_gte(whole$restarts, 1L)
  for (pieces in list(1L, 7L, c(3L, 50L, 1L, 299L), 299L, 1e6L, NULL)) {
    piecewise <- fit_in(pieces)
    expect_identical(fit_content(piecewise), fit_content(whole),
                     label = paste("pieces", paste(pieces, collapse = ",")))
  }
  # The pieces are really made: the raw run reports how many there were.
  # The run's table holds the sites row by row: one column per site.
  table <- t(matrix(c(xy[, 1L], xy[, 2L], 3 * sites$y, X), nrow = 150L))
  raw <- spatsa:::run_entry(table, n = 150L, p = 2L, m = 60L, t0 = 20L,
                            niter = 300L, seed = 108L, pieces = 7L)
  expect_identical(raw$pieces, 43L)
  expect_identical(raw$estimate, unname(c(whole$scaled$coefficients, whole$scaled$phi,
                                          whole$scaled$sigma2, whole$scaled$tau2)))
})

test_that("the trace holds every accepted iterate, mapped to the data's units", {
  sites <- reproducible_sites()
  fit <- quick_fit(sites, seed = 11)
  path <- fit$trace
  expect_identical(dim(path), c(300L, 5L))
  expect_identical(colnames(path), c("(Intercept)", "x1", "phi", "sigma2", "tau2"))
  # The last row is the reported estimate, to the bit.
  expect_identical(path[300L, ], coef(fit, covariance = TRUE))
  expect_true(all(path[, c("phi", "sigma2", "tau2")] > 0))
  # Also with several covariates, whose centres all enter the intercept.
  several <- simulate_sites(150, phi = 8, sigma2 = 1, tau2 = 0.25,
                            beta = c(1, 0.5, -0.3, 0.2), seed = 22L)
  several <- transform(several, x1 = 50 + 7 * x1, x2 = -3 + 0.1 * x2, x3 = 1e3 * x3)
  fit3 <- small_t0(spatsa_fit(method = "design", y ~ x1 + x2 + x3, several, c("easting", "northing"),
                              m = 60, t0 = 20, niter = 100, seed = 4))
  expect_identical(fit3$trace[100L, ], coef(fit3, covariance = TRUE))

  # The raw run in the standardised units, mapped back, is the trace.
  scaling <- fit$scaling
  X <- as.matrix(sites["x1"])
  scaled <- spatsa:::scale_sites(scaling, as.matrix(sites[c("easting", "northing")]),
                                 sites$y, X)
  table <- t(matrix(c(scaled$xy[, 1L], scaled$xy[, 2L], scaled$y, scaled$X),
                    nrow = 150L))
  raw <- spatsa:::run_entry(table, n = 150L, p = 2L, m = 60L, t0 = 20L,
                            niter = 300L, seed = 11L, pieces = 300L)
  expect_identical(unname(spatsa:::unscale_rows(scaling, raw$trace)), unname(path))
  expect_identical(raw$trace[300L, ], raw$estimate)

  # The same sites in other units: the standardised run is the same, so the
  # trace is the same path on the matching scale.
  other <- transform(sites, y = 1000 * y, easting = 1e4 * easting,
                     northing = 1e4 * northing)
  fit_other <- quick_fit(other, seed = 11)
  expect_equal(fit_other$trace[, 1:2], 1000 * path[, 1:2], tolerance = 1e-6)
  expect_equal(fit_other$trace[, "phi"], 1e4 * path[, "phi"], tolerance = 1e-6)
  expect_equal(fit_other$trace[, c("sigma2", "tau2")],
               1e6 * path[, c("sigma2", "tau2")], tolerance = 1e-6)
})

test_that("the average of the last half is reported beside the last iterate", {
  sites <- reproducible_sites()
  fit <- quick_fit(sites, seed = 12)
  expect_identical(fit$averaged_iterations, c(151L, 300L))
  average <- coef(fit, covariance = TRUE, type = "average")
  expect_identical(average, colMeans(fit$trace[151:300, ]))
  expect_identical(coef(fit, type = "average"), average[1:2])
  expect_identical(coef(fit), coef(fit, type = "last"))
  expect_false(identical(average, coef(fit, covariance = TRUE)))
  expect_error(coef(fit, type = "mean"), "'arg'")

  # Without a trace the fit is the same and keeps its average.
  bare <- quick_fit(sites, seed = 12, trace = FALSE)
  expect_null(bare$trace)
  expect_identical(coef(bare, covariance = TRUE, type = "average"), average)
  expect_identical(coef(bare, covariance = TRUE), coef(fit, covariance = TRUE))
  expect_error(plot(bare), "trace = TRUE")

  s <- summary(fit)
  expect_identical(s$estimates[, "last"], coef(fit, covariance = TRUE))
  expect_identical(s$estimates[, "average"], average)
  printed <- capture.output(print(s))
  expect_true(any(grepl("average of iterations 151-300", printed, fixed = TRUE)))
  expect_true(any(grepl("last iterate +average, last half", printed)))
  expect_true(any(grepl("seed 12", printed, fixed = TRUE)))
  # An odd niter: the last half is the last ceiling(niter / 2) iterates.
  odd <- small_t0(spatsa_fit(method = "design", y ~ x1, sites, c("easting", "northing"), m = 60,
                             t0 = 2, niter = 7, seed = 1))
  expect_identical(odd$averaged_iterations, c(4L, 7L))
})

test_that("restarts are counted and placed, and a late one is warned about", {
  sites <- reproducible_sites()
  big <- transform(sites, y = 3 * y)
  # Unstandardised data three times too wide for the start region: the
  # path restarts now and then.  Exactly the fits with a restart after
  # iteration 90 of 100 warn.
  late_seen <- FALSE
  for (seed in 105:110) {
    warnings_seen <- character(0)
    fit <- withCallingHandlers(
      spatsa_fit(method = "design", y ~ x1, big, c("easting", "northing"), m = 60, t0 = 20,
                 niter = 100, standardize = FALSE, seed = seed),
      warning = function(w) {
        warnings_seen <<- c(warnings_seen, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_identical(length(fit$restart_iterations), fit$restarts)
    expect_true(all(fit$restart_iterations >= 1L & fit$restart_iterations <= 100L))
    expect_false(is.unsorted(fit$restart_iterations))
    late <- any(fit$restart_iterations > 90L)
    late_seen <- late_seen || late
    expect_identical(any(grepl("last tenth", warnings_seen)), late,
                     label = paste("seed", seed))
    if (late) {
      expect_match(warnings_seen, paste0("iteration ", max(fit$restart_iterations),
                                         " of niter = 100"), all = FALSE)
      expect_match(warnings_seen, "raise niter or rerun", all = FALSE)
    }
    printed <- capture.output(print(summary(fit)))
    expect_true(any(grepl(if (fit$restarts) paste0("Restarts: ", fit$restarts, " \\(at iteration")
                          else "Restarts: none", printed)))
  }
  expect_true(late_seen)
})

test_that("plot draws the trace of every parameter, or those asked for", {
  sites <- reproducible_sites()
  fit <- suppressWarnings(spatsa_fit(method = "design", y ~ x1, transform(sites, y = 3 * y),
                                     c("easting", "northing"), m = 60, t0 = 20,
                                     niter = 100, standardize = FALSE, seed = 108))
  expect_gte(fit$restarts, 1L)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_invisible(plot(fit))
  expect_invisible(plot(fit, parameters = c("phi", "x1")))
  expect_error(plot(fit, parameters = "range"), "'parameters'")
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  unlink(file)
})

test_that("the new arguments are checked", {
  sites <- reproducible_sites()
  for (bad in list("1", 1.5, NA, c(1, 2), 2^31, Inf))
    expect_error(quick_fit(sites, seed = bad), "'seed'")
  expect_error(quick_fit(sites, trace = NA), "'trace'")
  expect_error(quick_fit(sites, progress = "yes"), "'progress'")
})

test_that("the progress bar counts the iterations, and is drawn only when asked for", {
  sites <- reproducible_sites()
  shown <- character(0)
  keep <- function(m) {
    shown <<- c(shown, conditionMessage(m))
    invokeRestart("muffleMessage")
  }
  withCallingHandlers(quick_fit(sites, seed = 1, progress = TRUE), message = keep)
  expect_match(shown, "300/300 iterations", all = FALSE)
  # Elapsed time and time left.
  expect_match(shown, "iterations \\| [0-9.]+m?s \\| ETA", all = FALSE)
  shown <- character(0)
  withCallingHandlers(quick_fit(sites, seed = 1, progress = FALSE), message = keep)
  withCallingHandlers(quick_fit(sites, seed = 1), message = keep)  # not a terminal
  expect_identical(shown, character(0))
})

test_that("a time limit stops a long fit between two pieces; the session goes on", {
  sites <- reproducible_sites()
  # At about a millisecond an iteration this fit would run for minutes.
  long_fit <- function() {
    setTimeLimit(elapsed = 1, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    spatsa_fit(method = "design", y ~ x1, sites, c("easting", "northing"), m = 100, t0 = 100,
               niter = 500000, trace = FALSE, seed = 3)
  }
  started <- proc.time()[["elapsed"]]
  expect_error(long_fit(), "time limit")
  expect_lt(proc.time()[["elapsed"]] - started, 20)
  # The same session fits again, and the generator's sequence is the
  # seed's, whatever the interrupted run left behind.
  expect_identical(fit_content(quick_fit(sites, seed = 5)),
                   fit_content(quick_fit(sites, seed = 5)))
})

test_that("Ctrl-C (SIGINT) stops a long fit promptly and the R process survives", {
  skip_on_os("windows")
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript), "no Rscript beside this R")
  dir <- tempfile("interrupt")
  dir.create(dir)
  pid_file <- file.path(dir, "pid")
  log_file <- file.path(dir, "log")
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "library(spatsa)",
    "set.seed(1)",
    "n <- 400",
    "sites <- data.frame(easting = runif(n, 0, 100), northing = runif(n, 0, 100))",
    "sites$y <- rnorm(n)",
    sprintf("log <- function(...) cat(..., '\\n', file = %s, append = TRUE)", deparse(log_file)),
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
    "outcome <- tryCatch({",
    "  spatsa_fit(y ~ 1, sites, c('easting', 'northing'), m = 100, t0 = 100,",
    "             niter = 500000, trace = FALSE, seed = 1)",
    "  'finished'",
    "}, interrupt = function(e) sprintf('interrupted %.3f', as.numeric(Sys.time())))",
    "log(outcome)",
    "fit <- spatsa_fit(y ~ 1, sites, c('easting', 'northing'), m = 60, t0 = 10,",
    "                  niter = 50, seed = 2)",
    "log('survived', length(coef(fit, covariance = TRUE)))"
  ), script)
  stderr_file <- file.path(dir, "stderr")
  system2(rscript, c("--vanilla", shQuote(script)), stdout = FALSE,
          stderr = stderr_file, wait = FALSE)
  wait_for <- function(ready, seconds) {
    deadline <- proc.time()[["elapsed"]] + seconds
    while (!ready() && proc.time()[["elapsed"]] < deadline) Sys.sleep(0.05)
    ready()
  }
  expect_true(wait_for(function() file.exists(pid_file) &&
                         length(readLines(pid_file, warn = FALSE)) == 1L, 60))
  pid <- as.integer(readLines(pid_file))
  lines <- function() if (file.exists(log_file)) readLines(log_file, warn = FALSE) else character(0)
  # A child that has not got through is ended here, by its own pid.
  on.exit(if (!any(grepl("^survived", lines()))) tools::pskill(pid, tools::SIGKILL),
          add = TRUE)
  Sys.sleep(1.5)  # well into the fit
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  expect_true(wait_for(function() any(grepl("^survived", lines())), 60))
  outcome <- lines()
  expect_match(outcome[1L], "^interrupted ")
  stopped <- as.numeric(sub("^interrupted ([0-9.]+).*", "\\1", outcome[1L]))
  # Pieces last about a quarter of a second; allow for a loaded machine.
  expect_lt(stopped - sent, 5)
  expect_identical(trimws(outcome[2L]), "survived 4")
  # One clean line says where the fit stopped, and nothing else is said.
  said <- readLines(stderr_file, warn = FALSE)
  stopped_at <- grep("^fit interrupted at iteration [0-9]+ of 500000; nothing returned$",
                     said, value = TRUE)
  expect_length(stopped_at, 1L)
  expect_gt(as.integer(sub("^fit interrupted at iteration ([0-9]+) .*", "\\1", stopped_at)), 0)
  expect_false(any(grepl("Timing stopped", said)))
  unlink(dir, recursive = TRUE)
})
