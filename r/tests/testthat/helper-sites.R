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

# Runs make() until two consecutive calls of the estimation fall into the
# same two-second window of the clock, from which the estimation takes its
# seed; the calls then see the same random stream.  Returns the list of
# results of the pair.
same_seed_pair <- function(first, second, attempts = 10L) {
  for (attempt in seq_len(attempts)) {
    before <- floor(as.numeric(Sys.time()))
    a <- first()
    b <- second()
    after <- floor(as.numeric(Sys.time()))
    if (before %/% 2 == after %/% 2) return(list(a, b))
  }
  stop("the pair of fits never ran within one two-second window")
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
