# predict(): kriging against a dense solve in R, in the data's units, on
# the formula form (with a transformed covariate) and the matrix form;
# intervals, NA rows, the observed sites, overrides and the errors.

predict_fixture <- function() {
  s <- simulate_sites(120, phi = 12, sigma2 = 1.5, tau2 = 0.2,
                      beta = c(2, 0.8), side = 100, seed = 77L)
  # Units far from the fit's own scale, so that a slip in mapping back
  # shows.
  s$easting <- 1000 * s$easting + 5e5
  s$northing <- 1000 * s$northing + 4e6
  s$x1 <- exp(s$x1)  # the formula takes log(x1)
  s$y <- 50 + 10 * s$y
  s
}

# The design's single chain: quick and deterministic.  (The engine's
# fits carry the same site table; one test predicts from one.)
predict_fit <- function(s, method = "design")
  spatsa_fit(y ~ log(x1), data = s, coords = c("easting", "northing"),
             t0 = 50, niter = 300, seed = 3, method = method)

new_fixture <- function(s, count = 7L) {
  set.seed(5)
  data.frame(easting = runif(count, min(s$easting), max(s$easting)),
             northing = runif(count, min(s$northing), max(s$northing)),
             x1 = exp(rnorm(count)),
             row.names = sprintf("site%d", seq_len(count)))
}

# Simple kriging in the data's units from the sites 'use' (all by
# default), by solve() on the full covariance.
dense_kriging <- function(xy, y, X, xy0, X0, est, use = NULL) {
  p <- length(est) - 3L
  beta <- est[seq_len(p)]
  phi <- est[["phi"]]; sigma2 <- est[["sigma2"]]; tau2 <- est[["tau2"]]
  out <- matrix(NA_real_, nrow(xy0), 3L,
                dimnames = list(NULL, c("mean", "variance", "signal")))
  for (j in seq_len(nrow(xy0))) {
    d0 <- sqrt((xy[, 1] - xy0[j, 1])^2 + (xy[, 2] - xy0[j, 2])^2)
    N <- if (is.null(use)) seq_len(nrow(xy)) else order(d0)[seq_len(use)]
    C <- sigma2 * exp(-as.matrix(dist(xy[N, , drop = FALSE])) / phi) +
      diag(tau2, length(N))
    c0 <- sigma2 * exp(-d0[N] / phi)
    r <- y[N] - drop(cbind(1, X[N, , drop = FALSE]) %*% beta)
    signal <- sigma2 - sum(c0 * solve(C, c0))
    out[j, ] <- c(sum(c(1, X0[j, ]) * beta) + sum(c0 * solve(C, r)),
                  signal + tau2, signal)
  }
  out
}

test_that("exact and local predictions of the formula form agree with a dense solve in the data's units", {
  s <- predict_fixture()
  fit <- predict_fit(s)
  nd <- new_fixture(s)
  est <- coef(fit, covariance = TRUE)
  # An engine fit predicts with the estimates its coef() reports.
  engine <- suppressWarnings(predict_fit(s, method = "engine"))
  by_engine <- predict(engine, nd, neighbours = Inf)
  expect_equal(unname(by_engine),
               dense_kriging(as.matrix(s[c("easting", "northing")]), s$y,
                             cbind(log(s$x1)), as.matrix(nd[c("easting", "northing")]),
                             cbind(log(nd$x1)), coef(engine, covariance = TRUE))[, "mean"],
               tolerance = 1e-9)
  xy <- as.matrix(s[c("easting", "northing")])
  xy0 <- as.matrix(nd[c("easting", "northing")])
  for (k in list(Inf, 120, 25)) {
    want <- dense_kriging(xy, s$y, cbind(log(s$x1)), xy0, cbind(log(nd$x1)), est,
                          use = if (k < 120) k)
    got <- predict(fit, nd, se.fit = TRUE, neighbours = k)
    expect_equal(unname(got$fit), want[, "mean"], tolerance = 1e-9)
    expect_equal(unname(got$se.fit), sqrt(want[, "variance"]), tolerance = 1e-9)
    signal <- predict(fit, nd, se.fit = TRUE, type = "signal", neighbours = k)
    expect_equal(unname(signal$fit), want[, "mean"], tolerance = 1e-9)
    expect_equal(unname(signal$se.fit), sqrt(want[, "signal"]), tolerance = 1e-9)
    expect_identical(names(got$fit), rownames(nd))
  }
  expect_equal(unname(predict(fit, nd, type = "trend")),
               drop(cbind(1, log(nd$x1)) %*% coef(fit)), tolerance = 1e-12)
})

test_that("the matrix form predicts from coords and X, as the formula form does", {
  s <- predict_fixture()
  fit <- predict_fit(s)
  fit2 <- spatsa_fit(coords = as.matrix(s[c("easting", "northing")]), y = s$y,
                     X = cbind(lx = log(s$x1)), t0 = 50, niter = 300, seed = 3,
                     method = "design")
  expect_identical(unname(coef(fit2, covariance = TRUE)),
                   unname(coef(fit, covariance = TRUE)))
  nd <- new_fixture(s)
  by_formula <- predict(fit, nd, interval = "prediction")
  by_matrix <- predict(fit2, coords = as.matrix(nd[c("easting", "northing")]),
                       X = cbind(lx = log(nd$x1)), interval = "prediction")
  expect_equal(unname(by_matrix), unname(by_formula), tolerance = 1e-12)
  expect_error(predict(fit2, coords = as.matrix(nd[1:3, c("easting", "northing")]),
                       X = cbind(lx = log(nd$x1))), "rows")
  expect_error(predict(fit2, X = cbind(lx = 1)), "coords")
})

test_that("intervals hold the prediction, widen with the level and follow predict.lm's shape", {
  s <- predict_fixture()
  fit <- predict_fit(s)
  nd <- new_fixture(s)
  se <- predict(fit, nd, se.fit = TRUE)
  signal_se <- predict(fit, nd, se.fit = TRUE, type = "signal")$se.fit
  widths <- list()
  for (level in c(0.5, 0.9, 0.99)) {
    pi <- predict(fit, nd, interval = "prediction", level = level)
    ci <- predict(fit, nd, interval = "confidence", level = level)
    expect_identical(colnames(pi), c("fit", "lwr", "upr"))
    expect_identical(rownames(pi), rownames(nd))
    expect_true(all(pi[, "lwr"] < pi[, "fit"] & pi[, "fit"] < pi[, "upr"]))
    expect_true(all(ci[, "lwr"] < ci[, "fit"] & ci[, "fit"] < ci[, "upr"]))
    z <- qnorm((1 + level) / 2)
    expect_equal(unname(pi[, "upr"] - pi[, "fit"]), unname(z * se$se.fit), tolerance = 1e-12)
    expect_equal(unname(ci[, "upr"] - ci[, "fit"]), unname(z * signal_se), tolerance = 1e-12)
    widths[[length(widths) + 1L]] <- pi[, "upr"] - pi[, "lwr"]
    # The nugget makes a new observation less certain than the signal.
    expect_true(all(pi[, "upr"] - pi[, "lwr"] > ci[, "upr"] - ci[, "lwr"]))
  }
  expect_true(all(widths[[1]] < widths[[2]] & widths[[2]] < widths[[3]]))
  expect_identical(names(se), c("fit", "se.fit", "df", "residual.scale"))
  expect_equal(se$residual.scale, sqrt(fit$tau2))
})

test_that("rows with a missing value come back as NA rows, the others unchanged", {
  s <- predict_fixture()
  fit <- predict_fit(s)
  nd <- new_fixture(s)
  holes <- nd
  holes$x1[2] <- NA
  holes$easting[5] <- NA
  full <- predict(fit, nd, interval = "prediction", se.fit = TRUE)
  got <- predict(fit, holes, interval = "prediction", se.fit = TRUE)
  expect_identical(dim(got$fit), dim(full$fit))
  expect_identical(rownames(got$fit), rownames(nd))
  expect_true(all(is.na(got$fit[c(2, 5), ])) && all(is.na(got$se.fit[c(2, 5)])))
  expect_identical(got$fit[-c(2, 5), ], full$fit[-c(2, 5), ])
  expect_identical(got$se.fit[-c(2, 5)], full$se.fit[-c(2, 5)])
})

test_that("without newdata it gives the signal at the observed sites; a zero nugget reproduces them", {
  s <- predict_fixture()
  fit <- predict_fit(s)
  at_sites <- predict(fit)
  expect_length(at_sites, nrow(s))
  expect_equal(at_sites, unname(predict(fit, s, type = "signal")), tolerance = 1e-12)
  expect_equal(predict(fit, type = "trend"), unname(fitted(fit)), tolerance = 1e-12)
  # Kriging without nugget interpolates: the observation, with no error.
  exact <- predict(fit, s[1:10, ], se.fit = TRUE, parameters = c(tau2 = 0))
  expect_equal(unname(exact$fit), s$y[1:10], tolerance = 1e-9)
  expect_true(all(exact$se.fit < 1e-6 * sd(s$y)))
  # Far beyond the range: the trend, with the variance sigma2 + tau2.
  far <- data.frame(easting = 1e9, northing = -1e9, x1 = 2)
  got <- predict(fit, far, se.fit = TRUE)
  expect_equal(unname(got$fit), sum(coef(fit) * c(1, log(2))), tolerance = 1e-12)
  expect_equal(unname(got$se.fit), sqrt(fit$sigma2 + fit$tau2), tolerance = 1e-12)
})

test_that("threads and pieces do not change the predictions", {
  s <- predict_fixture()
  fit <- predict_fit(s)
  # More new sites than one piece of a single thread holds.
  set.seed(8)
  count <- 40000L
  many <- data.frame(easting = runif(count, 5e5, 6e5), northing = runif(count, 4e6, 4.1e6),
                     x1 = exp(rnorm(count)))
  one <- predict(fit, many, se.fit = TRUE, neighbours = 10)
  four <- predict(fit, many, se.fit = TRUE, neighbours = 10, cores = 4)
  expect_identical(four, one)
  expect_identical(predict(fit, many[39001:40000, ], neighbours = 10),
                   one$fit[39001:40000])
})

test_that("duplicated sites with a zero nugget give NaN with a warning", {
  s <- predict_fixture()
  s2 <- rbind(s, s[1, ])
  fit <- predict_fit(s2)
  expect_warning(got <- predict(fit, s[1:2, ], neighbours = 5, parameters = c(tau2 = 0)),
                 "singular")
  expect_true(is.nan(got[[1]]))
})

test_that("a NaN for a site too far away is blamed on its size, not on duplicated sites", {
  # A site 1e300 away overflows the squared distance: it was reported as
  # "duplicated sites with a zero nugget".
  s <- predict_fixture()
  fit <- predict_fit(s)
  far <- new_fixture(s)[1:2, ]
  far$easting[1] <- 1e300
  warnings <- character(0)
  got <- withCallingHandlers(predict(fit, far, neighbours = 5),
                             warning = function(w) {
                               warnings <<- c(warnings, conditionMessage(w))
                               invokeRestart("muffleWarning")
                             })
  expect_true(is.nan(got[[1]]))
  expect_true(is.finite(got[[2]]))
  expect_length(warnings, 1L)
  expect_match(warnings, "1 of 2 sites .* too large for the arithmetic")
  expect_false(grepl("duplicated", warnings))
})

test_that("bad arguments and new sites are refused with clear errors", {
  s <- predict_fixture()
  fit <- predict_fit(s)
  nd <- new_fixture(s)
  cases <- list(
    list(quote(predict(fit, nd[c("easting", "northing")])), "x1"),
    list(quote(predict(fit, nd[c("easting", "x1")])), "northing"),
    list(quote(predict(fit, transform(nd, easting = as.character(easting)))), "easting"),
    list(quote(predict(fit, nd, level = 1)), "level"),
    list(quote(predict(fit, nd, level = NA)), "level"),
    list(quote(predict(fit, nd, neighbours = 0)), "neighbours"),
    list(quote(predict(fit, nd, cores = 0)), "cores"),
    list(quote(predict(fit, nd, type = "trend", se.fit = TRUE)), "standard error"),
    list(quote(predict(fit, nd, type = "trend", interval = "prediction")), "standard error"),
    list(quote(predict(fit, nd, parameters = c(range = 3))), "range"),
    list(quote(predict(fit, nd, parameters = c(phi = -1))), "phi"),
    list(quote(predict(fit, nd, parameters = c(tau2 = -1))), "tau2"),
    list(quote(predict(fit, nd, parameters = 3)), "named"),
    list(quote(predict(fit, nd, type = "kriged")), "should be one of"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("a fit from an sf object predicts at sf new sites as the data frame form does", {
  skip_if_not_installed("sf")
  s <- predict_fixture()
  fit <- predict_fit(s)
  spatial <- sf::st_as_sf(s, coords = c("easting", "northing"), crs = 32632)
  fit_sf <- spatsa_fit(y ~ log(x1), data = spatial, t0 = 50, niter = 300, seed = 3,
                       method = "design")
  nd <- new_fixture(s)
  nd_sf <- sf::st_as_sf(nd, coords = c("easting", "northing"), crs = 32632)
  expect_equal(unname(predict(fit_sf, nd_sf, interval = "prediction", sf = FALSE)),
               unname(predict(fit, nd, interval = "prediction")), tolerance = 1e-12)
  expect_error(predict(fit_sf, sf::st_transform(nd_sf, 32633)), "transform")
})
