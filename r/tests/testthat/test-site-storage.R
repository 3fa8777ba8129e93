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
    # The signal at the observed sites comes back in the data's order.
    expect_equal(unname(predict(fit)), unname(predict(fit, s, type = "signal")),
                 tolerance = 1e-9, info = info)
  }
})

test_that("the fit holds no second copy of its sites", {
  s <- storage_fixture()
  n <- nrow(s)
  for (method in c("design", "engine")) {
    fit <- suppressWarnings(spatsa_fit(
      y ~ x1 + count + soil, s, c("easting", "northing"), m = 60, t0 = 50,
      niter = 100, seed = 2, method = method, trace = FALSE, se = FALSE))
    # The table, and for the engine the order of its rows (one integer a
    # site).
    long <- names(Filter(function(v) NROW(v) >= n, unclass(fit)))
    expect_identical(long, if (method == "engine") c("sites", "order") else "sites",
                     info = method)
    expect_identical(sort(spatsa:::sites_order(fit)), seq_len(n), info = method)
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

test_that("the table is the scaled sites in their order, whole columns told apart", {
  n <- 70001
  xy <- cbind(seq_len(n) * 2, c(rep(1, n - 1), 0.5))  # a fraction at the last site
  y <- c(2^49, -3, rep(0, n - 2))
  X <- cbind(big = c(2^51, rep(1, n - 1)), u = seq_len(n) / 7)
  scaling <- list(coord_origin = c(1, 2), coord_scale = 3, y_center = 0.5,
                  y_scale = 7, x_center = c(1, 0.25), x_scale = c(2, 0.5))
  order <- c(n, seq_len(n - 1))
  for (by_rows in c(FALSE, TRUE)) {
    table <- spatsa:::standardized_table(scaling, xy, y, X, by_rows = by_rows,
                                         order = order)
    expect_identical(attr(table, "whole"), c(TRUE, FALSE, TRUE, FALSE, FALSE))
    cols <- if (by_rows) t(table) else table
    expect_identical(unname(cols[, 1L]), (xy[order, 1L] - 1) / 3)
    expect_identical(unname(cols[, 2L]), (xy[order, 2L] - 2) / 3)
    expect_identical(unname(cols[, 3L]), (y[order] - 0.5) / 7)
    expect_identical(unname(cols[, 5L]), (X[order, 2L] - 0.25) / 0.5)
  }
  plain <- spatsa:::standardized_table(scaling, xy, y, X, by_rows = FALSE)
  expect_identical(unname(plain[, 4L]), (X[, 1L] - 1) / 2)
  expect_error(spatsa:::standardized_table(scaling, xy, y, X, order = c(0L, 2:n)),
               "outside 1..n")
})
