# A fit with the default tuning on a simulated field lands near the truth,
# and the methods report it.

test_that("the default fit of a simulated field lands near the truth", {
  # 1000 sites on a 100 km square, coordinates in metres, a response in the
  # hundreds: in model units phi = 10, sigma2 = 1, tau2 = 0.25,
  # beta = (1, 0.5), mapped to these units below.
  sites <- simulate_sites(1000, phi = 10, sigma2 = 1, tau2 = 0.25,
                          beta = c(1, 0.5), seed = 101L)
  sites <- transform(sites, easting = 1000 * easting,
                     northing = 1000 * northing, y = 200 + 20 * y)
  truth <- c("(Intercept)" = 220, x1 = 10, phi = 1e4, sigma2 = 400, tau2 = 100)

  fit <- spatsa_fit(y ~ x1, data = sites, coords = c("easting", "northing"))
  est <- coef(fit, covariance = TRUE)
  expect_named(est, names(truth))

  # Tolerances: four standard deviations of the estimates over 12
  # replicate fits of this design, each on a new field with a new seed of
  # the estimation (measured sd: intercept 3.0, slope 0.5; on the log scale
  # phi 0.22, sigma2 0.14, tau2 0.14).  On this one field the estimation's
  # own spread over 12 clock seeds is far smaller (intercept 0.08, slope
  # 0.26, log phi 0.007, log sigma2 0.011, log tau2 0.016), so the outcome
  # does not hinge on the clock.  Estimates left in standardised units, or
  # mapped back with the wrong power of a scale, miss by far more.
  expect_lt(abs(est[["(Intercept)"]] - 220), 12)
  expect_lt(abs(est[["x1"]] - 10), 2)
  expect_lt(abs(log(est[["phi"]] / 1e4)), 0.88)
  expect_lt(abs(log(est[["sigma2"]] / 400)), 0.56)
  expect_lt(abs(log(est[["tau2"]] / 100)), 0.56)

  # The engine's run before the polish is 250 iterations; 5000 without it.
  expect_identical(c(fit$m, fit$t0, fit$niter), c(100L, 100L, 250L))
  expect_true(fit$standardize)
})

test_that("the methods give the trend, its residuals and the summary", {
  sites <- simulate_sites(120, phi = 6, sigma2 = 1, tau2 = 0.3,
                          beta = c(2, -1, 0.5), seed = 5L)
  fit <- spatsa_fit(y ~ x1 + x2, sites, c("easting", "northing"), m = 60,
                    t0 = 50, niter = 200, method = "design")
  expect_s3_class(fit, "spatsa_fit")
  beta <- coef(fit)
  expect_named(beta, c("(Intercept)", "x1", "x2"))
  expect_named(coef(fit, covariance = TRUE),
               c("(Intercept)", "x1", "x2", "phi", "sigma2", "tau2"))
  trend <- drop(cbind(1, sites$x1, sites$x2) %*% beta)
  expect_equal(unname(fitted(fit)), trend)
  expect_equal(unname(fitted(fit) + residuals(fit)), sites$y)
  expect_identical(nobs(fit), 120L)

  s <- summary(fit)
  expect_s3_class(s, "summary.spatsa_fit")
  expect_identical(s$coefficients[, "Estimate"], beta)
  expect_identical(coef(s), s$coefficients)
  expect_identical(unname(s$covariance), c(fit$phi, fit$sigma2, fit$tau2))
  expect_identical(c(s$n, s$m, s$niter), c(120L, 60L, 200L))
  expect_true(is.numeric(s$elapsed) && s$elapsed >= 0)
  expect_identical(s$call, fit$call)
  printed <- capture.output(print(s))
  expect_true(any(grepl("x2", printed)))
  expect_true(any(grepl("range phi +partial sill sigma2 +nugget tau2", printed)))
  expect_true(any(grepl("120 sites; subsample m = 60, niter = 200, t0 = 50",
                        printed, fixed = TRUE)))
  expect_true(any(grepl("range phi", capture.output(print(fit)))))

  # The matrix form gives a fit of the same shape, named after X's columns.
  X <- as.matrix(sites[c("x1", "x2")])
  fit2 <- spatsa_fit(coords = sites[c("easting", "northing")], y = sites$y,
                     X = X, m = 60, t0 = 50, niter = 200)
  expect_named(coef(fit2), c("(Intercept)", "x1", "x2"))
  fit3 <- spatsa_fit(coords = sites[c("easting", "northing")], y = sites$y,
                     X = unname(X), m = 60, t0 = 50, niter = 200)
  expect_named(coef(fit3), c("(Intercept)", "X1", "X2"))
  # '.' stands for every column but the response and the coordinates.
  fit4 <- spatsa_fit(y ~ ., sites, c("easting", "northing"), m = 60,
                     t0 = 50, niter = 200)
  expect_named(coef(fit4), c("(Intercept)", "x1", "x2"))
})
