# The fit keeps its sites once, as the standardised table the entries
# read; the coordinates, response, covariates, design, fitted values and
# residuals are derived from it in the data's units.

storage_fixture <- function() {
  s <- simulate_sites(80, phi = 8, sigma2 = 1, tau2 = 0.25, beta = c(1, 0.5, -1),
                      seed = 71L)
  # Coordinates far from the origin, a count covariate and a factor: the
  # map back must return whole numbers exactly and the rest to rounding.
  s$easting <- 4.4e5 + 1000 * s$easting
  s$northing <- round(5.1e6 + 1000 * s$northing)
  s$count <- rep(c(0L, 3L, 7L, 12L), 20)
  s$soil <- factor(rep(c("clay", "loam", "sand", "sand"), 20))
  s
}

test_that("the accessors give back the sites in the data's units", {
  s <- storage_fixture()
  design_lm <- unname(model.matrix(lm(y ~ x1 + count + soil, s)))
  for (method in c("design", "engine")) for (standardize in c(TRUE, FALSE)) {
    fit <- suppressWarnings(spatsa_fit(
      y ~ x1 + count + soil, s, c("easting", "northing"), m = 60, t0 = 50,
      niter = 100, seed = 2, method = method, standardize = standardize,
      se = FALSE))
    info <- paste(method, standardize)
    xy <- spatsa:::sites_coords(fit)
    expect_identical(colnames(xy), c("easting", "northing"), info = info)
    expect_equal(xy[, 1L], s$easting, tolerance = 1e-15, info = info)
    # Whole numbers (the northing, the count, the indicators) come back exactly.
    expect_identical(xy[, 2L], as.double(s$northing), info = info)
    expect_equal(spatsa:::sites_response(fit), s$y, tolerance = 1e-14, info = info)
    design <- model.matrix(fit)
    expect_identical(colnames(design),
                     c("(Intercept)", "x1", "count", "soilloam", "soilsand"), info = info)
    expect_identical(unname(design[, -2L]), design_lm[, -2L], info = info)
    expect_equal(unname(design[, 2L]), s$x1, tolerance = 1e-14, info = info)
    expect_identical(attr(design, "assign"), c(0L, 1L, 2L, 3L, 3L), info = info)
    trend <- drop(design_lm %*% coef(fit))
    expect_equal(unname(fitted(fit)), trend, tolerance = 1e-12, info = info)
    expect_equal(unname(residuals(fit)), s$y - trend, tolerance = 1e-12, info = info)
    # The trend follows the coefficients it is asked for.
    b <- c(1, 2, 0, 0, 0)
    expect_equal(spatsa:::sites_trend(fit, b), 1 + 2 * s$x1, tolerance = 1e-14,
                 info = info)
  }
})

test_that("the fit holds no second copy of its sites", {
  s <- storage_fixture()
  n <- nrow(s)
  for (method in c("design", "engine")) {
    fit <- suppressWarnings(spatsa_fit(
      y ~ x1 + count + soil, s, c("easting", "northing"), m = 60, t0 = 50,
      niter = 100, seed = 2, method = method, trace = FALSE, se = FALSE))
    long <- names(Filter(function(v) NROW(v) >= n, unclass(fit)))
    expect_identical(long, "sites", info = method)
    expect_identical(dim(spatsa:::sites_table(fit)), c(n, 7L), info = method)
    expect_identical(spatsa:::sites_rows(fit), seq_len(n), info = method)
  }
  # A fit of part of the data keeps which rows it used.
  part <- suppressWarnings(spatsa_fit(y ~ x1, s, c("easting", "northing"),
                                      subset = count > 0, m = 50, t0 = 50,
                                      niter = 100, seed = 2, se = FALSE))
  expect_identical(spatsa:::sites_rows(part), which(s$count > 0))
  expect_equal(spatsa:::sites_response(part), s$y[s$count > 0], tolerance = 1e-14)
})

test_that("whole numbers are told apart from other values, piece by piece", {
  whole <- spatsa:::whole_numbers
  expect_true(whole(c(0, -3, 2^49)))
  expect_false(whole(c(1, 2.5)))
  expect_false(whole(2^51))          # too large to come back exactly
  expect_true(whole(numeric(0)))
  # A fraction beyond the first piece is seen.
  expect_false(whole(c(rep(1, 70000), 0.5)))
  expect_true(whole(rep(4, 140000)))
})
