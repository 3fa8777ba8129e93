# Standard errors, intervals and the log-likelihood of a fit.

uncertainty_sites <- local({
  sites <- NULL
  function() {
    if (is.null(sites))
      sites <<- simulate_sites(300, phi = 10, sigma2 = 1, tau2 = 0.2,
                               beta = c(1, 0.5, -0.3), seed = 7L)
    sites
  }
})

# Short runs: the chains' R-hat warnings on them are beside the point here.
# The engine's sandwich: not polished (test-polish.R has the polished
# fit's standard errors).
fit_of <- function(sites = uncertainty_sites(), polish = FALSE, ...)
  suppressWarnings(spatsa_fit(y ~ x1 + x2, data = sites,
                              coords = c("easting", "northing"), seed = 3,
                              niter = 1000, progress = FALSE, polish = polish, ...))

test_that("vcov is symmetric positive definite, named, and the same for any thread count", {
  fit <- fit_of()
  v <- vcov(fit)
  expect_equal(dimnames(v)[[1L]], c("(Intercept)", "x1", "x2", "log(phi)",
                                    "log(sigma2)", "log(tau2)"))
  expect_identical(v, t(v))
  expect_gt(min(eigen(v, symmetric = TRUE, only.values = TRUE)$values), 0)
  one <- spatsa:::uncertainty_of(fit, threads = 1L, pairs = 120L)
  four <- spatsa:::uncertainty_of(fit, threads = 4L, pairs = 121L)
  again <- spatsa:::uncertainty_of(fit, threads = 4L, pairs = 120L)
  expect_identical(one$vcov, again$vcov)
  expect_false(identical(one$vcov, four$vcov))
  # The run's share of each variance is a proportion, and the pieces add up.
  expect_true(all(one$mc_share > 0 & one$mc_share < 1))
  expect_equal(one$vcov, one$sandwich + one$run, tolerance = 1e-12)
})

test_that("standard errors computed in pieces equal one call, and stop at an interrupt or time limit", {
  # They were one long .Call that ignored Ctrl-C (11 s at m = 300 on 10^6
  # sites); now they run in pieces with a check between them.
  fit <- fit_of(se = FALSE)
  p <- length(fit$coefficients)
  theta <- spatsa:::working_estimate(fit, "average")
  whole <- .Call("spatsa_uncertainty_table_call", fit$sites, as.integer(c(fit$n, p + 2L)),
                 as.integer(spatsa:::fit_scheme(fit)), theta,
                 as.integer(c(fit$t0, fit$niter, fit$niter %/% 2L + 1L, fit$chains)),
                 as.double(spatsa:::chain_estimates(fit, "average")),
                 c(100L, 200L, fit$seed, 2L), PACKAGE = "spatsa")
  for (plan in list(1L, c(3L, 50L, 7L), 1000L)) {
    got <- spatsa:::uncertainty_pieces(fit, "average", 100L, 200L, threads = 3L,
                                       seed = fit$seed, pieces = plan)
    expect_identical(got, whole, label = paste(plan, collapse = ","))
  }
  # A time limit (what Ctrl-C also reaches) stops them between pieces.
  expect_error(local({
    on.exit(setTimeLimit(elapsed = Inf))
    setTimeLimit(elapsed = 0.3, transient = TRUE)
    spatsa:::uncertainty_of(fit, pairs = 100000L, threads = 1L)
  }), "time limit")
  expect_false(exists(spatsa:::uncertainty_key("average", 100L, 100000L, fit$seed),
                      envir = fit$cache))
  expect_true(all(is.finite(sqrt(diag(vcov(fit))))))
})

test_that("the run's variance comes from the chains' spread with 4 chains, else the recursion", {
  engine <- spatsa:::uncertainty_of(fit_of(), pairs = 100L)
  expect_equal(engine$run_source, "chains")
  expect_identical(engine$run, engine$run_chains)
  two <- spatsa:::uncertainty_of(fit_of(chains = 2L), pairs = 100L)
  expect_equal(two$run_source, "recursion")
  expect_identical(two$run, two$run_recursion)
  design <- spatsa:::uncertainty_of(fit_of(method = "design"), pairs = 100L)
  expect_equal(design$run_source, "recursion")
  expect_equal(design$type, "last")
  expect_null(design$run_chains)
  # The same fit on 1 and 4 cores: the same standard errors.
  expect_identical(vcov(fit_of(cores = 1L)), vcov(fit_of(cores = 4L)))
})

test_that("confint contains the estimate, widens with the level and keeps variances positive", {
  fit <- fit_of()
  est <- coef(fit, covariance = TRUE)
  narrow <- confint(fit, level = 0.5)
  wide <- confint(fit, level = 0.99)
  expect_equal(rownames(wide), names(est))
  expect_equal(colnames(wide), c("0.5 %", "99.5 %"))
  expect_true(all(wide[, 1L] < narrow[, 1L] & narrow[, 1L] < est &
                  est < narrow[, 2L] & narrow[, 2L] < wide[, 2L]))
  expect_true(all(wide[c("phi", "sigma2", "tau2"), ] > 0))
  # Log-scale intervals: the estimate is their geometric centre.
  expect_equal(sqrt(wide["tau2", 1L] * wide["tau2", 2L]), est[["tau2"]])
  expect_equal(confint(fit, "x1"), confint(fit)["x1", , drop = FALSE])
  expect_equal(rownames(confint(fit, c(2, 5))), c("x1", "sigma2"))
  expect_error(confint(fit, "beta9"), "'beta9' not among")
  expect_error(confint(fit, level = 1), "between 0 and 1")
})

test_that("standard errors map back with the units of the data", {
  # Response times 4, covariates times 2, coordinates times 2: the
  # standardised table is the same to the bit, so the coefficients'
  # variances scale by 16 and 4 while the log-scale block is unchanged.
  sites <- uncertainty_sites()
  moved <- transform(sites, y = 4 * y, x1 = 2 * x1, x2 = 2 * x2,
                     easting = 2 * easting, northing = 2 * northing)
  a <- vcov(fit_of(sites))
  b <- vcov(fit_of(moved))
  expect_equal(b[1, 1], 16 * a[1, 1], tolerance = 1e-10)
  expect_equal(b[2:3, 2:3], 4 * a[2:3, 2:3], tolerance = 1e-10)
  expect_equal(b[4:6, 4:6], a[4:6, 4:6], tolerance = 1e-10)
  expect_equal(b[1, 4:6], 4 * a[1, 4:6], tolerance = 1e-10)
})

test_that("summary shows the coefficient table, the intervals and the Monte Carlo shares", {
  fit <- fit_of()
  s <- summary(fit)
  expect_equal(colnames(s$uncertainty$coefficients),
               c("Estimate", "Std. Error", "z value", "Pr(>|z|)", "MC share"))
  expect_equal(s$uncertainty$coefficients[, "Std. Error"],
               sqrt(diag(vcov(fit)))[1:3])
  out <- capture.output(print(s))
  expect_true(any(grepl("Std. Error", out)))
  expect_true(any(grepl("Share of each variance from the finite run", out)))
})

test_that("se = FALSE computes on first use and keeps the result", {
  fit <- fit_of(se = FALSE)
  expect_false(fit$cache$se_plan$at_fit)
  expect_equal(ls(fit$cache), "se_plan")
  v <- vcov(fit)
  expect_length(ls(fit$cache), 2L)
  expect_identical(vcov(fit), v)
  expect_identical(v, vcov(fit_of()))
})

test_that("logLik is the Gaussian log-likelihood in the data's units, exact or Vecchia", {
  sites <- uncertainty_sites()
  sites$y <- 50 + 3 * sites$y
  fit <- fit_of(sites)
  est <- coef(fit, covariance = TRUE)
  X <- cbind(1, sites$x1, sites$x2)
  r <- sites$y - drop(X %*% est[1:3])
  C <- est[["sigma2"]] * exp(-as.matrix(dist(sites[c("easting", "northing")])) /
                              est[["phi"]]) + diag(est[["tau2"]], nrow(sites))
  U <- chol(C)
  direct <- -0.5 * (nrow(sites) * log(2 * pi) + 2 * sum(log(diag(U))) +
                      sum(backsolve(U, r, transpose = TRUE)^2))
  ll <- logLik(fit)
  expect_equal(as.numeric(ll), direct, tolerance = 1e-9)
  expect_equal(attr(ll, "df"), 6L)
  expect_equal(attr(ll, "nobs"), 300L)
  expect_equal(attr(ll, "approximation"), "exact")
  expect_equal(AIC(fit), -2 * direct + 12, tolerance = 1e-9)
  expect_equal(BIC(fit), -2 * direct + 6 * log(300), tolerance = 1e-9)
  full <- logLik(fit, approximation = "vecchia", neighbours = 299)
  expect_equal(as.numeric(full), direct, tolerance = 1e-9)
  near <- logLik(fit, approximation = "vecchia")
  expect_match(attr(near, "approximation"), "Vecchia \\(30 nearest")
  expect_lt(abs(as.numeric(near) - direct), 3)
})

test_that("fits too small for the method say so", {
  small <- simulate_sites(11, phi = 10, sigma2 = 1, tau2 = 0.2,
                          beta = c(1, 0.5, -0.3), seed = 2L)
  fit <- suppressWarnings(spatsa_fit(y ~ x1 + x2, data = small,
                                     coords = c("easting", "northing"),
                                     seed = 1, niter = 200, progress = FALSE,
                                     method = "design"))
  expect_error(vcov(fit), "too small for its standard errors.*at least 12 sites")
  expect_match(summary(fit)$uncertainty$error, "too small")
  expect_output(print(summary(fit)), "Standard errors: not available")
  few <- fit_of(m = 5, method = "design")
  expect_error(vcov(few), "subsamples of at least p \\+ 3 = 6 sites \\(m = 5\\)")
})

test_that("an estimate whose trend overflows is named as such, not as a fault of spatsa", {
  # A coefficient near 1e300 overflows the residuals: the entry returned
  # "not positive definite", and R then blamed a covariance.
  fit <- fit_of(se = FALSE)
  at <- list(coefficients = c(1e300, 0, 0), phi = fit$phi, sigma2 = fit$sigma2,
             tau2 = fit$tau2)
  expect_error(spatsa:::uncertainty_of(fit, at = at), "beyond double precision")
})
