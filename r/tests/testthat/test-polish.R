# The polished fit: the engine's run, then Newton-type steps on the profile
# likelihood from its estimate.  Small tables take the exact likelihood, so
# the fit is compared with a dense maximum-likelihood reference
# (helper-dense.R) written from the model's definition.

# A table whose likelihood has its maximum inside the parameter space (on
# many tables of this size the nugget's is at 0).
polish_sites <- simulate_sites(150, phi = 12, sigma2 = 1, tau2 = 0.4,
                               beta = c(1, 0.5), seed = 4)
polish_xy <- as.matrix(polish_sites[c("easting", "northing")])
exponential_model <- list(family = "exponential", distance = "planar",
                          anisotropic = FALSE)

# neighbours = Inf: every earlier site, the exact likelihood.
polished_fit <- function(..., data = polish_sites, neighbours = Inf)
  spatsa_fit(y ~ x1, data = data, coords = c("easting", "northing"),
             seed = 1, progress = FALSE, niter = 1000, neighbours = neighbours, ...)

default_fit <- polished_fit()

test_that("a default fit reports the polished maximum-likelihood estimate", {
  fit <- default_fit
  expect_identical(fit$estimator, "polish")
  expect_true(fit$polish$exact)
  expect_true(fit$polish$converged)
  est <- coef(fit, covariance = TRUE)
  expect_named(est, c("(Intercept)", "x1", "phi", "sigma2", "tau2"))
  # The maximum of the exact likelihood, reached by the dense reference too.
  dense <- dense_ml(polish_xy, polish_sites$y, polish_sites["x1"], exponential_model,
                    start = est[c("phi", "sigma2", "tau2")])
  expect_equal(est[c("phi", "sigma2", "tau2")], dense$values, tolerance = 1e-4)
  expect_equal(unname(est[1:2]), unname(dense$beta), tolerance = 1e-6)
  # logLik at the polished estimate is the dense likelihood there, and the
  # trend and its covariance are the GLS ones of that covariance.
  at <- dense_profile(polish_xy, polish_sites$y, polish_sites["x1"],
                      exponential_model, est[c("phi", "sigma2", "tau2")])
  ll <- logLik(fit)
  expect_equal(as.numeric(ll), at$loglik, tolerance = 1e-8)
  expect_identical(attr(ll, "df"), 5L)
  expect_identical(attr(ll, "approximation"), "exact")
  expect_equal(unname(coef(fit)), unname(at$beta), tolerance = 1e-8)
  V <- vcov(fit)
  expect_equal(unname(V[1:2, 1:2]), unname(at$beta_vcov), tolerance = 1e-8)
  expect_identical(rownames(V), c("(Intercept)", "x1", "log(phi)", "log(sigma2)", "log(tau2)"))
  expect_true(all(eigen(V, symmetric = TRUE, only.values = TRUE)$values > 0))
  # confint() and summary() are the same intervals.
  ci <- confint(fit)
  se <- sqrt(diag(V))
  expect_equal(unname(ci["x1", ]), unname(est[["x1"]] + c(-1, 1) * qnorm(0.975) * se[["x1"]]))
  expect_equal(unname(ci["phi", ]), unname(est[["phi"]] * exp(c(-1, 1) * qnorm(0.975) * se[["log(phi)"]])))
  s <- summary(fit)
  expect_equal(unname(s$coefficients[, "Std. Error"]), unname(se[1:2]))
  expect_equal(unname(s$covariance[, 2:3]), unname(ci[3:5, ]))
})

test_that("the engine's estimate stays available and polish = FALSE skips the polish", {
  fit <- default_fit
  engine <- spatsa_fit(y ~ x1, data = polish_sites, coords = c("easting", "northing"),
                       seed = 1, progress = FALSE, niter = 1000, polish = FALSE)
  expect_identical(coef(fit, covariance = TRUE, type = "engine"),
                   coef(engine, covariance = TRUE))
  expect_false(isTRUE(all.equal(coef(fit), coef(engine))))
  expect_null(engine$estimator)
  expect_error(coef(engine, type = "polish"), "was not polished")
  # The engine's fit keeps its sandwich and its own log-likelihood.
  expect_false(isTRUE(all.equal(vcov(engine), vcov(fit))))
  expect_identical(vcov(fit, type = "engine"), vcov(engine))
  design <- spatsa_fit(y ~ x1, data = polish_sites, coords = c("easting", "northing"),
                       seed = 1, progress = FALSE, niter = 1000, method = "design")
  expect_identical(design$method, "design")
  expect_null(design$polish)
})

test_that("the likelihood is exact up to 300 sites, above it Vecchia's with 30 neighbours", {
  more <- simulate_sites(350, phi = 12, sigma2 = 1, tau2 = 0.4, beta = c(1, 0.5), seed = 5)
  vecchia <- polished_fit(data = more, neighbours = 30)
  expect_false(vecchia$polish$exact)
  expect_identical(attr(logLik(vecchia), "approximation"),
                   "Vecchia (30 nearest earlier sites, maxmin order)")
  expect_match(capture.output(print(vecchia))[1], "Vecchia \\(30 nearest")
  # On these sites the approximation's estimate is close to the exact one.
  exact <- polished_fit(data = more)
  expect_true(exact$polish$exact)
  expect_equal(coef(vecchia, covariance = TRUE), coef(exact, covariance = TRUE),
               tolerance = 0.05)
  expect_true(polished_fit(neighbours = 30)$polish$exact)   # 150 sites
  expect_error(AIC(vecchia, exact), "different approximations")
  # The neighbour sets kept in pieces (found again at every evaluation)
  # give the whole sets' fit exactly; another way is refused by name.
  for (way in c("whole", "pieces")) {
    old <- options(spatsa.neighbour_sets = way)
    again <- polished_fit(data = more, neighbours = 30)
    options(old)
    expect_identical(coef(again, covariance = TRUE), coef(vecchia, covariance = TRUE))
    expect_identical(as.numeric(logLik(again)), as.numeric(logLik(vecchia)))
    expect_identical(vcov(again), vcov(vecchia))
  }
  old <- options(spatsa.neighbour_sets = "half")
  on.exit(options(old))
  expect_error(polished_fit(data = more, neighbours = 30), "spatsa.neighbour_sets")
})

test_that("print, summary and the variogram say which estimator and model the fit reports", {
  printed <- capture.output(print(default_fit))
  expect_match(printed[1], "maximum likelihood \\(exact\\)")
  expect_match(printed, "Exponential covariance", all = FALSE)
  expect_match(printed, "practical range 3 phi", all = FALSE)
  summarised <- capture.output(summary(default_fit))
  expect_match(summarised, "The engine's trend beside the GLS trend", all = FALSE)
  expect_match(summarised, "gap \\(SE\\)", all = FALSE)
  expect_match(summarised, "Polish: [0-9]+ steps?, converged", all = FALSE)
  gap <- summary(default_fit)$gap
  # In standard errors of the difference: the GLS's and the engine's run's.
  se <- sqrt(diag(vcov(default_fit))[1:2] + default_fit$mc_se[1:2]^2)
  expect_equal(unname(gap[, "gap (SE)"]),
               unname((coef(default_fit, type = "engine") - coef(default_fit)) / se))
})

test_that("a trend gap of many standard errors is warned about, with its size", {
  fit <- default_fit
  se <- sqrt(fit$polish$beta_vcov[2, 2] + fit$mc_se[[2]]^2)
  fit$engine$coefficients[2] <- fit$coefficients[2] + 17 * se
  expect_warning(spatsa:::warn_trend_gap(fit), "differ by 17 standard errors for x1")
  fit$engine$coefficients[2] <- fit$coefficients[2] + 2 * se
  expect_silent(spatsa:::warn_trend_gap(fit))
})

test_that("a fixed parameter is exactly its value in every output", {
  fit <- polished_fit(fixed = c(tau2 = 0.3))
  est <- coef(fit, covariance = TRUE)
  expect_identical(est[["tau2"]], 0.3)
  expect_identical(unname(confint(fit)["tau2", ]), c(0.3, 0.3))
  expect_identical(rownames(vcov(fit)), c("(Intercept)", "x1", "log(phi)", "log(sigma2)"))
  expect_identical(attr(logLik(fit), "df"), 4L)
  expect_identical(summary(fit)$covariance["tau2", "Estimate"], 0.3)
  expect_match(capture.output(print(fit)), "nugget tau2 \\(fixed\\)", all = FALSE)
  # The other parameters are the dense maximum with tau2 held there.
  dense <- dense_ml(polish_xy, polish_sites$y, polish_sites["x1"], exponential_model,
                    start = est[c("phi", "sigma2", "tau2")], fixed = c(tau2 = 0.3))
  expect_equal(est[c("phi", "sigma2")], dense$values[c("phi", "sigma2")], tolerance = 1e-4)
  # Any parameter, alone or with another.
  for (held in list(c(phi = 10), c(sigma2 = 1.2), c(phi = 10, tau2 = 0.3))) {
    other <- polished_fit(fixed = held)
    expect_identical(coef(other, covariance = TRUE)[names(held)], held)
    expect_identical(unname(confint(other)[names(held), 1]), unname(held))
    expect_false(any(paste0("log(", names(held), ")") %in% rownames(vcov(other))))
  }
  # No nugget at all.
  none <- polished_fit(fixed = c(tau2 = 0))
  expect_identical(coef(none, covariance = TRUE)[["tau2"]], 0)
  # Without a nugget the signal at an observed site is its response.
  at_site <- predict(none, polish_sites[1, ], type = "signal", se.fit = TRUE,
                     neighbours = Inf)
  expect_equal(unname(at_site$fit), polish_sites$y[1], tolerance = 1e-6)
  expect_lt(at_site$se.fit, 1e-4)
})

test_that("weights are relative precisions of the nugget", {
  ones <- polished_fit(weights = rep(1, 150))
  expect_equal(coef(ones, covariance = TRUE), coef(default_fit, covariance = TRUE),
               tolerance = 1e-10)
  # Every site twice as precise: the same fit with the nugget doubled.
  twice <- polished_fit(weights = rep(2, 150))
  expect_equal(coef(twice, covariance = TRUE)[["tau2"]],
               2 * coef(default_fit, covariance = TRUE)[["tau2"]], tolerance = 1e-4)
  expect_equal(coef(twice), coef(default_fit), tolerance = 1e-5)
  # Against the dense reference with unequal weights.
  w <- rep(c(0.5, 1, 4), 50)
  fit <- polished_fit(weights = w)
  est <- coef(fit, covariance = TRUE)
  dense <- dense_ml(polish_xy, polish_sites$y, polish_sites["x1"], exponential_model,
                    start = est[c("phi", "sigma2", "tau2")], weights = w)
  expect_equal(est[c("phi", "sigma2", "tau2")], dense$values, tolerance = 1e-4)
})

test_that("the Matérn with smoothness 0.5 is the exponential; AIC compares families", {
  half <- polished_fit(covariance = "matern", smoothness = 0.5)
  expect_equal(coef(half, covariance = TRUE)[1:5], coef(default_fit, covariance = TRUE),
               tolerance = 1e-5)
  expect_identical(coef(half, covariance = TRUE)[["smoothness"]], 0.5)
  expect_equal(as.numeric(logLik(half)), as.numeric(logLik(default_fit)), tolerance = 1e-7)
  estimated <- polished_fit(covariance = "matern")
  nu <- coef(estimated, covariance = TRUE)[["smoothness"]]
  expect_true(nu >= 0.05 && nu <= 25)
  expect_identical(attr(logLik(estimated), "df"), 6L)
  # The larger model's likelihood is at least the smaller's.
  expect_gte(as.numeric(logLik(estimated)), as.numeric(logLik(default_fit)) - 1e-6)
  aic <- AIC(default_fit, estimated)
  expect_equal(aic$df, c(5, 6))
  expect_equal(aic$AIC[1], -2 * as.numeric(logLik(default_fit)) + 10)
  expect_error(AIC(default_fit, spatsa_fit(y ~ x1, data = polish_sites[1:100, ],
                                           coords = c("easting", "northing"), seed = 1,
                                           niter = 500)),
               "different numbers of sites")
  for (family in c("gaussian", "spherical")) {
    fit <- polished_fit(covariance = family)
    expect_true(all(is.finite(coef(fit, covariance = TRUE))), label = family)
    expect_match(capture.output(print(fit)), paste0("^", tools::toTitleCase(family), " covariance"),
                 all = FALSE)
  }
})

test_that("predict() uses the fitted model", {
  fit <- polished_fit(covariance = "matern", smoothness = 1.5)
  est <- coef(fit, covariance = TRUE)
  new <- data.frame(easting = c(10, 50.5, 90), northing = c(20, 50, 5), x1 = c(0, 1, -1))
  got <- predict(fit, new, type = "signal", se.fit = TRUE, neighbours = Inf)
  # Dense simple kriging with the fitted Matérn and the GLS trend plugged in.
  model <- list(family = "matern", distance = "planar", anisotropic = FALSE)
  values <- est[c("phi", "sigma2", "tau2", "smoothness")]
  all_xy <- rbind(polish_xy, as.matrix(new[1:2]))
  C_all <- dense_covariance(all_xy, model, values)
  obs <- seq_len(150)
  C <- C_all[obs, obs]
  c0 <- C_all[obs, -obs]
  trend_obs <- drop(cbind(1, polish_sites$x1) %*% est[1:2])
  mean <- drop(cbind(1, new$x1) %*% est[1:2]) +
    drop(crossprod(c0, solve(C, polish_sites$y - trend_obs)))
  signal_var <- values[["sigma2"]] - colSums(c0 * solve(C, c0))
  expect_equal(unname(got$fit), mean, tolerance = 1e-6)
  expect_equal(unname(got$se.fit), sqrt(signal_var), tolerance = 1e-6)
})

test_that("sites in longitude and latitude are fitted on the sphere, phi in km", {
  skip_if_not_installed("sf")
  lonlat <- polish_sites
  # About 100 km by 100 km around 10 E, 45 N.
  lonlat$lon <- 10 + polish_sites$easting / (111.2 * cos(45 * pi / 180))
  lonlat$lat <- 45 + polish_sites$northing / 111.2
  points <- sf::st_as_sf(lonlat[c("lon", "lat", "y", "x1")], coords = c("lon", "lat"),
                         crs = 4326)
  fit <- spatsa_fit(y ~ x1, data = points, seed = 1, progress = FALSE, niter = 1000)
  expect_identical(fit$model$distance, "sphere")
  est <- coef(fit, covariance = TRUE)
  # The same field as on the plane in km: the range close to the planar fit's.
  expect_equal(est[["phi"]], coef(default_fit, covariance = TRUE)[["phi"]], tolerance = 0.05)
  matrix_fit <- spatsa_fit(coords = as.matrix(lonlat[c("lon", "lat")]), y = lonlat$y,
                           X = as.matrix(lonlat["x1"]), distance = "sphere", seed = 1,
                           progress = FALSE, niter = 1000)
  expect_equal(coef(matrix_fit, covariance = TRUE), est)
  expect_match(capture.output(print(fit)), "on the sphere", all = FALSE)
  expect_error(spatsa_fit(y ~ x1, data = points, distance = "planar", seed = 1),
               "geographic CRS")
  expect_error(polished_fit(distance = "sphere", anisotropy = TRUE), "not available on the sphere")
  new <- sf::st_as_sf(data.frame(lon = 10.5, lat = 45.4, x1 = 0), coords = c("lon", "lat"),
                      crs = 4326)
  at_new <- predict(fit, new, se.fit = TRUE)
  expect_true(all(is.finite(unlist(sf::st_drop_geometry(at_new)[c("fit", "se.fit")]))))
})

test_that("an anisotropic fit names its angle and ratio; ratio 1 is the isotropic fit", {
  # A field whose range is three times longer at 30 degrees than across.
  set.seed(11)
  n <- 300
  xy <- cbind(runif(n, 0, 100), runif(n, 0, 100))
  model <- list(family = "exponential", distance = "planar", anisotropic = TRUE)
  C <- dense_covariance(xy, model, c(phi = 30, sigma2 = 1, tau2 = 0.2, angle = 30, ratio = 3))
  stretched <- data.frame(easting = xy[, 1], northing = xy[, 2], x1 = rnorm(n))
  stretched$y <- 1 + 0.5 * stretched$x1 + drop(crossprod(chol(C), rnorm(n)))
  fit <- polished_fit(data = stretched, anisotropy = TRUE)
  est <- coef(fit, covariance = TRUE)
  expect_lt(abs(est[["angle"]] - 30), 20)
  expect_gt(est[["ratio"]], 1.5)
  expect_named(est, c("(Intercept)", "x1", "phi", "sigma2", "tau2", "angle", "ratio"))
  expect_true(est[["angle"]] >= 0 && est[["angle"]] < 180 && est[["ratio"]] >= 1)
  expect_identical(rownames(vcov(fit))[6:7], c("angle", "log(ratio)"))
  round <- polished_fit(anisotropy = TRUE, fixed = c(ratio = 1, angle = 0))
  expect_equal(coef(round, covariance = TRUE)[1:5], coef(default_fit, covariance = TRUE),
               tolerance = 1e-5)
})

test_that("the polish shows its share of the work on its own bar", {
  old <- options(cli.progress_show_after = 0, cli.progress_handlers_only = "logger")
  on.exit(options(old))
  events <- capture.output(spatsa_fit(y ~ x1, data = polish_sites,
                                      coords = c("easting", "northing"), seed = 1,
                                      niter = 1000, progress = TRUE))
  polish_events <- grep("/1000 ", events, value = TRUE)
  expect_match(polish_events[1], " 0/1000 created$")
  expect_match(polish_events[length(polish_events)], " terminated \\(done\\)$")
  # The engine's bar came first and ended.
  expect_match(events, " 1000/1000 terminated \\(done\\)$", all = FALSE)
})

test_that("a time limit stops the polish between pieces; the session goes on", {
  big <- simulate_sites(3000, phi = 10, sigma2 = 1, tau2 = 0.2, beta = c(1, 0.5), seed = 4)
  long_polish <- function() {
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    spatsa_fit(y ~ x1, big, c("easting", "northing"), niter = 200, seed = 1,
               neighbours = 200, progress = FALSE)
  }
  started <- proc.time()[["elapsed"]]
  expect_error(long_polish(), "time limit")
  expect_lt(proc.time()[["elapsed"]] - started, 10)
  gc()
  expect_identical(coef(polished_fit()), coef(default_fit))
})

test_that("a smoothness whose maximum lies at its limit converges there and is said", {
  # A smooth field of 200 sites whose Matern smoothness has its maximum at
  # the upper limit: the polish used to end short of it, not converged.
  set.seed(3)
  xy <- matrix(stats::runif(400, 0, 100), 200)
  u <- as.matrix(stats::dist(xy)) / 10
  C <- (1 + sqrt(5) * u + 5 * u^2 / 3) * exp(-sqrt(5) * u)
  sites <- data.frame(x = xy[, 1], y = xy[, 2],
                      z = 1 + drop(t(chol(C + 1e-10 * diag(200))) %*% stats::rnorm(200)) +
                        stats::rnorm(200, sd = 0.5))
  free <- spatsa_fit(z ~ 1, sites, c("x", "y"), covariance = "matern",
                     progress = FALSE, seed = 3, cores = 2)
  held <- spatsa_fit(z ~ 1, sites, c("x", "y"), covariance = "matern",
                     smoothness = 25, progress = FALSE, seed = 3, cores = 2)
  expect_true(free$polish$converged)
  expect_gt(coef(free, covariance = TRUE)[["smoothness"]], 24.9)
  expect_gte(as.numeric(logLik(free)), as.numeric(logLik(held)) - 1e-4)
  expect_match(utils::capture.output(summary(free)),
               "smoothness lies at its upper limit", all = FALSE)
  expect_false(any(grepl("limit \\(", utils::capture.output(summary(held)))))
})
