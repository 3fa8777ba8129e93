# Hostile input through R: missing and infinite values, no rows, one site,
# duplicated coordinates, m = n, extreme magnitudes, and a run far longer
# than the time the user allows.  Every call ends with a clear error or a
# sound result, and the session fits normally afterwards.

sites <- simulate_sites(30, phi = 5, sigma2 = 0.5, tau2 = 0.5,
                        beta = c(0.3, 0.2), side = 20)
xy <- as.matrix(sites[c("easting", "northing")])
table <- as.matrix(sites[c("easting", "northing", "y", "x1")])

# A short fit that must still work after whatever came before it.
session_still_fits <- function() {
  fit <- small_t0(spatsa_fit(coords = xy, y = sites$y, m = 30, t0 = 5, niter = 20))
  all(is.finite(coef(fit, covariance = TRUE)))
}

# The entry called with NAOK = TRUE, so that R hands NA, NaN and Inf to
# the module instead of refusing them itself.
raw_entry <- function(table, m, niter = 20L) {
  out <- .C("KVTc", data = as.double(table), ncol = ncol(table),
            n = nrow(table), m = as.integer(m), t0 = 5L,
            niter = as.integer(niter), burnin = 0L,
            beta = double(max(ncol(table) - 2L, 0L)), phi = 0, sigma2 = 0,
            tau2 = 0, NAOK = TRUE, PACKAGE = "spatsa")
  c(out$beta, out$phi, out$sigma2, out$tau2)
}

# Either the restart cap (every output NaN) or an estimate: finite
# coefficients and positive variances.
sound <- function(estimate) {
  k <- length(estimate)
  all(is.nan(estimate)) ||
    (all(is.finite(estimate)) && all(estimate[(k - 2):k] > 0))
}

test_that("NA, NaN and infinite values stop the fit before the module is called", {
  cases <- list(
    list(replace(sites, "y", list(replace(sites$y, 4, NA))), "'data' column 'y' has missing values"),
    list(replace(sites, "easting", list(replace(sites$easting, 2, NaN))), "'coords' column 'easting' has missing values"),
    list(replace(sites, "northing", list(replace(sites$northing, 7, -Inf))), "'coords' column 'northing' has infinite values"),
    list(replace(sites, "x1", list(replace(sites$x1, 1, Inf))), "'data' column 'x1' has infinite values")
  )
  for (case in cases)
    expect_error(spatsa_fit(y ~ x1, case[[1]], c("easting", "northing"), niter = 5),
                 case[[2]])
  # R itself refuses them at the .C boundary unless told otherwise.
  bad <- table
  bad[3, 3] <- NA
  expect_error(call_entry(bad, m = 5L), "NA/NaN/Inf in foreign function call")
  expect_true(session_still_fits())
})

test_that("NA, NaN and Inf handed to the module give NaN or an estimate, never a crash", {
  cases <- list(na_response = c(3, 3), nan_coordinate = c(5, 1),
                inf_coordinate = c(2, 2), inf_covariate = c(9, 4))
  for (name in names(cases)) {
    bad <- table
    bad[cases[[name]][1], cases[[name]][2]] <- switch(name, na_response = NA_real_,
      nan_coordinate = NaN, Inf)
    for (m in c(5L, 30L))
      expect_true(sound(raw_entry(bad, m)), label = paste(name, "m =", m))
  }
  # Every value missing: no subsample has a score, the cap ends the call.
  expect_true(all(is.nan(raw_entry(table * NaN, 3L))))
  expect_true(session_still_fits())
})

test_that("no rows and a single site are errors; the entry itself returns NaN or a fit", {
  for (data in list(sites[0, ], sites[1, ]))
    expect_error(spatsa_fit(y ~ x1, data, c("easting", "northing"), niter = 5),
                 sprintf("at least two sites \\(got %d\\)", nrow(data)))
  expect_error(spatsa_fit(coords = xy[0, , drop = FALSE], y = numeric(0)),
               "at least two sites \\(got 0\\)")
  # The entry with n = 0 is outside its limits: NaN at once, nothing read.
  expect_true(all(is.nan(raw_entry(table[0, , drop = FALSE], 1L))))
  # One site is within them: m = 1 has no range information, yet the call
  # completes with an estimate.
  expect_true(sound(raw_entry(table[1, , drop = FALSE], 1L)))
  expect_true(session_still_fits())
})

test_that("duplicated coordinates and m = n give sound estimates", {
  dup <- sites
  dup[16:30, c("easting", "northing")] <- dup[1:15, c("easting", "northing")]
  fit <- small_t0(spatsa_fit(y ~ x1, dup, c("easting", "northing"), m = 30, t0 = 5,
                             niter = 200))
  expect_identical(fit$m, 30L)
  estimate <- coef(fit, covariance = TRUE)
  expect_true(sound(estimate))
  # Every site twice, through the entry, with m = n.
  twice <- rbind(table, table)
  expect_true(sound(raw_entry(twice, nrow(twice), niter = 50L)))
  expect_true(session_still_fits())
})

test_that("extreme magnitudes give a clear error or a sound fit", {
  # Squares of values near 1e200 overflow and those near 1e-200 underflow;
  # neither may pass for a constant response or collinear covariates.
  # (These short unseeded fits may also restart late, and warn.)
  fit_with <- function(coords = xy, y = sites$y, X = NULL)
    suppressWarnings(spatsa_fit(coords = coords, y = y, X = X, m = 30, t0 = 5,
                                niter = 50))
  x1 <- sites$x1
  fits <- list(
    covariate_huge = fit_with(X = cbind(a = x1 * 1e300)),
    covariate_tiny = fit_with(X = cbind(a = x1 * 1e-300)),
    coordinates_huge = fit_with(coords = xy * 1e300),
    coordinates_tiny = fit_with(coords = xy * 1e-310),
    response_large = fit_with(y = sites$y * 1e150))
  for (name in names(fits))
    expect_true(sound(coef(fits[[name]], covariance = TRUE)), label = name)
  # The covariate's coefficient follows its units: back in the units of x1
  # it is of the size of the true 0.2, not off by a power of 1e300.
  expect_lt(abs(coef(fits$covariate_huge)[[2]] * 1e300), 5)
  expect_lt(abs(coef(fits$covariate_tiny)[[2]] * 1e-300), 5)

  errors <- list(
    list(quote(fit_with(y = sites$y * 1e200)),
         "residual standard deviation, .*e\\+199, is too large for its square"),
    list(quote(fit_with(y = replace(sites$y, 1, 1e300))),
         "residual standard deviation, .*, is too large for its square"),
    list(quote(fit_with(y = sites$y * 1e-200)),
         "residual standard deviation, .*e-201, is too small for its square"),
    list(quote(fit_with(coords = cbind(c(-1.7e308, xy[-c(1, 30), 1], 1.7e308), xy[, 2]))),
         "'coords': the sites spread beyond what double precision can represent"),
    list(quote(fit_with(coords = xy + 1e300)),
         "every site has the same coordinates"))
  for (case in errors)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  expect_true(session_still_fits())
})

test_that("a huge niter under a tiny time limit ends with a clear error", {
  # Ten million iterations would take many minutes; the run stops at the
  # limit between two of its pieces.
  started <- proc.time()[["elapsed"]]
  expect_error(local({
    on.exit(setTimeLimit(elapsed = Inf))
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    small_t0(spatsa_fit(coords = xy, y = sites$y, m = 30, t0 = 5, niter = 1e7,
                        trace = FALSE))
  }), "time limit")
  expect_lt(proc.time()[["elapsed"]] - started, 20)
  # The largest niter: its last half is formed without an integer
  # overflow (once NA, and then an obscure error from matrix()).
  expect_identical(spatsa:::last_half_iterations(.Machine$integer.max),
                   c(1073741824L, .Machine$integer.max))
  expect_identical(spatsa:::last_half_iterations(5L), c(3L, 5L))
  expect_identical(spatsa:::last_half_iterations(1L), c(1L, 1L))
  expect_true(session_still_fits())
})

test_that("default settings fit 2 to 4 sites; only a 'clusters' the user gave is refused", {
  # The check of 'clusters' against m ran before the rule for an unset
  # 'clusters', so the defaults refused 2-4 sites with an error about an
  # argument the user never gave.
  for (n in 2:4) {
    fit <- spatsa_fit(coords = xy[seq_len(n), ], y = sites$y[seq_len(n)], seed = 1,
                      progress = FALSE, se = FALSE)
    expect_identical(fit$m, n)
    expect_identical(fit$clusters, n)
    expect_true(all(is.finite(coef(fit, covariance = TRUE))))
  }
  expect_error(spatsa_fit(coords = xy[1:4, ], y = sites$y[1:4], clusters = 5, seed = 1,
                          progress = FALSE, se = FALSE),
               "'clusters' = 5 is more than the m = 4")
  expect_error(spatsa_fit(coords = xy, y = sites$y, m = 30, clusters = 7, seed = 1,
                          progress = FALSE, se = FALSE),
               "must divide m = 30")
})

test_that("niter = 1 fits by the engine, with a one-row trace per chain", {
  # One iteration dropped the trace's dimension: "subscript out of bounds".
  fit <- suppressWarnings(spatsa_fit(coords = xy, y = sites$y, X = sites["x1"], m = 30,
                                     t0 = 1, niter = 1, seed = 2, progress = FALSE,
                                     se = FALSE))
  expect_identical(dim(fit$trace), c(1L, 5L, 4L))
  expect_equal(unname(fit$trace[1, "phi", ]), unname(fit$chain_last[, "phi"]))
  expect_true(all(is.finite(coef(fit, covariance = TRUE))))
})

test_that("the variogram of a 2-site fit says its one pair lies beyond the cutoff", {
  fit <- spatsa_fit(coords = xy[1:2, ], y = sites$y[1:2], seed = 1, progress = FALSE,
                    se = FALSE)
  v <- spatsa_variogram(fit)
  expect_identical(sum(v$pairs), 0L)
  expect_match(paste(capture.output(print(v)), collapse = "\n"),
               "all 1 pairs of 2 sites \\(0 of them within the cutoff\\)")
})
