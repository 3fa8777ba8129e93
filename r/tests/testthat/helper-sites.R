# Simulated sites for the tests: a Gaussian field with exponential
# covariance sigma2 * exp(-d / phi) plus a nugget tau2 and a linear trend,
# drawn exactly (Cholesky factor of the full covariance).  The R generator
# is seeded here and restored afterwards, so the tests leave the caller's
# random stream alone.
simulate_sites <- function(n, phi, sigma2, tau2, beta, side = 100,
                           seed = 1L) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  k <- length(beta) - 1L
  sites <- data.frame(easting = runif(n, 0, side), northing = runif(n, 0, side))
  X <- matrix(rnorm(n * k), n, k, dimnames = list(NULL, sprintf("x%d", seq_len(k))))
  d <- as.matrix(dist(sites))
  field <- drop(crossprod(chol(sigma2 * exp(-d / phi)), rnorm(n)))
  sites$y <- drop(cbind(1, X) %*% beta) + field + rnorm(n, sd = sqrt(tau2))
  cbind(sites, X)
}

# Runs first() and second() from the same state of R's generator, from
# which a fit without a 'seed' draws the seed of its estimation: the two
# fits then see the same random stream.  The caller's generator state is
# restored afterwards.  Returns the list of the two results.
same_seed_pair <- function(first, second, seed = 20240L) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  a <- first()
  set.seed(seed)
  b <- second()
  list(a, b)
}

# .C call of the entry with the given site table; beta gets 'guard'
# extra slots holding 777 to show what the entry writes.
call_entry <- function(table, m, t0 = 10L, niter = 20L, guard = 2L) {
  table <- as.matrix(table)
  p <- ncol(table) - 2L
  .C("KVTc", data = as.double(table), ncol = as.integer(ncol(table)),
     n = as.integer(nrow(table)), m = as.integer(m), t0 = as.integer(t0),
     niter = as.integer(niter), burnin = 0L,
     beta = rep(777, max(p, 0L) + guard), phi = 777, sigma2 = 777, tau2 = 777,
     PACKAGE = "spatsa")
}

# Evaluates 'expr' without the warning about t0 < 50: the tests use a small
# t0 to keep fits short or to make restarts happen, not to test that.
small_t0 <- function(expr)
  withCallingHandlers(expr, warning = function(w)
    if (startsWith(conditionMessage(w), "t0 < 50")) invokeRestart("muffleWarning"))
