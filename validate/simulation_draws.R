# simulation_draws.R -- how close the sequential (Vecchia) draws of
# simulate() come to the model's covariance, beside exact draws, measured
# side by side in one run.
#
# Sites uniform in a 100 x 100 square (SIM_SITES, default 1000), the
# exponential model with range 10, partial sill 1 and nugget 0 (the signal),
# nsim draws (SIM_DRAWS, default 4000) exactly and sequentially from k =
# 5, 10 and 30 nearest earlier sites (maxmin order).  For pairs of sites
# binned by distance it prints the mean sample covariance of the draws
# beside the model's mean covariance of the same pairs, and the root mean
# squared error over all pairs of the sample covariance against the model
# (exact draws show the Monte Carlo noise alone), with the time of each.
# Run: Rscript validate/simulation_draws.R after 'make r-install'
# (VALIDATE_SMOKE=1: 200 sites, 500 draws, in seconds).

here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else getwd()
})
local_library <- file.path(dirname(here), "build", "R-library")
if (dir.exists(local_library)) .libPaths(c(local_library, .libPaths()))
suppressPackageStartupMessages(library(spatsa))

smoke <- nzchar(Sys.getenv("VALIDATE_SMOKE"))
n <- if (smoke) 200L else as.integer(Sys.getenv("SIM_SITES", "1000"))
nsim <- if (smoke) 500L else as.integer(Sys.getenv("SIM_DRAWS", "4000"))
phi <- 10

set.seed(11)
sites <- data.frame(x = runif(n, 0, 100), z = runif(n, 0, 100), y = rnorm(n))
# A fit whose parameters are then set to the model's: the draws are of
# that model (simulate() plugs in coef(fit, covariance = TRUE)).
fit <- spatsa_fit(coords = as.matrix(sites[c("x", "z")]), y = sites$y,
                  standardize = FALSE, niter = 200, t0 = 50, seed = 1,
                  method = "design", progress = FALSE, se = FALSE)
fit$coefficients[] <- 0
fit$phi <- phi
fit$sigma2 <- 1
fit$tau2 <- 0

d <- as.matrix(dist(sites[c("x", "z")]))
model <- exp(-d / phi)
upper <- upper.tri(d)
bins <- cut(d[upper], c(0, 2, 5, 10, 20, 40, Inf), right = FALSE)

rows <- list()
for (k in list(Inf, 30, 10, 5)) {
  started <- proc.time()[["elapsed"]]
  draws <- as.matrix(simulate(fit, nsim = nsim, seed = 3, type = "signal",
                              neighbours = k, cores = 4))
  seconds <- proc.time()[["elapsed"]] - started
  sample <- tcrossprod(draws - rowMeans(draws)) / (nsim - 1)
  by_bin <- tapply(sample[upper], bins, mean)
  rows[[length(rows) + 1L]] <- c(
    k = k, seconds = seconds,
    variance = mean(diag(sample)),
    by_bin,
    rmse = sqrt(mean((sample[upper] - model[upper])^2)))
}
table <- do.call(rbind, rows)
model_row <- c(k = NA, seconds = NA, variance = 1,
               tapply(model[upper], bins, mean), rmse = NA)
table <- rbind(model = model_row, table)
rownames(table) <- c("model", "exact", "k = 30", "k = 10", "k = 5")
cat(sprintf("Draws of the signal at %d sites (range %g, partial sill 1, no nugget), %d draws each;\n",
            n, phi, nsim))
cat("mean sample covariance of the pairs in each distance bin, and the RMSE of\n",
    "every pair's sample covariance against the model's:\n", sep = "")
print(round(table, 4))
