# Offsets: offset() terms of the formula are part of the trend with their
# coefficient fixed at 1.  They were dropped without a word (Meuse gave
# the same estimates with and without one).

meuse_sites <- function() {
  skip_if_not_installed("sp")
  env <- new.env()
  utils::data(meuse, package = "sp", envir = env)
  sites <- env$meuse
  sites$log_copper <- log(sites$copper)
  sites$log_ratio <- log(sites$zinc) - sites$log_copper
  sites
}
meuse_fit <- function(formula, data, ...)
  spatsa_fit(formula, data, c("x", "y"), m = 80, niter = 600, seed = 4,
             method = "design", progress = FALSE, ...)

test_that("an offset is fitted, added to fitted values and predictions, and kept out of residuals", {
  s <- meuse_sites()
  with_offset <- meuse_fit(log(zinc) ~ dist + offset(log(copper)), s)
  shifted <- meuse_fit(log_ratio ~ dist, s)
  without <- meuse_fit(log(zinc) ~ dist, s)
  # The model of log(zinc) with offset log(copper) is the model of their
  # difference: the same estimates from the same seed, other than without it.
  expect_identical(coef(with_offset, covariance = TRUE), coef(shifted, covariance = TRUE))
  expect_false(isTRUE(all.equal(coef(with_offset), coef(without))))
  expect_equal(unname(fitted(with_offset)), unname(fitted(shifted)) + s$log_copper)
  expect_equal(unname(residuals(with_offset)), log(s$zinc) - unname(fitted(with_offset)))
  expect_equal(residuals(with_offset), residuals(shifted))
  expect_equal(as.numeric(logLik(with_offset)), as.numeric(logLik(shifted)))
  if (requireNamespace("generics", quietly = TRUE))
    expect_equal(generics::augment(with_offset)[["log(zinc)"]], log(s$zinc))

  grid <- s[c(3, 50, 120), c("x", "y", "dist", "copper", "log_copper")]
  grid$x <- grid$x + 25
  for (type in c("response", "signal", "trend"))
    expect_equal(predict(with_offset, grid, type = type),
                 predict(shifted, grid, type = type) + grid$log_copper,
                 info = type)
  ci <- predict(with_offset, grid, interval = "prediction")
  expect_equal(unname(ci[, "upr"] - ci[, "lwr"]),
               unname(predict(shifted, grid, interval = "prediction")[, "upr"] -
                        predict(shifted, grid, interval = "prediction")[, "lwr"]))
  # At the observed sites too, and a missing offset gives an NA row.
  expect_equal(predict(with_offset), predict(shifted) + s$log_copper)
  grid$copper[2] <- NA
  expect_identical(unname(is.na(predict(with_offset, grid))), c(FALSE, TRUE, FALSE))
  # Draws, unconditional and conditional, carry the offset too.
  expect_equal(simulate(with_offset, nsim = 2, seed = 1),
               simulate(shifted, nsim = 2, seed = 1) + s$log_copper,
               ignore_attr = TRUE)
  grid$copper[2] <- 5
  expect_equal(predict(with_offset, grid, nsim = 2, seed = 1),
               predict(shifted, grid, nsim = 2, seed = 1) + log(grid$copper),
               ignore_attr = TRUE)
  # New data without the offset's variable cannot be predicted.
  expect_error(predict(with_offset, grid[c("x", "y", "dist")]), "lacks the column 'copper'")
})

test_that("an offset that is not finite at a site is an error naming it", {
  s <- meuse_sites()
  s$copper[7] <- 0
  expect_error(meuse_fit(log(zinc) ~ dist + offset(log(copper)), s),
               "offset\\(log\\(copper\\)\\)' has infinite values in 1 row \\(row 7\\)")
})
