# Standardisation: the scaled sites, the exact map of the estimates back
# to the data's units, and fits that do not depend on the units.

scaling_fixture <- function() {
  sites <- simulate_sites(150, phi = 8, sigma2 = 1, tau2 = 0.25,
                          beta = c(1, 0.5, -0.3), seed = 11L)
  # Units far from the fit's: metres with a false origin, a response in
  # the hundreds, covariates of very different spread.
  xy <- cbind(5e5 + 1000 * sites$easting, 4e6 + 600 * sites$northing)
  X <- cbind(elevation = 300 + 40 * sites$x1, rain = 0.02 * sites$x2)
  y <- 200 + 20 * sites$y + 0.3 * X[, "elevation"]
  list(xy = xy, y = y, X = X)
}

test_that("the scaled sites have the scale the fit starts from", {
  f <- scaling_fixture()
  scaling <- spatsa:::site_scaling(f$xy, f$y, f$X)
  s <- spatsa:::scale_sites(scaling, f$xy, f$y, f$X)
  sides <- apply(s$xy, 2L, function(v) diff(range(v)))
  expect_equal(max(sides), 100)
  expect_equal(apply(s$xy, 2L, min), c(0, 0))
  expect_equal(unname(colMeans(s$X)), c(0, 0))
  expect_equal(unname(apply(s$X, 2L, sd)), c(1, 1))
  # The response: mean 0, and its least-squares residuals on the
  # covariates have standard deviation 1 (n - p degrees of freedom).
  expect_equal(mean(s$y), 0)
  res <- lm.fit(cbind(1, s$X), s$y)$residuals
  expect_equal(sqrt(sum(res^2) / (150 - 3)), 1)
  # Distances shrink by one factor, the coordinate scale.
  d_scaled <- dist(s$xy)
  expect_equal(as.vector(dist(f$xy)) / as.vector(d_scaled),
               rep(scaling$coord_scale, length(d_scaled)))
})

test_that("estimates map back to the model of the original data exactly", {
  f <- scaling_fixture()
  scaling <- spatsa:::site_scaling(f$xy, f$y, f$X)
  s <- spatsa:::scale_sites(scaling, f$xy, f$y, f$X)
  est <- list(coefficients = c(0.4, -1.3, 0.7), phi = 12.5, sigma2 = 0.8,
              tau2 = 0.15)
  back <- spatsa:::unscale_estimates(scaling, est)

  # Trend: the original trend at every site is the scaled trend mapped back.
  trend_scaled <- drop(cbind(1, s$X) %*% est$coefficients)
  trend <- drop(cbind(1, f$X) %*% back$coefficients)
  expect_equal(trend, scaling$y_center + scaling$y_scale * trend_scaled)
  # Covariance: the original covariance matrix is the scaled one times the
  # square of the response scale.
  covariance <- function(xy, e)
    e$sigma2 * exp(-as.matrix(dist(xy)) / e$phi) + diag(e$tau2, nrow(xy))
  expect_equal(covariance(f$xy[1:30, ], back),
               scaling$y_scale^2 * covariance(s$xy[1:30, ], est))

  # Round trips in both directions.
  expect_equal(spatsa:::scale_estimates(scaling, back), est)
  there <- spatsa:::scale_estimates(scaling, back)
  expect_equal(spatsa:::unscale_estimates(scaling, there), back)
  # No covariates: the intercept alone.
  scaling1 <- spatsa:::site_scaling(f$xy, f$y, f$X[, 0])
  est1 <- list(coefficients = 0.4, phi = 3, sigma2 = 1, tau2 = 0.5)
  back1 <- spatsa:::unscale_estimates(scaling1, est1)
  expect_equal(back1$coefficients, mean(f$y) + sd(f$y) * 0.4)
  expect_equal(spatsa:::scale_estimates(scaling1, back1), est1)
})

test_that("the fit in the data's units is the fit in scaled units mapped back", {
  f <- scaling_fixture()
  scaling <- spatsa:::site_scaling(f$xy, f$y, f$X)
  s <- spatsa:::scale_sites(scaling, f$xy, f$y, f$X)
  # Both fits hand the entry the same site table; within one two-second
  # window they also share its seed, so they must agree to rounding.
  pair <- same_seed_pair(
    function() spatsa_fit(coords = f$xy, y = f$y, X = f$X, m = 60, t0 = 50,
                          niter = 400, polish = FALSE),
    function() spatsa_fit(coords = s$xy, y = s$y, X = s$X, m = 60, t0 = 50,
                          niter = 400, standardize = FALSE, polish = FALSE))
  original <- pair[[1]]
  scaled <- pair[[2]]
  expect_identical(original$scaled, scaled$scaled)
  mapped <- spatsa:::unscale_estimates(scaling, scaled$scaled)
  expect_equal(unname(coef(original)), mapped$coefficients, tolerance = 1e-12)
  expect_equal(c(original$phi, original$sigma2, original$tau2),
               c(mapped$phi, mapped$sigma2, mapped$tau2), tolerance = 1e-12)
})

test_that("the polish of the fit in the data's units is the polish in scaled units mapped back", {
  f <- scaling_fixture()
  scaling <- spatsa:::site_scaling(f$xy, f$y, f$X)
  s <- spatsa:::scale_sites(scaling, f$xy, f$y, f$X)
  original <- spatsa_fit(coords = f$xy, y = f$y, X = f$X, niter = 1000, seed = 3,
                         progress = FALSE)
  scaled <- spatsa_fit(coords = s$xy, y = s$y, X = s$X, niter = 1000, seed = 3,
                       standardize = FALSE, progress = FALSE)
  est <- coef(scaled, covariance = TRUE)
  mapped <- spatsa:::unscale_estimates(scaling, list(coefficients = est[1:3],
                                                     phi = est[["phi"]],
                                                     sigma2 = est[["sigma2"]],
                                                     tau2 = est[["tau2"]]))
  expect_equal(unname(coef(original)), mapped$coefficients, tolerance = 1e-6)
  expect_equal(unname(coef(original, covariance = TRUE)[4:6]),
               c(mapped$phi, mapped$sigma2, mapped$tau2), tolerance = 1e-6)
  # The log-likelihood of the response in its own units.
  expect_equal(as.numeric(logLik(original)),
               as.numeric(logLik(scaled)) - length(f$y) * log(scaling$y_scale),
               tolerance = 1e-8)
})

test_that("data in other units give the same fit on the matching scale", {
  sites <- simulate_sites(200, phi = 8, sigma2 = 1, tau2 = 0.25,
                          beta = c(1, 0.5), seed = 12L)
  big <- transform(sites, y = 1000 * y, easting = 1e4 * easting,
                   northing = 1e4 * northing)
  kilo <- transform(sites, y = y / 1000, easting = easting / 1000,
                    northing = northing / 1000)
  fit <- function(data) function()
    spatsa_fit(y ~ x1, data, c("easting", "northing"), m = 60, t0 = 50,
               niter = 400)
  for (case in list(list(data = big, coord = 1e4, resp = 1000),
                    list(data = kilo, coord = 1e-3, resp = 1e-3))) {
    pair <- same_seed_pair(fit(sites), fit(case$data))
    a <- pair[[1]]
    b <- pair[[2]]
    expect_equal(coef(b), case$resp * coef(a), tolerance = 1e-6)
    expect_equal(b$phi, case$coord * a$phi, tolerance = 1e-6)
    expect_equal(c(b$sigma2, b$tau2), case$resp^2 * c(a$sigma2, a$tau2),
                 tolerance = 1e-6)
    expect_equal(fitted(b), case$resp * fitted(a), tolerance = 1e-6)
  }
})

test_that("the covariates' centres and spreads are colMeans and spread() to the bit", {
  set.seed(5)
  n <- 1001
  X <- cbind(a = rnorm(n), offset = 1e6 + runif(n), tiny = 1e-200 * rnorm(n),
             huge = 1e200 * rnorm(n), constant = rep(3.25, n),
             counts = rpois(n, 4) + 0)
  moments <- .Call("spatsa_column_moments", X, PACKAGE = "spatsa")
  expect_identical(moments[1L, ], unname(colMeans(X)))
  expect_identical(moments[2L, ], unname(apply(X, 2L, spatsa:::spread)))
})

test_that("the trend's factor is that of the whole design, block by block", {
  set.seed(6)
  n <- 1000
  X <- cbind(a = rnorm(n), b = 5 + runif(n), c = rep(0:1, n / 2))
  y <- 1 + X %*% c(2, -1, 0.5) + rnorm(n)
  f <- spatsa:::trend_factor(X, drop(y))
  # M'M is the cross-product of the standardised design beside y / y_size.
  A <- cbind(1, scale(X, f$center, f$scale), drop(y) / f$y_size)
  expect_equal(crossprod(f$M), unname(crossprod(A)), tolerance = 1e-12)
  expect_identical(spatsa:::trend_rank(f), 4L)
  # Blocks of any size, including blocks shorter than the design is wide,
  # give the same factor up to rounding.
  whole <- .Call("spatsa_trend_factor", X, drop(y), f$center, f$scale, f$y_size, 2000L,
                 PACKAGE = "spatsa")
  for (rows in c(1L, 3L, 7L, 128L)) {
    blocks <- .Call("spatsa_trend_factor", X, drop(y), f$center, f$scale, f$y_size, rows,
                    PACKAGE = "spatsa")
    expect_equal(crossprod(blocks), crossprod(whole), tolerance = 1e-12, info = rows)
  }
  # The residual scale is that of lm() on the standardised covariates.
  scaling <- spatsa:::site_scaling(cbind(runif(n), runif(n)), drop(y), X, f)
  expect_equal(scaling$y_scale, summary(lm(drop(y) ~ X))$sigma, tolerance = 1e-12)
  # A collinear design has a lower rank.
  collinear <- spatsa:::trend_factor(cbind(X, d = X[, "a"] + X[, "b"]), drop(y))
  expect_identical(spatsa:::trend_rank(collinear), 4L)
})
