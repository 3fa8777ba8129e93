# Inference where R users look for it: coef(summary()), tidy() and
# glance() with standard errors, intervals and the likelihood, anova() of
# nested fits, and residuals decorrelated with the fitted covariance.

inference_fixture <- function() {
  s <- simulate_sites(120, phi = 12, sigma2 = 1, tau2 = 0.2,
                      beta = c(1, 0.8, 0), seed = 81L)
  fits <- lapply(list(y ~ 1, y ~ x1, y ~ x1 + x2), function(f)
    spatsa_fit(f, s, c("easting", "northing"), m = 80, t0 = 50, niter = 400,
               seed = 5, method = "design", progress = FALSE))
  list(sites = s, fit0 = fits[[1]], fit1 = fits[[2]], fit2 = fits[[3]])
}

test_that("coef(summary()) and tidy() carry the estimates, standard errors, Wald tests and intervals", {
  f <- inference_fixture()
  fit <- f$fit2
  table <- coef(summary(fit))
  se <- sqrt(diag(vcov(fit)))
  expect_identical(dimnames(table),
                   list(c("(Intercept)", "x1", "x2"),
                        c("Estimate", "Std. Error", "z value", "Pr(>|z|)")))
  expect_identical(table[, "Estimate"], coef(fit))
  expect_equal(table[, "Std. Error"], se[1:3])
  expect_equal(table[, "Pr(>|z|)"], 2 * pnorm(-abs(coef(fit) / se[1:3])))
  # A slope of 0.8 stands out; one of 0 does not.
  expect_lt(table["x1", "Pr(>|z|)"], 1e-4)
  expect_gt(table["x2", "Pr(>|z|)"], 1e-3)
  skip_if_not_installed("generics")
  tidied <- generics::tidy(fit, conf.int = TRUE, conf.level = 0.9)
  expect_identical(names(tidied)[1:9],
                   c("term", "component", "estimate", "std.error", "statistic",
                     "p.value", "conf.low", "conf.high", "average"))
  expect_equal(as.matrix(tidied[1:3, c("estimate", "std.error", "statistic", "p.value")]),
               table, ignore_attr = TRUE)
  expect_equal(cbind(tidied$conf.low, tidied$conf.high),
               confint(fit, level = 0.9), ignore_attr = TRUE)
  # The covariance parameters: the standard error of the parameter itself
  # (delta method from its log), no Wald test at the boundary.
  expect_equal(tidied$std.error[4:6], tidied$estimate[4:6] * se[4:6], ignore_attr = TRUE)
  expect_true(all(is.na(tidied$p.value[4:6])))
  expect_identical(generics::tidy(fit, effects = "covariance")$term, c("phi", "sigma2", "tau2"))
  expect_identical(generics::tidy(fit, effects = "trend")$term, c("(Intercept)", "x1", "x2"))
  expect_false("conf.low" %in% names(generics::tidy(fit)))
  expect_error(generics::tidy(fit, effects = "random"), "'effects' chooses the rows")
  expect_error(generics::tidy(fit, conf.level = 95), "'conf.level' must be")
})

test_that("glance() reports the log-likelihood, AIC and BIC of logLik()", {
  skip_if_not_installed("generics")
  fit <- inference_fixture()$fit1
  glanced <- generics::glance(fit)
  ll <- logLik(fit)
  expect_identical(glanced$logLik, as.numeric(ll))
  expect_equal(glanced$AIC, AIC(fit))
  expect_equal(glanced$BIC, BIC(fit))
  expect_identical(glanced$nobs, nobs(fit))
  expect_identical(glanced$likelihood, "exact")
})

test_that("anova() tests nested fits by their likelihood ratio and refuses others", {
  f <- inference_fixture()
  table <- anova(f$fit0, f$fit1, f$fit2)
  ll <- vapply(list(f$fit0, f$fit1, f$fit2), function(x) as.numeric(logLik(x)), 0)
  expect_s3_class(table, "anova")
  expect_identical(rownames(table), c("f$fit0", "f$fit1", "f$fit2"))
  expect_identical(table$Df, c(4, 5, 6))
  expect_equal(table$Chisq, c(NA, 2 * diff(ll)))
  expect_equal(table[["Pr(>Chisq)"]][2:3],
               pchisq(pmax(2 * diff(ll), 0), 1, lower.tail = FALSE))
  expect_lt(table[["Pr(>Chisq)"]][2], 1e-4)
  # Given in any order, sorted by their parameters.
  expect_identical(rownames(anova(f$fit1, f$fit0)), c("f$fit0", "f$fit1"))
  expect_match(attr(table, "heading"), "log-likelihood: exact", all = FALSE)

  other_data <- f$sites
  other_data$y <- other_data$y + 1
  moved <- spatsa_fit(y ~ x1, other_data, c("easting", "northing"), m = 80,
                      t0 = 50, niter = 400, seed = 5, method = "design",
                      progress = FALSE)
  expect_error(anova(f$fit0, moved), "not fitted to the same sites and response")
  x3 <- f$sites
  x3$x3 <- x3$easting / 10
  apart <- spatsa_fit(y ~ x3, x3, c("easting", "northing"), m = 80, t0 = 50,
                      niter = 400, seed = 5, method = "design", progress = FALSE)
  expect_error(anova(f$fit1, apart), "same number of parameters")
  wider <- spatsa_fit(y ~ x3 + x2, x3, c("easting", "northing"), m = 80, t0 = 50,
                      niter = 400, seed = 5, method = "design", progress = FALSE)
  expect_error(anova(f$fit1, wider), "trend of f\\$fit1 is not nested in that of wider")
  # Another covariance model is compared by AIC, not tested here.
  other_model <- f$fit2
  other_model$model <- list(family = "gaussian", distance = "planar", anisotropic = FALSE)
  expect_error(anova(f$fit1, other_model), "different covariance models.*AIC")
  expect_error(anova(f$fit1), "nothing to compare")
  expect_error(anova(f$fit0, f$fit1, test = "F"), "takes fits only.*'test'")
  expect_error(anova(f$fit0, lm(y ~ x1, f$sites)), "argument 2 is lm")
  # Log-likelihoods of two kinds are not compared.
  exact <- structure(-10, df = 4, approximation = "exact", class = "logLik")
  vecchia <- structure(-9, df = 5, class = "logLik",
                       approximation = "Vecchia (30 nearest earlier sites, random order)")
  expect_error(spatsa:::same_likelihood(list(exact, vecchia), c("a", "b")),
               "different kinds \\(a: exact; b: Vecchia")
  expect_identical(spatsa:::same_likelihood(list(exact, exact), c("a", "b")),
                   c("exact", "exact"))
})

test_that("normalized residuals are the residuals decorrelated with the fitted covariance", {
  f <- inference_fixture()
  fit <- f$fit1
  e <- residuals(fit, type = "normalized")
  r <- residuals(fit)
  est <- coef(fit, covariance = TRUE)
  Sigma <- est[["sigma2"]] * exp(-as.matrix(dist(f$sites[1:2])) / est[["phi"]]) +
    diag(est[["tau2"]], nrow(f$sites))
  # Whitened: their squares sum to r' Sigma^-1 r, the first is r1 / sd1,
  # and with log |Sigma| they give the exact log-likelihood of logLik().
  expect_equal(sum(e^2), drop(crossprod(r, solve(Sigma, r))), tolerance = 1e-8)
  expect_equal(e[[1]], r[[1]] / sqrt(Sigma[1, 1]))
  half_logdet <- sum(log(diag(chol(Sigma))))
  expect_equal(-0.5 * sum(e^2) - half_logdet - 0.5 * length(e) * log(2 * pi),
               as.numeric(logLik(fit)), tolerance = 1e-6)
  # Under the fitted model they are close to independent standard normals.
  expect_lt(abs(mean(e)), 0.3)
  expect_lt(abs(sd(e) - 1), 0.25)
  expect_lt(abs(cor(e[-1], e[-length(e)])), 0.25)
  # Padded like the others under na.exclude.
  s <- f$sites
  s$x1[4] <- NA
  padded <- suppressMessages(spatsa_fit(y ~ x1, s, c("easting", "northing"),
                                        m = 80, t0 = 50, niter = 400, seed = 5,
                                        method = "design", progress = FALSE,
                                        na.action = na.exclude))
  expect_identical(which(is.na(residuals(padded, type = "normalized"))), 4L)
  # The polish's factor conditioned on every earlier site (another order,
  # the trend by GLS) whitens exactly too: the squares sum to r' Sigma^-1 r
  # for the GLS residuals r.
  by_polish <- spatsa:::vecchia_residuals(fit, exact = TRUE)
  X <- cbind(1, f$sites$x1)
  W <- solve(Sigma, X)
  gls <- f$sites$y - X %*% solve(crossprod(X, W), crossprod(W, f$sites$y))
  expect_equal(sum(by_polish^2), drop(crossprod(gls, solve(Sigma, gls))), tolerance = 1e-6)
})

test_that("above the exact limit normalized residuals come from Vecchia's factor", {
  n <- spatsa:::exact_loglik_limit + 500L
  set.seed(83)
  s <- data.frame(e = runif(n, 0, 100), n = runif(n, 0, 100))
  # White noise: whatever the fitted range, its normalized residuals are
  # close to independent standard normals.
  s$y <- 1 + rnorm(n)
  fit <- spatsa_fit(y ~ 1, s, c("e", "n"), m = 100, niter = 300, seed = 2,
                    method = "design", progress = FALSE)
  e <- residuals(fit, type = "normalized")
  expect_length(e, n)
  expect_false(anyNA(e))
  expect_lt(abs(mean(e)), 0.1)
  expect_lt(abs(sd(e) - 1), 0.1)
  # With a vanishing partial sill they are the standardised residuals.
  flat <- fit
  flat$sigma2 <- 1e-10 * fit$tau2
  flat_e <- residuals(flat, type = "normalized")
  r <- s$y - mean(s$y)
  expect_equal(flat_e, r / sqrt(flat$tau2 + flat$sigma2), tolerance = 1e-4)
})
