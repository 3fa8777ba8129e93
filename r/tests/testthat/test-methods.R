# The standard methods of a fit: each returns its documented value or an
# error that says why it has none; and the broom-style summaries.

methods_fixture <- function() {
  s <- simulate_sites(90, phi = 8, sigma2 = 1, tau2 = 0.25, beta = c(1, 0.5),
                      seed = 61L)
  s$soil <- factor(rep(c("clay", "loam", "sand"), 30))
  s
}
methods_fit <- function(data, ...)
  spatsa_fit(y ~ x1 + soil, data, c("easting", "northing"), ..., m = 60,
             t0 = 50, niter = 150, seed = 3, method = "design")

test_that("sigma, df.residual, residuals, model.matrix and formula give their values", {
  s <- methods_fixture()
  fit <- methods_fit(s)
  expect_identical(sigma(fit), sqrt(fit$sigma2 + fit$tau2))
  expect_identical(df.residual(fit), 90L - 4L)
  expect_identical(nobs(fit), 90L)
  expect_equal(unname(residuals(fit)), s$y - unname(fitted(fit)))
  expect_identical(residuals(fit, type = "response"), residuals(fit))
  expect_equal(residuals(fit, type = "pearson"), residuals(fit) / sigma(fit))
  design <- model.matrix(fit)
  expect_equal(unname(design), unname(model.matrix(lm(y ~ x1 + soil, s))))
  expect_identical(colnames(design), c("(Intercept)", "x1", "soilloam", "soilsand"))
  expect_identical(attr(design, "contrasts"), list(soil = "contr.treatment"))
  expect_equal(unname(drop(design %*% coef(fit))), unname(fitted(fit)))
  expect_identical(deparse(formula(fit)), "y ~ x1 + soil")
  # The matrix form has a design but no formula.
  mfit <- spatsa_fit(coords = as.matrix(s[1:2]), y = s$y, X = cbind(a = s$x1),
                     m = 60, t0 = 50, niter = 100, seed = 1, method = "design")
  expect_identical(colnames(model.matrix(mfit)), c("(Intercept)", "a"))
  expect_error(formula(mfit), "made by the matrix form .* has no formula")
})

test_that("deviance and unknown residual types are errors that say why", {
  fit <- methods_fit(methods_fixture())
  expect_error(deviance(fit), "deviance\\(\\) is not defined for a spatsa fit: .*logLik\\(fit\\)")
  for (type in c("deviance", "working"))
    expect_error(residuals(fit, type = type),
                 paste0("residuals\\(type = \"", type, "\"\\) is not available.*\"pearson\""))
})

test_that("na.exclude pads residuals and fitted values to the rows of the data", {
  s <- methods_fixture()
  s$x1[c(3, 40)] <- NA
  fit <- suppressMessages(methods_fit(s, na.action = na.exclude))
  omitted <- suppressMessages(methods_fit(s, na.action = na.omit))
  expect_length(residuals(fit), 90L)
  expect_identical(unname(which(is.na(residuals(fit)))), c(3L, 40L))
  expect_identical(unname(which(is.na(fitted(fit)))), c(3L, 40L))
  expect_identical(residuals(fit)[-c(3, 40)], residuals(omitted))
  expect_length(residuals(omitted), 88L)
  expect_identical(nobs(fit), 88L)
  expect_true(any(grepl("2 observations deleted due to missingness",
                        capture.output(print(summary(fit))))))
})

test_that("print and summary label the covariance parameters alike", {
  fit <- methods_fit(methods_fixture())
  for (printed in list(capture.output(print(fit)), capture.output(print(summary(fit))))) {
    expect_match(printed, "range phi +partial sill sigma2 +nugget tau2", all = FALSE)
    expect_match(printed, "effective range 3 phi = .*; sill sigma2 \\+ tau2 = ", all = FALSE)
  }
  expect_match(capture.output(print(summary(fit))),
               "^nugget tau2 ", all = FALSE)
})

test_that("tidy, glance and augment give a row per parameter, per fit and per site", {
  skip_if_not_installed("generics")
  s <- methods_fixture()
  fit <- methods_fit(s)
  tidied <- generics::tidy(fit)
  expect_identical(names(tidied), c("term", "component", "estimate", "std.error",
                                    "statistic", "p.value", "average"))
  # Several chains: their Monte Carlo error and R-hat instead of the average.
  chains <- suppressWarnings(spatsa_fit(y ~ x1 + soil, s, c("easting", "northing"),
                                        m = 60, t0 = 50, niter = 150, seed = 3,
                                        polish = FALSE))
  by_chains <- generics::tidy(chains)
  expect_identical(names(by_chains)[c(1:3, 7:8)],
                   c("term", "component", "estimate", "mc.se", "rhat"))
  expect_identical(by_chains$mc.se, unname(chains$mc_se))
  expect_identical(by_chains$rhat, unname(chains$rhat))
  expect_identical(by_chains$estimate, unname(coef(chains, covariance = TRUE)))
  expect_identical(tidied$term, names(coef(fit, covariance = TRUE)))
  expect_identical(tidied$component, rep(c("trend", "covariance"), c(4, 3)))
  expect_identical(tidied$estimate, unname(coef(fit, covariance = TRUE)))
  expect_identical(tidied$average, unname(coef(fit, covariance = TRUE, type = "average")))
  glanced <- generics::glance(fit)
  expect_identical(nrow(glanced), 1L)
  expect_identical(glanced$sigma, sigma(fit))
  expect_identical(glanced$effective.range, 3 * fit$phi)
  expect_identical(glanced$nobs, 90L)
  augmented <- generics::augment(fit)
  expect_identical(names(augmented), c("easting", "northing", "y", ".fitted", ".resid"))
  expect_equal(augmented$y, s$y)
  with_data <- generics::augment(fit, data = s)
  expect_identical(with_data$.resid, unname(residuals(fit)))
  # The rows of the original data, those not fitted left NA.
  some <- methods_fit(s, subset = soil != "sand")
  padded <- generics::augment(some, data = s)
  expect_identical(which(!is.na(padded$.fitted)), which(s$soil != "sand"))
  expect_error(generics::augment(some, data = s[1:10, ]), "'data' has 10 rows")
  skip_if_not_installed("sf")
  points <- sf::st_as_sf(s, coords = c("easting", "northing"), crs = 32633)
  sf_fit <- spatsa_fit(y ~ x1 + soil, points, m = 60, t0 = 50, niter = 150, seed = 3,
                       method = "design")
  expect_s3_class(generics::augment(sf_fit, data = points), "sf")
})
