# The arguments that choose the covariance model and the polish: every
# refusal names the argument and says why, before any fitting is done.

model_sites <- simulate_sites(60, phi = 10, sigma2 = 1, tau2 = 0.2,
                              beta = c(1, 0.5))

test_that("the model's arguments are refused with a message naming them", {
  fit_with <- function(...)
    spatsa_fit(y ~ x1, data = model_sites, coords = c("easting", "northing"),
               seed = 1, progress = FALSE, ...)
  cases <- list(
    list(quote(fit_with(covariance = "cauchy")), "'covariance' = \"cauchy\" is not a family"),
    list(quote(fit_with(covariance = c("matern", "gaussian"))), "must be one family"),
    list(quote(fit_with(covariance = 3)), "'covariance' must name the family"),
    list(quote(fit_with(smoothness = 1.5)), "'smoothness' belongs to covariance = \"matern\""),
    list(quote(fit_with(covariance = "matern", smoothness = 0.01)), "must lie in 0.05..25"),
    list(quote(fit_with(covariance = "matern", smoothness = 30)), "must lie in 0.05..25"),
    list(quote(fit_with(covariance = "matern", smoothness = c(1, 2))), "single number"),
    list(quote(fit_with(covariance = "matern", smoothness = 1.5,
                        fixed = c(smoothness = 2))), "give the smoothness once"),
    list(quote(fit_with(anisotropy = NA)), "'anisotropy' must be TRUE or FALSE"),
    list(quote(fit_with(fixed = c(nugget = 0))), "'fixed' names 'nugget', not a parameter"),
    list(quote(fit_with(fixed = c(angle = 10))), "angle and ratio belong to anisotropy = TRUE"),
    list(quote(fit_with(fixed = c(smoothness = 1))), "smoothness belongs to covariance = \"matern\""),
    list(quote(fit_with(fixed = c(0.1))), "'fixed' must be a named numeric vector"),
    list(quote(fit_with(fixed = c(tau2 = -1))), "the nugget cannot be negative"),
    list(quote(fit_with(fixed = c(phi = 0))), "the range must be positive"),
    list(quote(fit_with(fixed = c(phi = 1, sigma2 = 1, tau2 = 1))), "at least one must be estimated"),
    list(quote(fit_with(anisotropy = TRUE, fixed = c(ratio = 0.5))), "at least 1"),
    list(quote(fit_with(anisotropy = TRUE, fixed = c(angle = 180))), "0 <= angle < 180"),
    list(quote(fit_with(start = c(range = 3))), "'start' names 'range'"),
    list(quote(fit_with(start = c(tau2 = 0))), "start it above 0"),
    list(quote(fit_with(start = c(tau2 = 0.1), fixed = c(tau2 = 0.2))), "held by 'fixed'"),
    list(quote(fit_with(weights = rep(1, 59))), "'weights' has 59 values but there are 60 sites"),
    list(quote(fit_with(weights = c(0, rep(1, 59)))), "must be positive and finite.*row 1"),
    list(quote(fit_with(weights = c(NA, rep(1, 59)))), "must be positive and finite"),
    list(quote(fit_with(weights = rep("a", 60))), "'weights' must be a numeric vector"),
    list(quote(fit_with(distance = "manhattan")), "'distance' must be NULL"),
    list(quote(fit_with(distance = "sphere")), "on the sphere the coordinates are longitude and latitude"),
    list(quote(fit_with(polish = NA)), "'polish' must be TRUE or FALSE"),
    list(quote(fit_with(neighbours = 0)), "'neighbours' must be at least 1"),
    list(quote(fit_with(polish = FALSE, covariance = "matern")), "polish = FALSE fits the exponential"),
    list(quote(fit_with(method = "design", polish = TRUE)), "polish = TRUE belongs to method = \"engine\""),
    list(quote(fit_with(method = "design", fixed = c(tau2 = 0))), "method = \"design\" fits the exponential")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})

test_that("weights of the formula form may be given one a row of the data", {
  keep <- model_sites$easting > 20
  w <- seq_len(nrow(model_sites))
  expect_equal(spatsa:::fitted_weights(w, sum(keep), which(keep), nrow(model_sites)),
               w[keep])
  expect_identical(spatsa:::fitted_weights(w[keep], sum(keep), which(keep),
                                           nrow(model_sites)), w[keep])
})

test_that("the start of another family keeps the engine's practical range", {
  engine <- c(phi = 10, sigma2 = 2, tau2 = 0.5)
  settings <- function(...) spatsa:::model_settings(
    ..., smoothness = NULL, anisotropy = FALSE, fixed = NULL, start = NULL,
    weights = NULL, distance = "planar", n = 10, coefficient_names = "(Intercept)")
  reach <- 3 * 10   # the exponential's practical range, 3 phi
  for (family in c("exponential", "gaussian", "spherical")) {
    model <- settings(covariance = family)
    start <- spatsa:::model_start(model, engine)
    rho <- spatsa:::family_correlation(family, reach / start[["phi"]])
    expect_equal(rho, exp(-3), tolerance = 1e-6, label = family)
    expect_equal(start[c("sigma2", "tau2")], engine[c("sigma2", "tau2")])
  }
  # The Matérn with nu = 0.5 is the exponential itself; nu = 1.5 has the
  # closed form (1 + u) exp(-u).
  m <- spatsa:::model_settings("matern", 1.5, FALSE, NULL, NULL, NULL,
                               "planar", 10, "(Intercept)")
  start <- spatsa:::model_start(m, engine)
  u <- reach / start[["phi"]]
  expect_equal((1 + u) * exp(-u), exp(-3), tolerance = 1e-6)
  expect_equal(spatsa:::family_correlation("matern", c(0, 1, 4), 0.5), exp(-c(0, 1, 4)))
  # Fixed values and the user's start are imposed on the mapped start.
  m <- spatsa:::model_settings("exponential", NULL, TRUE, c(tau2 = 0),
                               c(ratio = 2, phi = 7), NULL, "planar", 10,
                               "(Intercept)")
  start <- spatsa:::model_start(m, engine, angle = 45)
  expect_identical(start[["tau2"]], 0)
  expect_identical(start[["ratio"]], 2)
  expect_identical(start[["phi"]], 7)
  expect_identical(start[["angle"]], 45)
})

test_that("fixed and start values map through the standardisation and back", {
  scaling <- list(coord_scale = 250, y_scale = 3)
  v <- c(phi = 500, sigma2 = 18, tau2 = 0, smoothness = 1.5, angle = 30, ratio = 2)
  s <- spatsa:::scale_parameters(v, scaling)
  expect_equal(s, c(phi = 2, sigma2 = 2, tau2 = 0, smoothness = 1.5, angle = 30, ratio = 2))
  expect_identical(spatsa:::unscale_parameters(s, scaling)[["tau2"]], 0)
  expect_equal(spatsa:::unscale_parameters(s, scaling), v)
})
