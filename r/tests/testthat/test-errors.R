# Every input that spatsa_fit refuses, with the argument its message must
# name, and the two warnings about the tuning.

sites <- simulate_sites(40, phi = 5, sigma2 = 0.5, tau2 = 0.5,
                        beta = c(0.3, 0.2, -0.1), side = 30)
xy <- as.matrix(sites[c("easting", "northing")])
with_column <- function(name, values) { s <- sites; s[[name]] <- values; s }
with_na <- function(name) { v <- sites[[name]]; v[c(3, 9)] <- NA; with_column(name, v) }
fit_formula <- function(data = sites, formula = y ~ x1 + x2,
                        coords = c("easting", "northing"), ...)
  small_t0(spatsa_fit(formula, data = data, coords = coords, niter = 5, t0 = 1, ...))
fit_matrix <- function(coords = xy, y = sites$y,
                       X = as.matrix(sites[c("x1", "x2")]), ...)
  small_t0(spatsa_fit(coords = coords, y = y, X = X, niter = 5, t0 = 1, ...))

test_that("bad inputs stop with a message that names the argument", {
  cases <- list(
    # missing and infinite values
    list(quote(fit_formula(with_na("y"))), "'data' column 'y' has missing values in 2 rows \\(row 3, 9\\)"),
    list(quote(fit_formula(with_na("x2"))), "'data' column 'x2' has missing values"),
    list(quote(fit_formula(with_na("easting"))), "'coords' column 'easting' has missing values"),
    list(quote(fit_formula(with_column("x1", replace(sites$x1, 5, Inf)))), "'data' column 'x1' has infinite values"),
    list(quote(fit_matrix(y = replace(sites$y, 1, NA))), "'y' has missing values"),
    list(quote(fit_matrix(X = replace(as.matrix(sites[c("x1", "x2")]), 4, NaN))), "'X' column 'x1' has missing values"),
    list(quote(fit_matrix(coords = replace(xy, 2, NA))), "'coords' column 1 has missing values"),
    list(quote(suppressWarnings(fit_formula(formula = y ~ log(x1)))), "the covariate 'log\\(x1\\)' has missing values"),
    # non-numeric columns
    list(quote(fit_formula(with_column("x1", complex(real = sites$x1)))), "'data' column 'x1' is complex: covariates must be numeric, factor, logical or character"),
    list(quote(fit_formula(with_column("y", as.character(sites$y)))), "'data' column 'y' is character, not numeric"),
    list(quote(fit_formula(with_column("northing", as.character(sites$northing)))), "'coords' must be two numeric columns: 'coords' column 'northing' is character"),
    list(quote(fit_matrix(X = data.frame(a = letters[1:40]))), "'X' must be numeric: column 'a'"),
    list(quote(fit_matrix(y = as.character(sites$y))), "'y' must be a numeric vector"),
    # too few sites
    list(quote(fit_formula(sites[1, ], formula = y ~ 1)), "at least two sites \\(got 1\\)"),
    list(quote(fit_matrix(coords = xy[1, , drop = FALSE], y = 1, X = NULL)), "at least two sites \\(got 1\\)"),
    list(quote(fit_formula(sites[1:3, ])), "too few sites for the trend: 3 sites for 3 coefficients"),
    # the tuning
    list(quote(fit_formula(m = 0)), "'m' must be at least 1"),
    list(quote(fit_formula(m = 41)), "'m' must be at most 40 \\(got 41\\): the subsample"),
    list(quote(fit_formula(m = 10.5)), "'m' must be a single whole number"),
    list(quote(fit_formula(m = c(10, 20))), "'m' must be a single whole number"),
    list(quote(spatsa_fit(y ~ x1, sites, c("easting", "northing"), niter = 0)), "'niter' must be at least 1 \\(got 0\\)"),
    list(quote(spatsa_fit(y ~ x1, sites, c("easting", "northing"), t0 = 0)), "'t0' must be at least 1 \\(got 0\\)"),
    list(quote(spatsa_fit(y ~ x1, sites, c("easting", "northing"), t0 = NA)), "'t0' must be a single whole number"),
    list(quote(fit_formula(standardize = "yes")), "'standardize' must be TRUE or FALSE"),
    # the formula and its terms
    list(quote(fit_formula(formula = y ~ x1 + depth)), "'formula': 'depth' is not a column of 'data'"),
    list(quote(fit_formula(formula = yield ~ x1 + depth)), "'yield', 'depth' are not columns of 'data'"),
    list(quote(fit_formula(formula = ~ x1)), "'formula' needs a response"),
    list(quote(fit_formula(formula = y ~ x1 - 1)), "always has an intercept"),
    list(quote(fit_formula(formula = "y ~ x1")), "'formula' must be a model formula"),
    list(quote(spatsa_fit(y ~ x1, coords = c("easting", "northing"))), "'data' is missing"),
    list(quote(spatsa_fit(y ~ x1, sites)), "'coords' is missing"),
    # coordinates that are not two numeric columns
    list(quote(fit_formula(coords = "easting")), "'coords' must name exactly two columns of 'data'"),
    list(quote(fit_formula(coords = c("easting", "northing", "x1"))), "'coords' must name exactly two columns"),
    list(quote(fit_formula(coords = c("east", "northing"))), "'coords': 'east' is not a column of 'data'"),
    list(quote(fit_formula(coords = c("easting", "easting"))), "'coords' names the column 'easting' twice"),
    list(quote(fit_formula(formula = easting ~ x1)), "the response 'easting' is also a coordinate"),
    list(quote(fit_formula(formula = log(northing) ~ x1)), "the response 'northing' is also a coordinate"),
    list(quote(fit_matrix(coords = xy[, 1, drop = FALSE])), "'coords' must be two numeric columns \\(got 1\\)"),
    list(quote(fit_matrix(coords = cbind(xy, 1))), "'coords' must be two numeric columns \\(got 3\\)"),
    list(quote(fit_matrix(coords = xy[, 1])), "'coords' must be two numeric columns"),
    list(quote(fit_matrix(coords = matrix(as.character(xy), ncol = 2))), "'coords' must be two numeric columns: 'coords' column 1 is character"),
    list(quote(fit_formula(coords = xy[1:39, ])), "'coords' has 39 rows but 'data' has 40"),
    # the design and the scale
    list(quote(fit_matrix(X = cbind(1, sites$x1))), "covariate 'X1' is constant: the intercept is always included"),
    list(quote(fit_formula(with_column("x2", 2 * sites$x1 + 1))), "the covariates are collinear"),
    list(quote(fit_matrix(y = sites$y[-1])), "'y' has length 39 but there are 40 sites"),
    list(quote(fit_matrix(X = as.matrix(sites[-1, c("x1", "x2")]))), "'X' has 39 rows but there are 40 sites"),
    list(quote(fit_matrix(y = 3 + 2 * sites$x1 - sites$x2)), "fitted exactly by the covariates"),
    list(quote(fit_matrix(coords = cbind(rep(5, 40), rep(7, 40)))), "every site has the same coordinates"),
    # the two forms mixed up
    list(quote(spatsa_fit(y ~ x1, sites, c("easting", "northing"), y = sites$y)), "not both"),
    list(quote(spatsa_fit(coords = xy)), "for the matrix form, 'coords' .* and 'y'"),
    list(quote(spatsa_fit(xy, sites$y)), "'formula' must be a model formula")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})

test_that("t0 >= niter, t0 < 50 and m < 60 warn, and say why", {
  expect_warning(spatsa_fit(coords = xy, y = sites$y, m = 40, t0 = 60, niter = 60,
                            method = "design"),
                 "t0 >= niter: every iteration runs at the full gain")
  expect_warning(spatsa_fit(coords = xy, y = sites$y, m = 40, t0 = 49, niter = 100,
                            method = "design"),
                 "t0 < 50: the gain starts to fall after only 49 iterations.*freeze near its random start")
  expect_warning(spatsa_fit(coords = xy, y = sites$y, m = 30, t0 = 50, niter = 60,
                            method = "design"),
                 "m < 60: scores of such small subsamples are noisy")
  # With fewer than 100 sites the default m takes them all: no warning.
  expect_warning(fit <- spatsa_fit(coords = xy, y = sites$y, t0 = 50, niter = 60,
                            method = "design"),
                 NA)
  expect_identical(fit$m, 40L)
})

test_that("a fit that reaches the restart cap is an error that says what to do", {
  # Response in thousands and coordinates in tens of kilometres, given to
  # the entry as they are: every step from the start region is rejected.
  far <- sites
  far$y <- far$y * 1000
  far$easting <- far$easting * 1e4
  far$northing <- far$northing * 1e4
  expect_error(
    small_t0(spatsa_fit(y ~ x1 + x2, far, c("easting", "northing"), m = 40,
                        t0 = 10, niter = 50, standardize = FALSE)),
    "stopped at its cap on restarts.*Use standardize = TRUE, or try a smaller step")
  # Standardised, the same data fit without trouble.
  fit <- small_t0(spatsa_fit(y ~ x1 + x2, far, c("easting", "northing"),
                             m = 40, t0 = 10, niter = 50))
  expect_true(all(is.finite(coef(fit, covariance = TRUE))))
})

test_that("a refused workspace is reported with the header's size formula", {
  # The R message and the entry's header used to quote different counts
  # (5 m^2 + n (p + 2) against 8 m^2 + n ncol).  The message quotes the
  # header's words and fills them in.
  message <- spatsa:::workspace_message(m = 100L, n = 1e6, ncol = 4L)
  expect_match(message, spatsa:::workspace_formula, fixed = TRUE)
  expect_match(message, "m = 100, n = 1e+06, ncol = 4, 0.0304 GiB", fixed = TRUE)
  header <- file.path(testthat::test_path(), "..", "..", "..", "include",
                      "spatsa_estimation.h")
  skip_if_not(file.exists(header), "the module's headers are not beside the tests")
  text <- gsub("[[:space:]*]+", " ", paste(readLines(header), collapse = " "))
  expect_match(text, spatsa:::workspace_formula, fixed = TRUE)
})
