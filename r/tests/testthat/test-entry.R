# The estimation entry as R reaches it: the registered routine, the
# column-major site table, the number of coefficients written and the
# order in which they come back.

test_that("the entry writes p coefficients and leaves the rest of beta alone", {
  sites <- simulate_sites(12, phi = 5, sigma2 = 0.5, tau2 = 0.5,
                          beta = c(0.3, 0.2), side = 20)
  cases <- list(
    list(columns = c("easting", "northing", "y", "x1"), p = 2L),
    list(columns = c("easting", "northing", "y"), p = 1L)
  )
  for (case in cases) {
    out <- call_entry(sites[case$columns], m = 12L)
    expect_length(out$beta, case$p + 2L)
    expect_true(all(is.finite(out$beta[seq_len(case$p)])))
    expect_true(all(out$beta[seq_len(case$p)] != 777))
    expect_equal(out$beta[case$p + 1:2], c(777, 777))
    expect_true(all(c(out$phi, out$sigma2, out$tau2) > 0))
  }
})

test_that("a call outside the entry's limits returns NaN at once", {
  sites <- as.matrix(simulate_sites(6, phi = 5, sigma2 = 0.5, tau2 = 0.5,
                                    beta = c(0.3, 0.2), side = 20))
  table <- sites[, c("easting", "northing", "y", "x1")]
  cases <- list(m_above_n = list(m = 7L), m_zero = list(m = 0L),
                niter_zero = list(niter = 0L), t0_zero = list(t0 = 0L))
  for (name in names(cases)) {
    args <- modifyList(list(table = table, m = 3L, t0 = 10L, niter = 20L),
                       cases[[name]])
    out <- do.call(call_entry, args)
    expect_true(all(is.nan(c(out$beta[1:2], out$phi, out$sigma2, out$tau2))),
                label = name)
    expect_equal(out$beta[3:4], c(777, 777), label = name)
  }
  # Fewer than three columns: no response, no coefficient to write.
  out <- call_entry(table[, 1:2], m = 3L)
  expect_true(is.nan(out$phi) && is.nan(out$sigma2) && is.nan(out$tau2))
  expect_equal(out$beta, c(777, 777))
})

test_that("ncol = NA_integer_ is refused without touching beta", {
  # Regression: NA_integer_ is INT_MIN to the entry, and p = ncol - 2
  # wrapped to about 2^31, so the NaN of the refused call went far past
  # beta and the session died with a segfault.  An ncol outside its limits
  # writes NaN to phi, sigma2 and tau2 only; KVTc_run sets only its status.
  table <- as.matrix(simulate_sites(6, 5, 0.5, 0.5, c(0.3, 0.2), side = 20)
                     [c("easting", "northing", "y", "x1")])
  for (ncol in c(NA_integer_, -.Machine$integer.max)) {
    out <- .C("KVTc", data = as.double(table), ncol = ncol, n = 6L, m = 3L,
              t0 = 10L, niter = 20L, burnin = 0L, beta = rep(777, 4),
              phi = 777, sigma2 = 777, tau2 = 777, NAOK = TRUE,
              PACKAGE = "spatsa")
    expect_true(is.nan(out$phi) && is.nan(out$sigma2) && is.nan(out$tau2))
    expect_equal(out$beta, rep(777, 4))
  }
  run <- .C("KVTc_run", data = as.double(table), ncol = NA_integer_, n = 6L,
            m = 3L, t0 = 10L, niter = 20L, seed = 1L, chunk = 5L,
            theta = rep(777, 5), accepted = 0L, restarts = 0L,
            estimate = rep(777, 5), trace = rep(777, 25), trace_rows = 5L,
            restart_at = rep(-7L, 4), restart_at_len = 4L, status = 99L,
            NAOK = TRUE, PACKAGE = "spatsa")
  expect_identical(run$status, -1L)
  expect_equal(c(run$theta, run$estimate, run$trace), rep(777, 35))
  expect_equal(run$restart_at, rep(-7L, 4))
})

test_that("the entry is registered with the types of its arguments", {
  table <- as.matrix(simulate_sites(6, 5, 0.5, 0.5, c(0.3), side = 20)
                     [c("easting", "northing", "y")])
  # A double where the entry reads an int is refused by R before the call.
  expect_error(.C("KVTc", as.double(table), 3, 6L, 3L, 10L, 20L, 0L,
                  double(1), double(1), double(1), double(1),
                  PACKAGE = "spatsa"))
  expect_error(.C("KVTc", as.double(table), 3L, 6L, 3L, 10L, 20L, 0L,
                  double(1), double(1), double(1), PACKAGE = "spatsa"))
})

test_that("coordinates, response and covariates reach the entry in their columns", {
  # Trend coefficients of distinct sizes and signs, a weak spatial field:
  # a table sent row by row, or with its columns out of order, or
  # coefficients read back in the wrong order, all land far from these.
  truth <- c("(Intercept)" = 5, x1 = 1.5, x2 = -0.8)
  sites <- simulate_sites(300, phi = 5, sigma2 = 0.2, tau2 = 0.3,
                          beta = truth, seed = 7L)
  fit <- spatsa_fit(y ~ x1 + x2, data = sites,
                    coords = c("easting", "northing"),
                    m = 60, t0 = 50, niter = 1000)
  expect_named(coef(fit), names(truth))
  # Over replicate fits the coefficients spread with sd of about 0.05.
  expect_lt(max(abs(coef(fit) - truth)), 0.3)

  # The same sites with the covariates swapped give the swapped answer.
  swapped <- spatsa_fit(y ~ x2 + x1, data = sites,
                        coords = c("easting", "northing"),
                        m = 60, t0 = 50, niter = 1000)
  expect_named(coef(swapped), c("(Intercept)", "x2", "x1"))
  expect_lt(max(abs(coef(swapped) - truth[c(1, 3, 2)])), 0.3)
})
