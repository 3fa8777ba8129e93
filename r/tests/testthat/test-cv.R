# spatsa_cv(): leave-one-out and leave-fold-out kriging with the fit's
# parameters against a dense solve in the data's units, refits per fold
# against kriging with the refitted parameters, the folds and seeds, the
# scores, and the errors.

cv_fixture <- function(n = 150) {
  s <- simulate_sites(n, phi = 15, sigma2 = 1.2, tau2 = 0.3,
                      beta = c(1, 0.6), side = 100, seed = 31L)
  # Units far from the fit's own scale, so that a slip in mapping back shows.
  s$easting <- 100 * s$easting + 3e5
  s$northing <- 100 * s$northing + 5e6
  s$y <- 20 + 4 * s$y
  s
}

cv_fit <- function(s)
  spatsa_fit(y ~ x1, data = s, coords = c("easting", "northing"),
             t0 = 50, niter = 300, seed = 3, method = "design", progress = FALSE)

# Site i of fold label[i] kriged from every site of the other folds with
# the parameters est, by solve() on their covariance, in the data's units.
dense_left_out <- function(s, est, label) {
  xy <- cbind(s$easting, s$northing)
  beta <- est[1:2]
  out <- matrix(NA_real_, nrow(s), 2L)
  for (i in seq_len(nrow(s))) {
    N <- which(label != label[i])
    C <- est[["sigma2"]] * exp(-as.matrix(dist(xy[N, ])) / est[["phi"]]) +
      diag(est[["tau2"]], length(N))
    c0 <- est[["sigma2"]] * exp(-sqrt(colSums((t(xy[N, ]) - xy[i, ])^2)) / est[["phi"]])
    r <- s$y[N] - beta[1] - beta[2] * s$x1[N]
    out[i, ] <- c(beta[1] + beta[2] * s$x1[i] + sum(c0 * solve(C, r)),
                  est[["sigma2"]] + est[["tau2"]] - sum(c0 * solve(C, c0)))
  }
  out
}

test_that("with fixed parameters every site is kriged from the sites outside its fold", {
  s <- cv_fixture()
  fit <- cv_fit(s)
  est <- coef(fit, covariance = TRUE)
  blocks <- ifelse(s$easting < median(s$easting), "west", "east")
  cases <- list(list(folds = "loo", label = seq_len(nrow(s))),
                list(folds = blocks, label = blocks))
  for (case in cases) {
    cv <- spatsa_cv(fit, folds = case$folds, neighbours = Inf)
    want <- dense_left_out(s, est, case$label)
    expect_equal(cv$predictions$observed, s$y, tolerance = 1e-12)
    expect_equal(cv$predictions$fit, want[, 1], tolerance = 1e-8)
    expect_equal(cv$predictions$se.fit, sqrt(want[, 2]), tolerance = 1e-8)
  }
  # Ten folds dealt at random, from 20 neighbours: the labels are recorded,
  # balanced, and local kriging is close to the dense solve.
  cv <- spatsa_cv(fit, folds = 10, neighbours = 20, seed = 4)
  expect_equal(as.vector(table(cv$predictions$fold)), rep(15L, 10))
  want <- dense_left_out(s, est, cv$predictions$fold)
  expect_lt(max(abs(cv$predictions$fit - want[, 1])), 0.05 * sd(s$y))
})

test_that("refitting in every fold predicts with each fold's own parameters, reproducibly", {
  s <- cv_fixture(120)
  fit <- cv_fit(s)
  cv <- spatsa_cv(fit, folds = 4, refit = TRUE, neighbours = Inf, seed = 9,
                  progress = FALSE)
  expect_identical(dim(cv$parameters), c(4L, 5L))
  expect_identical(colnames(cv$parameters), names(coef(fit, covariance = TRUE)))
  # The folds' parameters differ from each other and from the full fit's.
  expect_gt(sd(cv$parameters[, "phi"]), 0)
  for (f in 1:4) {
    held <- cv$predictions$fold == f
    want <- dense_left_out(s, cv$parameters[f, ], cv$predictions$fold)
    expect_equal(cv$predictions$fit[held], want[held, 1], tolerance = 1e-6)
    expect_equal(cv$predictions$se.fit[held], sqrt(want[held, 2]), tolerance = 1e-6)
  }
  again <- spatsa_cv(fit, folds = 4, refit = TRUE, neighbours = Inf, seed = 9,
                     progress = FALSE)
  expect_identical(again$predictions, cv$predictions)
  # Folds refitted side by side in forked workers give the same results
  # (two at a time: R CMD check --as-cran allows no more processes).
  if (.Platform$OS.type == "unix") {
    parallel_folds <- spatsa_cv(fit, folds = 4, refit = TRUE, neighbours = Inf,
                                seed = 9, cores = 2, progress = FALSE)
    expect_identical(parallel_folds$predictions, cv$predictions)
    expect_identical(parallel_folds$parameters, cv$parameters)
  }
  other <- spatsa_cv(fit, folds = 4, refit = TRUE, seed = 10, progress = FALSE)
  expect_false(identical(other$predictions$fold, cv$predictions$fold))
})

test_that("an offset of the formula is in the observed and predicted values, not in the residuals", {
  s <- cv_fixture(80)
  s$known <- 5 * sin(s$easting / 700)
  plain <- cv_fit(s)
  shifted <- s
  shifted$y <- s$y + s$known
  with_offset <- spatsa_fit(y ~ x1 + offset(known), data = shifted,
                            coords = c("easting", "northing"), t0 = 50, niter = 300,
                            seed = 3, method = "design", progress = FALSE)
  a <- spatsa_cv(plain, folds = "loo")$predictions
  b <- spatsa_cv(with_offset, folds = "loo")$predictions
  expect_equal(b$observed, shifted$y, tolerance = 1e-12)
  expect_equal(b$fit - s$known, a$fit, tolerance = 1e-8)
  expect_equal(b$se.fit, a$se.fit, tolerance = 1e-8)
})

test_that("a fit with weights on its nuggets leaves each site out with its own nugget", {
  s <- cv_fixture(90)
  w <- rep(c(0.5, 1, 4), 30)
  fit <- spatsa_fit(y ~ x1, data = s, coords = c("easting", "northing"), weights = w,
                    seed = 3, progress = FALSE, niter = 1000)
  expect_identical(fit$estimator, "polish")
  est <- coef(fit, covariance = TRUE)
  # Leave-one-out by the inverse of C with sigma2 + tau2 / w_i on its
  # diagonal: residual (Q r)_i / Q_ii, variance 1 / Q_ii.
  xy <- cbind(s$easting, s$northing)
  C <- est[["sigma2"]] * exp(-as.matrix(dist(xy)) / est[["phi"]]) +
    diag(est[["tau2"]] / w)
  Q <- solve(C)
  r <- s$y - est[[1]] - est[[2]] * s$x1
  cv <- spatsa_cv(fit, folds = "loo", neighbours = Inf)
  expect_equal(s$y - cv$predictions$fit, unname(drop(Q %*% r) / diag(Q)), tolerance = 1e-7)
  expect_equal(cv$predictions$se.fit, unname(sqrt(1 / diag(Q))), tolerance = 1e-7)
})

test_that("a polished fit's folds are refitted and polished as the hand-written loop does", {
  s <- cv_fixture(120)
  fit <- spatsa_fit(y ~ x1, data = s, coords = c("easting", "northing"), seed = 3,
                    progress = FALSE, se = FALSE)
  expect_identical(fit$estimator, "polish")
  cv <- spatsa_cv(fit, folds = 3, refit = TRUE, seed = 5, progress = FALSE)
  label <- cv$predictions$fold
  seeds <- local({
    set.seed(5)
    sample(rep_len(1:3, nrow(s)))
    sample.int(.Machine$integer.max, 3)
  })
  for (f in 1:3) {
    held <- label == f
    by_hand <- spatsa_fit(y ~ x1, data = s[!held, ], coords = c("easting", "northing"),
                          seed = seeds[f], progress = FALSE, se = FALSE)
    expect_equal(cv$parameters[f, ], coef(by_hand, covariance = TRUE), tolerance = 1e-6)
    expect_equal(cv$predictions$fit[held], unname(predict(by_hand, s[held, ])),
                 tolerance = 1e-6)
  }
})

test_that("the seed fixes the folds and leaves R's generator alone; without one set.seed() does", {
  s <- cv_fixture(60)
  fit <- cv_fit(s)
  set.seed(1)
  before <- .Random.seed
  a <- spatsa_cv(fit, folds = 5, seed = 77)
  expect_identical(.Random.seed, before)
  expect_identical(spatsa_cv(fit, folds = 5, seed = 77)$predictions, a$predictions)
  set.seed(2); b <- spatsa_cv(fit, folds = 5)
  set.seed(2); c <- spatsa_cv(fit, folds = 5)
  expect_identical(b$predictions, c$predictions)
  expect_identical(b$seed, c$seed)
})

test_that("the scores are those of the Gaussian predictive distributions", {
  p <- data.frame(fold = 1:4, observed = c(0, 1, -2, 0.5), fit = c(0, 0, 0, 1),
                  se.fit = c(1, 1, 1, 2))
  p$lwr <- p$fit - 1.96 * p$se.fit
  p$upr <- p$fit + 1.96 * p$se.fit
  s <- spatsa:::cv_statistics(p)
  e <- p$observed - p$fit
  expect_equal(s[["rmspe"]], sqrt(mean(e^2)))
  expect_equal(s[["coverage"]], 0.75)
  expect_equal(s[["msse"]], mean((e / p$se.fit)^2))
  # CRPS against its definition: the integral of (F(t) - 1{t >= y})^2.
  crps <- function(mu, sd, y)
    integrate(function(t) (pnorm(t, mu, sd) - (t >= y))^2, -Inf, y)$value +
      integrate(function(t) (pnorm(t, mu, sd) - 1)^2, y, Inf)$value
  want <- mean(mapply(crps, p$fit, p$se.fit, p$observed))
  expect_equal(s[["crps"]], want, tolerance = 1e-6)
  # On a field, the fixed-parameter intervals cover about as promised.
  cv <- spatsa_cv(cv_fit(cv_fixture()), folds = "loo")
  expect_gt(cv$statistics[["coverage"]], 0.85)
  expect_output(print(cv), "leave-one-out cross-validation of 150 sites")
})

test_that("bad folds and arguments are refused with clear errors", {
  fit <- cv_fit(cv_fixture(40))
  cases <- list(
    list(quote(spatsa_cv(fit, folds = 1)), "at least 2"),
    list(quote(spatsa_cv(fit, folds = 41)), "n = 40"),
    list(quote(spatsa_cv(fit, folds = rep(1, 40))), "same fold"),
    list(quote(spatsa_cv(fit, folds = 1:39)), "fold labels"),
    list(quote(spatsa_cv(fit, folds = c(NA, 2:40))), "without NA"),
    list(quote(spatsa_cv(fit, level = 2)), "level"),
    list(quote(spatsa_cv(fit, refit = NA)), "refit"),
    list(quote(spatsa_cv(fit, neighbours = 0)), "neighbours"),
    list(quote(spatsa_cv(list())), "spatsa_fit"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})
