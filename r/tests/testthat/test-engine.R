# spatsa_fit's engine (the default method): its defaults, reproducible
# for any number of cores and any piece sizes, the estimate as the mean of
# the chains' last-half averages, the per-chain values, summary, plot, the
# warnings, the design's method left as it was, and interrupts.

engine_sites <- function()
  simulate_sites(200, phi = 8, sigma2 = 1, tau2 = 0.25, beta = c(1, 0.5),
                 seed = 31L)

# The engine's own estimate: these fits are not polished.
engine_fit <- function(data, m = 60, ...)
  suppressWarnings(spatsa_fit(y ~ x1, data, c("easting", "northing"), m = m,
                              t0 = 20, niter = 200, progress = FALSE,
                              polish = FALSE, ...))

test_that("the defaults: the engine, clusters of 20 nearest sites, 4 chains", {
  sites <- engine_sites()
  fit <- engine_fit(sites, seed = 2, m = 100)
  expect_identical(fit$method, "engine")
  expect_identical(fit$subsample, "clusters")
  expect_identical(c(fit$clusters, fit$cluster_size), c(5L, 20L))
  expect_identical(fit$chains, 4L)
  expect_true(fit$cores >= 1L && fit$cores <= 4L)
  expect_identical(dim(fit$trace), c(200L, 5L, 4L))
  # m not a multiple of the default 5 clusters: the largest divisor up to 5.
  expect_identical(engine_fit(sites, seed = 2, m = 63)$clusters, 3L)
  expect_error(engine_fit(sites, m = 60, clusters = 7), "must divide m = 60")
  expect_error(engine_fit(sites, chains = 0), "'chains' must be at least 1")
  expect_error(engine_fit(sites, subsample = "nearest"), "should be one of")
  expect_error(engine_fit(sites, method = "design", chains = 2),
               "'chains' belong.* to method = \"engine\"")
})

test_that("same seed, same fit on any number of cores and pieces; chains differ", {
  sites <- engine_sites()
  X <- as.matrix(sites["x1"])
  xy <- as.matrix(sites[c("easting", "northing")])
  run <- function(cores, pieces, subsample = "clusters")
    suppressWarnings(spatsa:::fit_sites(
      xy, sites$y, X, m = 60L, t0 = 20L, niter = 150L, standardize = TRUE,
      seed = 9L, pieces = pieces,
      engine = spatsa:::engine_settings("engine", subsample, 5, 3, cores)))
  for (subsample in c("clusters", "uniform")) {
    one <- run(1L, 1000L, subsample)
    content <- function(fit) unclass(fit)[setdiff(names(fit), c("elapsed", "cores"))]
    expect_identical(content(run(3L, 1000L, subsample)), content(one))
    expect_identical(content(run(2L, c(1L, 7L, 40L), subsample)), content(one))
    expect_false(identical(one$trace[, , 1L], one$trace[, , 2L]))
    expect_false(identical(one$trace[, , 2L], one$trace[, , 3L]))
  }
  other <- engine_fit(sites, seed = 10)
  expect_false(identical(coef(engine_fit(sites, seed = 9)), coef(other)))
})

test_that("the estimate is the mean of the chains' last-half averages", {
  sites <- engine_sites()
  fit <- engine_fit(sites, seed = 4, chains = 3, cores = 2)
  half <- 101:200
  # The averages are taken on the working scale (log of the variances).
  working <- fit$trace
  working[, 3:5, ] <- log(working[, 3:5, ])
  per_chain_log <- t(apply(working[half, , ], 3L, colMeans))
  per_chain <- per_chain_log
  per_chain[, 3:5] <- exp(per_chain[, 3:5])
  expect_equal(unname(coef(fit, type = "chains", covariance = TRUE)),
               unname(per_chain), tolerance = 1e-10)
  # On the standardised scale the estimate is the mean of the chain
  # averages; in the data's units the coefficients map linearly.
  expect_equal(unname(coef(fit)), unname(colMeans(per_chain[, 1:2])),
               tolerance = 1e-10)
  expect_equal(unname(coef(fit, covariance = TRUE)[["phi"]]),
               exp(mean(per_chain_log[, 3])), tolerance = 1e-10)
  expect_equal(unname(coef(fit, type = "last", covariance = TRUE)),
               unname(rowMeans(fit$trace[200, , ])), tolerance = 1e-12)
  expect_identical(dim(coef(fit, type = "chains")), c(3L, 2L))
  expect_equal(unname(fit$mc_se[1:2]),
               unname(apply(per_chain[, 1:2], 2L, sd) / sqrt(3)), tolerance = 1e-10)
  expect_true(all(is.finite(fit$rhat)))

  s <- summary(fit)
  expect_identical(colnames(s$estimates), c("Estimate", "MC SE", "R-hat"))
  expect_identical(s$estimates[, "Estimate"], coef(fit, covariance = TRUE))
  printed <- capture.output(print(s))
  expect_true(any(grepl("MC SE +R-hat", printed)))
  expect_true(any(grepl("3 chains on 2 cores", printed)))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit))
})

test_that("chains that disagree by a margin that matters are flagged", {
  # The rule: R-hat above 1.05 and the finite run above 10 % of the
  # variance, both; nothing is judged without standard errors.
  rhat <- c(a = 1.6, b = 1.6, c = 1.01, d = NA, e = 1.2)
  share <- c(a = 0.001, b = 0.3, c = 0.9, d = 0.5, e = NA)
  expect_identical(spatsa:::unsettled_parameters(rhat, share), "b")
  expect_identical(spatsa:::unsettled_parameters(rhat, NULL), character(0))

  sites <- engine_sites()
  # A run far too short to settle, its standard errors left for later (they
  # would cost more than a fifth of it): no warning at the fit ...
  fit <- withCallingHandlers(
    spatsa_fit(y ~ x1, sites, c("easting", "northing"), m = 60, t0 = 5,
               niter = 40, seed = 1, chains = 4, progress = FALSE, polish = FALSE),
    warning = function(w) {
      expect_false(grepl("R-hat", conditionMessage(w)))
      invokeRestart("muffleWarning")
    })
  expect_true(any(fit$rhat > 1.05))
  expect_null(spatsa:::known_run_share(fit))
  # ... summary() computes them and names the unsettled parameters, and
  # with them known the fit's own check warns.
  printed <- capture.output(print(summary(fit)))
  expect_true(any(grepl("R-hat above 1.05 for .*finite run makes up more than 10 %", printed)))
  share <- spatsa:::known_run_share(fit)
  expect_identical(names(share), names(fit$rhat))
  flagged <- names(fit$rhat)[fit$rhat > 1.05 & share > 0.1]
  expect_true(length(flagged) > 0)
  expect_warning(spatsa:::warn_unsettled(fit),
                 paste0("split R-hat above 1.05 for ", paste(flagged, collapse = ", ")),
                 fixed = TRUE)
})

test_that("a default fit whose chains differ by a negligible margin is not flagged", {
  path <- system.file("extdata", "sites.csv", package = "spatsa")
  skip_if(!nzchar(path), "the example sites are not installed")
  sites <- read.csv(path)
  fit <- withCallingHandlers(
    spatsa_fit(y ~ elevation + slope, sites, c("easting", "northing"),
               seed = 1, progress = FALSE, polish = FALSE),
    warning = function(w) {
      expect_false(grepl("R-hat", conditionMessage(w)))
      invokeRestart("muffleWarning")
    })
  # R-hat above 1.05 for some parameters, yet the run's share is tiny.
  expect_true(any(fit$rhat > 1.05))
  share <- spatsa:::known_run_share(fit)
  skip_if(is.null(share), "standard errors deferred on this machine")
  expect_true(all(share < 0.1))
})

test_that("a late restart is warned about", {
  sites <- engine_sites()
  # Unstandardised data too wide for the start region restart at once,
  # at iteration 1 or, now and then, at iteration 2 of 2 (the last tenth):
  # exactly the fits with a restart after 90% of niter warn (two of these
  # 24 seeds make one).
  big <- transform(sites, y = 4 * y)
  seen <- 0L
  for (seed in 1:24) {
    messages <- character(0)
    fit <- withCallingHandlers(
      spatsa_fit(y ~ x1, big, c("easting", "northing"), m = 60, t0 = 1,
                 niter = 2, standardize = FALSE, seed = seed, chains = 4,
                 polish = FALSE),
      warning = function(w) {
        messages <<- c(messages, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    late <- vapply(fit$restart_iterations, function(at) any(at > 1.8), logical(1))
    warned <- any(grepl("restarted from a random start in the last tenth", messages))
    expect_identical(warned, any(late))
    seen <- seen + any(late)
  }
  expect_gt(seen, 0L)
  expect_lt(seen, 24L)
})

test_that("method = \"design\" is today's fit: KVTc_run from the seed", {
  sites <- engine_sites()
  expect_warning(
    fit <- spatsa_fit(y ~ x1, sites, c("easting", "northing"), m = 60,
                      t0 = 20, niter = 150, seed = 12, method = "design",
                      standardize = FALSE, progress = FALSE),
    "t0 < 50")
  table <- c(sites$easting, sites$northing, sites$y, sites$x1)
  out <- .C("KVTc_run", data = table, ncol = 4L, n = 200L, m = 60L, t0 = 20L,
            niter = 150L, seed = 12L, chunk = 150L, theta = double(5),
            accepted = 0L, restarts = 0L, estimate = double(5),
            trace = double(0), trace_rows = 0L, restart_at = integer(0),
            restart_at_len = 0L, status = 0L, PACKAGE = "spatsa")
  expect_identical(out$status, 1L)
  expect_identical(unname(coef(fit, covariance = TRUE)), out$estimate)
  expect_identical(coef(fit), coef(fit, type = "last"))
  expect_identical(fit$method, "design")
})

test_that("a time limit stops a long engine fit; the session goes on", {
  sites <- engine_sites()
  long_fit <- function() {
    setTimeLimit(elapsed = 1, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    spatsa_fit(y ~ x1, sites, c("easting", "northing"), niter = 5e6,
               trace = FALSE, seed = 3, chains = 2, cores = 2)
  }
  started <- proc.time()[["elapsed"]]
  expect_error(long_fit(), "time limit")
  expect_lt(proc.time()[["elapsed"]] - started, 20)
  gc()  # the interrupted fit's finalizer releases it
  expect_identical(coef(engine_fit(sites, seed = 5)), coef(engine_fit(sites, seed = 5)))
})
