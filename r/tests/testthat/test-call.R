# The call a fit keeps: a fit made by do.call() with the data frame itself
# keeps a placeholder for it, not the data (print(fit) deparsed every row),
# while names, expressions and small values stay; update() refits from a
# call made by hand as before, and asks again for a placeholder's value.

call_sites <- simulate_sites(150, phi = 12, sigma2 = 1, tau2 = 0.2,
                             beta = c(1, 0.5), seed = 17L)

quick_fit <- function(...) {
  spatsa_fit(..., m = 60, t0 = 50, niter = 200, seed = 3, progress = FALSE,
             polish = FALSE, se = FALSE)
}

test_that("do.call() with the data itself leaves a placeholder in the call", {
  fit <- do.call(spatsa_fit,
                 list(y ~ x1, data = call_sites, coords = c("easting", "northing"),
                      m = 60, t0 = 50, niter = 200, seed = 3, progress = FALSE,
                      polish = FALSE, se = FALSE, chains = 2))
  expect_identical(fit$call$data, as.name("<data.frame 150 x 4>"))
  # do.call() puts the function itself first: its name stands there instead.
  expect_identical(fit$call[[1L]], as.name("spatsa_fit"))
  # The formula, coordinates' names and small values stay as given.
  expect_identical(fit$call$formula, y ~ x1)
  expect_identical(fit$call$coords, c("easting", "northing"))
  expect_identical(fit$call$chains, 2)
  expect_identical(fit$call$seed, 3)
  expect_lt(as.numeric(utils::object.size(fit$call)), 5000)
  shown <- utils::capture.output(print(fit))
  expect_match(shown, "(formula = y ~ x1, data = `<data.frame 150 x 4>`", fixed = TRUE,
               all = FALSE)
  expect_lt(length(shown), 30L)
  expect_false(any(grepl("structure(list(", shown, fixed = TRUE)))
  expect_false(any(grepl("structure(list(", utils::capture.output(summary(fit)),
                         fixed = TRUE)))

  # The matrix form: the coordinates and the response vector likewise.
  xy <- as.matrix(call_sites[c("easting", "northing")])
  matrix_fit <- do.call(spatsa_fit, list(coords = xy, y = call_sites$y, m = 60,
                                         t0 = 50, niter = 200, seed = 3,
                                         progress = FALSE, polish = FALSE, se = FALSE))
  expect_identical(matrix_fit$call$coords, as.name("<matrix 150 x 2>"))
  expect_identical(matrix_fit$call$y, as.name("<numeric 150>"))
})

test_that("update() refits from a call made with names, as before", {
  refit_here <- function() {
    local_sites <- call_sites
    fit <- spatsa_fit(y ~ x1, data = local_sites, coords = c("easting", "northing"),
                      m = 60, t0 = 50, niter = 200, seed = 3, progress = FALSE,
                      polish = FALSE, se = FALSE)
    expect_identical(fit$call$data, as.name("local_sites"))
    list(fit = fit, longer = update(fit, niter = 300),
         fewer = update(fit, . ~ 1, niter = 300))
  }
  got <- refit_here()
  direct <- quick_fit(y ~ x1, data = call_sites, coords = c("easting", "northing"))
  direct$niter <- NULL
  longer <- spatsa_fit(y ~ x1, data = call_sites, coords = c("easting", "northing"),
                       m = 60, t0 = 50, niter = 300, seed = 3, progress = FALSE,
                       polish = FALSE, se = FALSE)
  expect_identical(coef(got$fit, covariance = TRUE), coef(direct, covariance = TRUE))
  expect_identical(coef(got$longer, covariance = TRUE), coef(longer, covariance = TRUE))
  expect_identical(got$longer$call$niter, 300)
  expect_identical(names(coef(got$fewer)), "(Intercept)")
  expect_identical(update(got$fit, niter = 300, evaluate = FALSE)$niter, 300)
})

test_that("update() of a do.call() fit asks for the placeholder's value again", {
  fit <- do.call(quick_fit, list(y ~ x1, data = call_sites,
                                 coords = c("easting", "northing")))
  placeholder_fit <- do.call(spatsa_fit,
                             list(y ~ x1, data = call_sites,
                                  coords = c("easting", "northing"), m = 60, t0 = 50,
                                  niter = 200, seed = 3, progress = FALSE,
                                  polish = FALSE, se = FALSE))
  expect_error(update(placeholder_fit, niter = 300),
               "held the value of 'data' itself.*update\\(fit, data = \\.\\.\\.\\)")
  unevaluated <- update(placeholder_fit, niter = 300, evaluate = FALSE)
  expect_identical(unevaluated$data, as.name("<data.frame 150 x 4>"))
  expect_identical(unevaluated$niter, 300)
  given <- update(placeholder_fit, data = call_sites, niter = 200)
  expect_identical(coef(given, covariance = TRUE), coef(fit, covariance = TRUE))
  expect_identical(given$call$data, as.name("call_sites"))
})
