# sf results of predict() for sf new data, spatsa_grid() against predict()
# on the same cells, and plot() of both as maps.

map_fixture <- function() {
  s <- simulate_sites(100, phi = 15, sigma2 = 1, tau2 = 0.2, beta = c(2, 1),
                      side = 100, seed = 51L)
  s$easting <- 1000 * s$easting + 4e5
  s$northing <- 1000 * s$northing + 5e6
  s
}

map_fit <- function(s, data = s)
  spatsa_fit(y ~ x1, data = data,
             coords = if (!inherits(data, "sf")) c("easting", "northing"),
             t0 = 50, niter = 300, seed = 2, method = "design", progress = FALSE)

test_that("predict() on sf new data returns sf with the predictions and the new sites' geometry", {
  skip_if_not_installed("sf")
  s <- map_fixture()
  spatial <- sf::st_as_sf(s, coords = c("easting", "northing"), crs = 32632)
  fit <- map_fit(s, spatial)
  nd <- data.frame(easting = c(4.2e5, 4.5e5, 4.7e5), northing = c(5.02e6, 5.05e6, NA),
                   x1 = c(0, 1, 2))
  nd_sf <- sf::st_as_sf(nd[1:2, ], coords = c("easting", "northing"), crs = 32632)
  out <- predict(fit, nd_sf, se.fit = TRUE, interval = "prediction")
  expect_s3_class(out, "sf")
  expect_identical(names(sf::st_drop_geometry(out)), c("fit", "lwr", "upr", "se.fit"))
  plain <- predict(fit, nd_sf, se.fit = TRUE, interval = "prediction", sf = FALSE)
  expect_equal(out$fit, unname(plain$fit[, "fit"]))
  expect_equal(out$se.fit, unname(plain$se.fit))
  expect_equal(sf::st_geometry(out), sf::st_geometry(nd_sf))
  expect_identical(sf::st_crs(out), sf::st_crs(nd_sf))
  draws <- predict(fit, nd_sf, nsim = 3, seed = 1)
  expect_s3_class(draws, "sf")
  expect_identical(names(sf::st_drop_geometry(draws)), c("sim_1", "sim_2", "sim_3"))
  expect_error(predict(fit, nd_sf, sf = NA), "'sf'")
  # augment() joins the predictions to the sf new data, which stays sf.
  skip_if_not_installed("generics")
  augmented <- generics::augment(fit, newdata = nd_sf, se_fit = TRUE)
  expect_s3_class(augmented, "sf")
  expect_equal(augmented$.fitted, unname(predict(fit, nd_sf, sf = FALSE)))
  expect_equal(augmented$.se.fit, out$se.fit)
  fit_df <- map_fit(s)
  expect_error(predict(fit_df, nd, sf = TRUE), "must then be an sf object")
  expect_type(predict(fit_df, nd), "double")
})

test_that("spatsa_grid() predicts every cell as predict() does at the sites' mean covariates", {
  s <- map_fixture()
  fit <- map_fit(s)
  g <- spatsa_grid(fit, cells = 12, covariates = c(x1 = 0.5))
  expect_s3_class(g, "spatsa_prediction")
  # 12 cells along the longer side, as many along the other (square region).
  expect_identical(attr(g, "cells"), c(12L, 12L))
  expect_equal(range(g$easting), range(s$easting))
  expect_equal(range(g$northing), range(s$northing))
  nd <- data.frame(easting = g$easting, northing = g$northing, x1 = 0.5)
  p <- predict(fit, nd, type = "signal", se.fit = TRUE)
  expect_equal(g$fit, unname(p$fit), tolerance = 1e-10)
  expect_equal(g$se.fit, unname(p$se.fit), tolerance = 1e-10)
  expect_equal(g$upr - g$fit, qnorm(0.975) * g$se.fit)
  at_mean <- spatsa_grid(fit, cells = c(5, 3), type = "trend")
  expect_identical(nrow(at_mean), 15L)
  expect_equal(at_mean$fit, rep(unname(coef(fit)[1] + coef(fit)[2] * mean(s$x1)), 15),
               tolerance = 1e-10)
  expect_error(spatsa_grid(fit, covariates = c(x2 = 1)), "x1")
  expect_error(spatsa_grid(fit, cells = 1), "cells")
})

test_that("plot() draws a prediction grid and sf predictions as maps", {
  s <- map_fixture()
  fit <- map_fit(s)
  g <- spatsa_grid(fit, cells = 10)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(g, sites = fit), g)
  expect_identical(plot(g, which = "se.fit", sites = s[c("easting", "northing")]), g)
  # Labels and titles given replace the defaults.
  expect_identical(plot(g, xlab = "east (m)", ylab = "north (m)", main = c("a", "b")), g)
  expect_error(plot(g, sites = "x"), "'sites'")
  skip_if_not_installed("sf")
  nd_sf <- sf::st_as_sf(s[1:20, ], coords = c("easting", "northing"), crs = 32632)
  fit_sf <- map_fit(s, sf::st_as_sf(s, coords = c("easting", "northing"), crs = 32632))
  out <- predict(fit_sf, nd_sf, type = "signal", se.fit = TRUE)
  expect_identical(plot(out), out)
  expect_error(plot(predict(fit_sf, nd_sf, nsim = 2, seed = 1)), "nothing to draw")
})
