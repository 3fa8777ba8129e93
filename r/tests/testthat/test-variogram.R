# The empirical semivariogram of the trend residuals and its plot.

variogram_fixture <- function() {
  sites <- simulate_sites(40, phi = 8, sigma2 = 1, tau2 = 0.25, beta = c(1, 0.5),
                          side = 30, seed = 51L)
  spatsa_fit(y ~ x1, sites, c("easting", "northing"), m = 40, t0 = 50,
             niter = 100, seed = 2, method = "design")
}

test_that("the variogram of a small fit is the direct computation over all pairs", {
  fit <- variogram_fixture()
  v <- spatsa_variogram(fit, bins = 6, cutoff = 20)
  # Direct: every pair once, half the squared difference of the residuals.
  d <- as.matrix(dist(spatsa:::sites_coords(fit)))
  r <- unname(residuals(fit))
  g <- 0.5 * outer(r, r, "-")^2
  lower <- lower.tri(d)
  d <- d[lower]
  g <- g[lower]
  breaks <- seq(0, 20, length.out = 7)
  bin <- cut(d, breaks, include.lowest = TRUE)
  expect_equal(v$pairs, as.vector(table(bin)))
  expect_equal(v$gamma, as.vector(tapply(g, bin, mean)))
  expect_equal(v$distance, as.vector(tapply(d, bin, mean)))
  expect_equal(v$lower, breaks[-7])
  expect_equal(v$upper, breaks[-1])
  expect_false(attr(v, "sampled"))
  expect_identical(attr(v, "pairs_total"), 780)
  expect_identical(attr(v, "pairs_used"), 780L)
  expect_equal(attr(v, "model"), c(phi = fit$phi, sigma2 = fit$sigma2, tau2 = fit$tau2))
  # The default cutoff: half the diagonal of the bounding box.
  sides <- apply(spatsa:::sites_coords(fit), 2, function(v) diff(range(v)))
  expect_equal(attr(spatsa_variogram(fit), "cutoff"), sqrt(sum(sides^2)) / 2)
  # An empty bin has no semivariance.
  far <- spatsa_variogram(fit, bins = 200, cutoff = 30)
  expect_true(all(is.na(far$gamma[far$pairs == 0])))
  expect_true(any(far$pairs == 0))
})

test_that("with many sites the pairs are sampled, said so, and agree with all pairs", {
  sites <- simulate_sites(400, phi = 10, sigma2 = 1, tau2 = 0.25,
                          beta = c(1, 0.5), seed = 52L)
  fit <- spatsa_fit(y ~ x1, sites, c("easting", "northing"), m = 60, t0 = 50,
                    niter = 100, seed = 3, method = "design")
  full <- spatsa_variogram(fit, bins = 8, cutoff = 50)
  set.seed(1)
  sampled <- spatsa_variogram(fit, bins = 8, cutoff = 50, max_pairs = 20000)
  expect_true(attr(sampled, "sampled"))
  expect_identical(attr(sampled, "pairs_used"), 20000L)
  expect_identical(attr(sampled, "pairs_total"), 400 * 399 / 2)
  expect_lte(sum(sampled$pairs), 20000L)
  expect_match(capture.output(print(sampled))[2L],
               "from 20,000 site pairs drawn at random .* from the 79,800 of 400 sites")
  expect_match(capture.output(print(full))[2L], "from all 79,800 pairs of 400 sites")
  # Each pair of distinct sites equally likely: the sampled semivariances
  # are those of all pairs up to sampling noise (bins of over 1000 pairs;
  # the semivariances vary between bins by far more).
  expect_equal(sampled$gamma, full$gamma, tolerance = 0.12)
  expect_equal(sampled$pairs / sum(sampled$pairs), full$pairs / sum(full$pairs),
               tolerance = 0.1)
  # The same state of R's generator draws the same pairs.
  set.seed(1)
  expect_identical(spatsa_variogram(fit, bins = 8, cutoff = 50, max_pairs = 20000),
                   sampled)
})

test_that("bad arguments are refused and plot(fit) draws the trace or the variogram", {
  fit <- variogram_fixture()
  expect_error(spatsa_variogram(list()), "'fit' must be a fit made by spatsa_fit")
  expect_error(spatsa_variogram(fit, bins = 0), "'bins' must be at least 1")
  expect_error(spatsa_variogram(fit, cutoff = -1), "'cutoff' must be a single positive")
  expect_error(spatsa_variogram(fit, max_pairs = 0.5), "'max_pairs' must be a single whole")
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_invisible(plot(fit, which = "variogram"))
  expect_s3_class(plot(spatsa_variogram(fit), model = FALSE), "spatsa_variogram")
  expect_invisible(plot(fit))
  expect_invisible(plot(fit, parameters = c("phi", "x1")))
  expect_error(plot(fit, which = "phi"), "'which' chooses the plot.*'parameters'")
  expect_error(plot(fit, parameters = "range"), "'parameters' must name")
  expect_error(plot(fit, which = "variogram", parameters = "phi"), "'parameters' chooses panels")
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  unlink(file)
})
