# Every method takes the arguments it uses and refuses the rest by name:
# an argument that lands in '...' was ignored without a word
# (predict(fit, grid, block = c(40, 40)) gave point predictions).

arguments_fixture <- function() {
  s <- simulate_sites(80, phi = 10, sigma2 = 1, tau2 = 0.2, beta = c(1, 0.5),
                      seed = 71L)
  fit <- spatsa_fit(y ~ x1, s, c("easting", "northing"), m = 60, t0 = 50,
                    niter = 200, seed = 2, method = "design", progress = FALSE)
  list(sites = s, fit = fit)
}

test_that("every method refuses an argument it does not use, naming it", {
  f <- arguments_fixture()
  fit <- f$fit
  grid <- f$sites[1:3, ]
  calls <- list(
    quote(print(fit, foo = 1)), quote(summary(fit, foo = 1)),
    quote(print(summary(fit), foo = 1)), quote(coef(summary(fit), foo = 1)),
    quote(coef(fit, foo = 1)), quote(fitted(fit, foo = 1)),
    quote(residuals(fit, foo = 1)), quote(nobs(fit, foo = 1)),
    quote(sigma(fit, foo = 1)), quote(df.residual(fit, foo = 1)),
    quote(model.matrix(fit, foo = 1)), quote(formula(fit, foo = 1)),
    quote(vcov(fit, foo = 1)), quote(logLik(fit, foo = 1)),
    quote(predict(fit, grid, foo = 1)),
    quote(print(spatsa_variogram(fit), foo = 1)))
  for (call in calls)
    expect_error(eval(call), "does not use 'foo'", info = deparse(call))
  # Unnamed extras are shown as written.
  expect_error(fitted(fit, 1 + 2), "does not use the unnamed argument `1 \\+ 2`")
  expect_error(sigma(fit, TRUE, k = 2), "does not use the unnamed argument `TRUE`, 'k'")
  expect_error(plot(fit, which = "variogram", bins = 30),
               "does not take 'bins'.*plot\\(spatsa_variogram\\(fit, bins = ...\\)\\)")
  # block = was the silent one: refused with the reason.
  expect_error(predict(fit, grid, block = c(40, 40)),
               "does not use 'block': block kriging .* is not available")
  skip_if_not_installed("generics")
  for (call in list(quote(generics::tidy(fit, foo = 1)),
                    quote(generics::glance(fit, foo = 1)),
                    quote(generics::augment(fit, foo = 1))))
    expect_error(eval(call), "does not use 'foo'", info = deparse(call))
  skip_if_not_installed("sf")
  expect_error(sf::st_crs(fit, foo = 1), "does not use 'foo'")
})

test_that("augment(newdata =) predicts at the new sites", {
  skip_if_not_installed("generics")
  f <- arguments_fixture()
  grid <- data.frame(easting = c(10, 50, 90), northing = c(20, 60, 30),
                     x1 = c(-1, 0, 1))
  augmented <- generics::augment(f$fit, newdata = grid)
  expect_identical(nrow(augmented), 3L)
  expect_identical(augmented[names(grid)], grid)
  expect_identical(augmented$.fitted, unname(predict(f$fit, grid)))
  with_se <- generics::augment(f$fit, newdata = grid, se_fit = TRUE)
  expect_identical(with_se$.se.fit, unname(predict(f$fit, grid, se.fit = TRUE)$se.fit))
  expect_error(generics::augment(f$fit, data = f$sites, newdata = grid), "not both")
  expect_error(generics::augment(f$fit, se_fit = TRUE), "'se_fit' goes with 'newdata'")
})

test_that("a fit of the intercept alone predicts from a data frame as exact kriging does", {
  s <- simulate_sites(60, phi = 15, sigma2 = 1, tau2 = 0.1, beta = 2, seed = 72L)
  fit <- spatsa_fit(y ~ 1, s, c("easting", "northing"), m = 60, t0 = 50,
                    niter = 200, seed = 1, method = "design", progress = FALSE)
  grid <- data.frame(easting = c(5, 55), northing = c(95, 40))
  est <- coef(fit, covariance = TRUE)
  d <- as.matrix(dist(rbind(as.matrix(s[1:2]), as.matrix(grid))))
  C <- est[["sigma2"]] * exp(-d / est[["phi"]])
  observed <- seq_len(60)
  K <- C[observed, observed] + diag(est[["tau2"]], 60)
  c0 <- C[observed, 60 + 1:2]
  kriged <- est[[1]] + drop(crossprod(c0, solve(K, s$y - est[[1]])))
  expect_equal(unname(predict(fit, grid, neighbours = Inf)), unname(kriged), tolerance = 1e-8)
})
