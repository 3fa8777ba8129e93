# simulate() at the observed sites and predict(nsim =) at new sites: the
# draws' moments in the data's units against the fitted model and against
# kriging, seeds and shapes, rows left out, and the errors.

sim_fixture <- function(n = 60) {
  s <- simulate_sites(n, phi = 20, sigma2 = 1, tau2 = 0.25, beta = c(1, 0.5),
                      side = 100, seed = 41L)
  s$easting <- 50 * s$easting + 1e6
  s$y <- 10 + 3 * s$y
  s
}

sim_fit <- function(s)
  spatsa_fit(y ~ x1, data = s, coords = c("easting", "northing"),
             t0 = 50, niter = 300, seed = 5, method = "design", progress = FALSE)

model_covariance <- function(s, est, nugget = TRUE) {
  d <- as.matrix(dist(cbind(s$easting, s$northing)))
  est[["sigma2"]] * exp(-d / est[["phi"]]) + if (nugget) diag(est[["tau2"]], nrow(s)) else 0
}

test_that("simulate() draws the fitted model at the observed sites, exactly or sequentially", {
  s <- sim_fixture(30)
  fit <- sim_fit(s)
  est <- coef(fit, covariance = TRUE)
  trend <- est[[1]] + est[[2]] * s$x1
  nsim <- 6000L
  for (case in list(list(type = "response", neighbours = NULL, nugget = TRUE),
                    list(type = "signal", neighbours = NULL, nugget = FALSE),
                    list(type = "response", neighbours = 29, nugget = TRUE))) {
    d <- as.matrix(simulate(fit, nsim, seed = 3, type = case$type,
                            neighbours = case$neighbours))
    C <- model_covariance(s, est, case$nugget)
    # Standard errors of a mean and of a covariance are about sqrt(C / nsim)
    # and sqrt(2) C / sqrt(nsim); five of them.
    expect_lt(max(abs(rowMeans(d) - trend) / sqrt(diag(C) / nsim)), 5)
    expect_lt(max(abs(cov(t(d)) - C)) / max(C), 5 * sqrt(2 / nsim))
  }
})

test_that("simulate() keeps the seed, returns simulate.lm's shape and refuses what it does not use", {
  fit <- sim_fit(sim_fixture())
  a <- simulate(fit, 3, seed = 11)
  expect_s3_class(a, "data.frame")
  expect_identical(dim(a), c(60L, 3L))
  expect_identical(names(a), c("sim_1", "sim_2", "sim_3"))
  expect_identical(attr(a, "seed"), 11L)
  expect_identical(simulate(fit, 3, seed = 11), a)
  # Fewer draws are the first of more, on any number of threads.
  expect_identical(simulate(fit, 2, seed = 11, cores = 3)[, 1:2], a[, 1:2])
  expect_false(identical(simulate(fit, 3, seed = 12), a))
  set.seed(8); b <- simulate(fit, 2)
  set.seed(8); expect_identical(simulate(fit, 2), b)
  expect_error(simulate(fit, 2, block = TRUE), "unused: block")
  expect_error(simulate(fit, 0), "nsim")
  expect_error(simulate(fit, 2, type = "trend"), "should be one of")
})

test_that("predict(nsim =) draws at new sites given the data, around kriging's prediction", {
  s <- sim_fixture(80)
  fit <- sim_fit(s)
  nd <- data.frame(easting = c(1e6 + 1000, 1e6 + 2500, NA),
                   northing = c(40, 60, 10), x1 = c(0.2, -1, 0))
  nsim <- 6000L
  for (type in c("signal", "response")) {
    draws <- predict(fit, nd, nsim = nsim, seed = 2, type = type, neighbours = Inf)
    kriged <- predict(fit, nd, type = type, se.fit = TRUE, neighbours = Inf)
    expect_identical(dim(draws), c(3L, nsim))
    expect_true(all(is.na(draws[3, ])))
    expect_identical(attr(draws, "seed"), 2L)
    ok <- 1:2
    expect_lt(max(abs(rowMeans(draws[ok, ]) - kriged$fit[ok]) /
                    (kriged$se.fit[ok] / sqrt(nsim))), 5)
    expect_lt(max(abs(apply(draws[ok, ], 1, sd) / kriged$se.fit[ok] - 1)),
              5 / sqrt(2 * nsim))
  }
  expect_identical(predict(fit, nd, nsim = 4, seed = 2, cores = 4),
                   predict(fit, nd, nsim = 4, seed = 2))
  errors <- list(
    list(quote(predict(fit, nd, nsim = 2, type = "trend")), "signal or response"),
    list(quote(predict(fit, nd, nsim = 2, se.fit = TRUE)), "se.fit"),
    list(quote(predict(fit, nd, seed = 3)), "nsim > 0"),
    list(quote(predict(fit, nd, nsim = -1)), "nsim"))
  for (case in errors) expect_error(eval(case[[1]]), case[[2]])
})

test_that("a fit with weights draws at new sites given data of unequal nuggets", {
  s <- sim_fixture(80)
  w <- rep(c(0.25, 1, 4, 2), 20)
  fit <- spatsa_fit(y ~ x1, data = s, coords = c("easting", "northing"), weights = w,
                    seed = 5, progress = FALSE, niter = 1000)
  nd <- data.frame(easting = c(1e6 + 1000, 1e6 + 2500), northing = c(40, 60),
                   x1 = c(0.2, -1))
  nsim <- 6000L
  draws <- predict(fit, nd, nsim = nsim, seed = 4, type = "signal", neighbours = Inf)
  kriged <- predict(fit, nd, type = "signal", se.fit = TRUE, neighbours = Inf)
  expect_lt(max(abs(rowMeans(draws) - kriged$fit) / (kriged$se.fit / sqrt(nsim))), 5)
  expect_lt(max(abs(apply(draws, 1, sd) / kriged$se.fit - 1)), 5 / sqrt(2 * nsim))
  # At the observed sites one nugget serves every draw: only the signal.
  expect_error(simulate(fit, 2, seed = 1), "weights on its nuggets")
  expect_identical(dim(simulate(fit, 2, seed = 1, type = "signal")), c(80L, 2L))
})
