# simulate.R -- the simulated data every validation script shares, and (by
# sourcing its siblings) the fits and the report helpers.  Source it from a
# script of validate/:
#
#   source(file.path(validate_dir, "simulate.R"))
#
# The model: sites uniform in a square of side 100, a trend in an intercept
# and two independent standard normal covariates, a Gaussian process with
# exponential covariance sigma2 exp(-d / phi) of range phi = 10 (a tenth of
# the side) and a nugget tau2.
#
#   n <= exact_limit   exact: one Cholesky factor of the full covariance of
#                      a site set, reused for every field drawn on it;
#   n >  exact_limit   approximate: GpGp's Vecchia simulation (as its
#                      fast_Gp_sim), a draw from the Vecchia approximation of
#                      the same covariance (each site conditioned on its 30
#                      nearest earlier sites in a max-min order, a random
#                      one above 10^5 sites), so estimates there are compared
#                      with the parameters of a slightly different model.
#
# simulate_lattice_fields() draws exactly at any n: the sites are distinct
# points of a fine lattice and the process comes from circulant embedding
# (polish_accuracy.R, polish_start.R and bench/polish_peers.R use it above
# the exact limit); check_lattice_sampler() tests its covariance.

validate_dir <- local({
  here <- NULL
  for (i in rev(seq_len(sys.nframe()))) {
    file <- sys.frame(i)$ofile
    if (!is.null(file)) { here <- dirname(normalizePath(file)); break }
  }
  if (is.null(here)) {
    file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
    here <- if (length(file)) dirname(normalizePath(file[1L])) else "validate"
  }
  here
})

# The parameters every field is drawn with.
validation_truth <- function() {
  list(beta = c("(Intercept)" = 1, x1 = 0.5, x2 = -0.25),
       phi = 10, sigma2 = 1, tau2 = 0.2)
}

# The truth as one named vector in the order of the fit tables.
truth_vector <- function(truth = validation_truth()) {
  c(truth$beta, phi = truth$phi, sigma2 = truth$sigma2, tau2 = truth$tau2)
}

validation_side <- 100

# Largest n simulated exactly: the factor of 10^4 sites takes 800 MB and a
# few minutes of R's reference BLAS.
exact_limit <- 10000

# A site set: n sites uniform in the square and the covariates, drawn from
# 'seed' (R's generator; the state before the call is restored).
simulate_sites <- function(n, seed) {
  with_seed(seed, {
    coords <- cbind(x = stats::runif(n, 0, validation_side),
                    y = stats::runif(n, 0, validation_side))
    X <- cbind(x1 = stats::rnorm(n), x2 = stats::rnorm(n))
    list(n = n, coords = coords, X = X, seed = seed)
  })
}

# The covariance of the response at the sites: sigma2 exp(-d / phi) plus
# tau2 on the diagonal, filled a block of columns at a time so that no
# n x n temporary of distances is held beside it.
site_covariance <- function(coords, truth = validation_truth(), block = 500L) {
  n <- nrow(coords)
  K <- matrix(0, n, n)
  for (first in seq(1L, n, by = block)) {
    cols <- first:min(n, first + block - 1L)
    d <- sqrt(outer(coords[, 1L], coords[cols, 1L], "-")^2 +
              outer(coords[, 2L], coords[cols, 2L], "-")^2)
    K[, cols] <- truth$sigma2 * exp(-d / truth$phi)
  }
  diag(K) <- diag(K) + truth$tau2
  K
}

# A function drawing k fields (process plus nugget, without the trend) on
# the site set as the columns of an n x k matrix, from a seed.  Exact
# sites factor the covariance once here; every call reuses the factor.
field_sampler <- function(sites, truth = validation_truth(),
                          exact = sites$n <= exact_limit, vecchia_m = 30L) {
  if (exact) {
    upper <- chol(site_covariance(sites$coords, truth))
    gc(verbose = FALSE)
    structure(function(k, seed)
      with_seed(seed, crossprod(upper, matrix(stats::rnorm(sites$n * k), sites$n, k))),
      simulation = "exact (Cholesky factor of the full covariance)")
  } else {
    require_gpgp("the approximate simulation above the exact limit")
    factor <- vecchia_factor(sites$coords, truth, vecchia_m)
    structure(function(k, seed)
      with_seed(seed, {
        draws <- matrix(0, sites$n, k)
        for (i in seq_len(k))
          draws[factor$order, i] <- GpGp::fast_Gp_sim_Linv(factor$Linv, factor$neighbours)
        draws
      }),
      simulation = paste0("approximate (GpGp's Vecchia simulation: ",
                          vecchia_m, " neighbours, ", factor$ordering,
                          " order)"))
  }
}

# The factor of the Vecchia approximation of the covariance at the sites,
# by GpGp's routines: an order of the sites (max-min up to 10^5 sites; a
# random one above, where GpGp's max-min ordering takes over 16 GB at 10^6
# sites; fit_model makes the same switch), each site's m nearest earlier
# sites, and the inverse Cholesky factor's entries on them.  Built once per
# site set, it is reused for every field drawn there.
vecchia_factor <- function(coords, truth, m, maxmin_limit = 1e5) {
  n <- nrow(coords)
  maxmin <- n <= maxmin_limit
  # GpGp's max-min ordering starts at a random site: seeded, like the rest.
  order <- with_seed(n, if (maxmin) GpGp::order_maxmin(coords) else sample.int(n))
  ordered <- coords[order, , drop = FALSE]
  # Its neighbour search draws from R's generator too (ties and the first
  # sites): seeded, so that the same draws come back in every run.
  neighbours <- with_seed(n + 1L, GpGp::find_ordered_nn(ordered, min(m, n - 1L)))
  list(order = order, neighbours = neighbours,
       Linv = GpGp::vecchia_Linv(gpgp_covparms(truth), "exponential_isotropic",
                                 ordered, neighbours),
       ordering = if (maxmin) "max-min" else "random")
}

# Exact draws at many sites: the sites are distinct points of a fine
# lattice over the square (cells x cells points, spacing side / cells, at
# the cells' centres), and the fields are drawn on the whole lattice by
# circulant embedding: the covariance on a torus of twice the lattice's
# side in each direction is a nested circulant matrix, diagonalised by the
# two-dimensional FFT.  When all its eigenvalues are nonnegative (checked:
# the exponential of range 10 on a square of side 100 leaves none below
# -1e-12 of the largest), a draw is exactly Gaussian with the exponential
# covariance at every pair of lattice points, so at the sites too.  One
# complex draw gives two independent fields (its real and imaginary
# parts).  Its memory is about 12 (2 cells)^2 doubles: 0.4 GB at 1024
# cells, 1.6 GB at 2048.
lattice_sampler <- function(cells, truth = validation_truth(), tolerance = 1e-12) {
  size <- 2L * cells
  h <- validation_side / cells
  # Torus distances of every lattice offset from the origin.
  wrap <- pmin(0:(size - 1L), size - 0:(size - 1L)) * h
  base <- truth$sigma2 * exp(-sqrt(outer(wrap^2, wrap^2, "+")) / truth$phi)
  eigen <- Re(stats::fft(base))
  rm(base)
  if (min(eigen) < -tolerance * max(eigen))
    stop("circulant embedding of ", cells, " x ", cells, " cells has an ",
         "eigenvalue of ", signif(min(eigen), 3L), ": embed on a larger torus",
         call. = FALSE)
  root <- sqrt(pmax(eigen, 0)) / size
  rm(eigen)
  gc(verbose = FALSE)
  # k fields on the lattice, each a cells x cells matrix (x along rows),
  # read at the lattice indices 'index' (1-based, column-major).
  function(k, seed, index) {
    with_seed(seed, {
      out <- matrix(0, length(index), k)
      for (pair in seq_len(ceiling(k / 2))) {
        z <- complex(real = stats::rnorm(size^2), imaginary = stats::rnorm(size^2))
        w <- stats::fft(root * matrix(z, size, size))
        rm(z)
        w <- w[seq_len(cells), seq_len(cells)][index]
        out[, 2L * pair - 1L] <- Re(w)
        if (2L * pair <= k) out[, 2L * pair] <- Im(w)
      }
      out
    })
  }
}

# A simulated data set of n sites on the lattice of 'cells' x 'cells'
# points (drawn without replacement, so uniform over the lattice), in the
# layout of simulate_fields(): the process exact by circulant embedding,
# plus the nugget, independent at every site.
simulate_lattice_fields <- function(n, k, seed = 1L, truth = validation_truth(),
                                    cells = lattice_cells(n)) {
  if (n > cells^2) stop("n = ", n, " sites need more than ", cells, "^2 lattice points",
                        call. = FALSE)
  h <- validation_side / cells
  index <- with_seed(seed, sample.int(cells^2, n))
  sites <- with_seed(seed + 7L, {
    X <- cbind(x1 = stats::rnorm(n), x2 = stats::rnorm(n))
    list(n = n, coords = cbind(x = ((index - 1L) %% cells + 0.5) * h,
                               y = ((index - 1L) %/% cells + 0.5) * h),
         X = X, seed = seed)
  })
  started <- proc.time()[["elapsed"]]
  draw <- lattice_sampler(cells, truth)
  process <- draw(k, seed + 1L, index)
  nugget <- with_seed(seed + 2L, matrix(stats::rnorm(n * k, sd = sqrt(truth$tau2)), n, k))
  y <- field_responses(sites, process + nugget, truth)
  c(sites, list(y = y, truth = truth,
                simulation = sprintf(paste0("exact (circulant embedding on a %d x %d ",
                                            "lattice, spacing %.3g)"), cells, cells, h),
                simulation_seconds = proc.time()[["elapsed"]] - started))
}

# Stops unless the lattice sampler's draws have the model's covariance:
# 'draws' fields on a 32 x 32 lattice at pairs of points at lags 0 to 4
# cells along both axes and the diagonal, each sample covariance within 5
# of its standard errors of the model's (a Gaussian pair's sample
# covariance has variance (C_ij^2 + C_ii C_jj) / draws).
check_lattice_sampler <- function(draws = 10000L, truth = validation_truth()) {
  cells <- 32L
  h <- validation_side / cells
  at <- function(i, j) i + (j - 1L) * cells
  index <- c(at(5L, 5L), at(6L, 5L), at(5L, 7L), at(9L, 9L), at(20L, 5L), at(32L, 32L))
  coords <- cbind(((index - 1L) %% cells + 0.5) * h, ((index - 1L) %/% cells + 0.5) * h)
  model <- truth$sigma2 * exp(-as.matrix(stats::dist(coords)) / truth$phi)
  sample <- stats::cov(t(lattice_sampler(cells, truth)(draws, 11L, index)))
  se <- sqrt((model^2 + outer(diag(model), diag(model))) / draws)
  worst <- max(abs(sample - model) / se)
  if (worst > 5)
    stop("the lattice sampler's sample covariance lies ", signif(worst, 3L),
         " standard errors from the model's", call. = FALSE)
  invisible(worst)
}

# The lattice for n sites: at least 10 points a site, at most 2048 cells
# a side (10^5 sites: 1024 cells, spacing 0.1, a hundredth of the range).
lattice_cells <- function(n) {
  cells <- 2^ceiling(log2(sqrt(10 * n)))
  as.integer(min(max(cells, 256), 2048))
}

# The responses of the fields: trend plus each field, as an n x k matrix.
field_responses <- function(sites, fields, truth = validation_truth()) {
  trend <- drop(cbind(1, sites$X) %*% truth$beta)
  trend + fields
}

# A simulated data set: the site set and k responses drawn on it, from one
# seed for the sites and one for the fields.  A list: n; coords (n x 2);
# X (n x 2, the covariates without the intercept); y (n x k, one field a
# column); truth (as validation_truth()); simulation (its description) and
# simulation_seconds.
simulate_fields <- function(n, k, seed = 1L, truth = validation_truth(),
                            exact = n <= exact_limit) {
  sites <- simulate_sites(n, seed)
  started <- proc.time()[["elapsed"]]
  draw <- field_sampler(sites, truth, exact = exact)
  y <- field_responses(sites, draw(k, seed + 1L), truth)
  c(sites, list(y = y, truth = truth,
                simulation = attr(draw, "simulation"),
                simulation_seconds = proc.time()[["elapsed"]] - started))
}

# Evaluates 'expr' with R's generator seeded from 'seed', then restores the
# generator's earlier state (or its absence).
with_seed <- function(seed, expr) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had) old <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = globalenv())
          else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
            rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  expr
}

source(file.path(validate_dir, "fits.R"))
source(file.path(validate_dir, "report.R"))
