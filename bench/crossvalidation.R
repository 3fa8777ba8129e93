# crossvalidation.R -- spatsa_cv() beside the loop a user writes by hand,
# measured side by side in one run: on the example sites (examples/
# sites.csv, 1500 sites) and, when the sp package is installed, on the
# Meuse data (155 sites, log(zinc) ~ sqrt(dist)).
#
#   - 10-fold refit: spatsa_cv(refit = TRUE) against the hand-written loop
#     over the same folds (spatsa_fit() on the other folds, predict() at
#     the fold), with the same fold seeds;
#   - 10-fold and leave-one-out with the fit's parameters (spatsa_cv()
#     default), and exact leave-one-out from the dense inverse covariance
#     written out in R (the closed form (Q r)_i / Q_ii), its reference.
#
#   - the 10-fold refit again on CV_WIDE_CORES cores (default 12, at most
#     the machine's), the folds refitted side by side.
#
# Prints the seconds, RMSPE, coverage of the 95 % intervals and mean CRPS
# of each, and the ratios of the times.  Run: Rscript bench/crossvalidation.R
# after 'make r-install' (CV_CORES= threads, default 4).

here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else getwd()
})
top <- dirname(here)
local_library <- file.path(top, "build", "R-library")
if (dir.exists(local_library)) .libPaths(c(local_library, .libPaths()))
suppressPackageStartupMessages(library(spatsa))
cores <- as.integer(Sys.getenv("CV_CORES", "4"))
wide <- min(as.integer(Sys.getenv("CV_WIDE_CORES", "12")), parallel::detectCores())

seconds <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}

scores <- function(observed, fit, se) {
  e <- observed - fit
  z <- e / se
  c(rmspe = sqrt(mean(e^2)), coverage = mean(abs(z) <= qnorm(0.975)),
    crps = mean(se * (z * (2 * pnorm(z) - 1) + 2 * dnorm(z) - 1 / sqrt(pi))))
}

# The loop by hand: refit on the other folds, predict the fold.
hand_loop <- function(formula, data, coords, label, seeds) {
  fit <- numeric(nrow(data))
  se <- numeric(nrow(data))
  for (f in sort(unique(label))) {
    held <- label == f
    fold_fit <- spatsa_fit(formula, data = data[!held, ], coords = coords,
                           seed = seeds[f], cores = cores, progress = FALSE,
                           se = FALSE)
    p <- predict(fold_fit, data[held, ], se.fit = TRUE, cores = cores)
    fit[held] <- p$fit
    se[held] <- p$se.fit
  }
  list(fit = fit, se = se)
}

# Exact leave-one-out with the fit's parameters, by the dense inverse.
dense_loo <- function(fit, data, coords, response) {
  est <- coef(fit, covariance = TRUE)
  p <- length(est) - 3L
  X <- model.matrix(fit)
  xy <- as.matrix(data[coords])
  C <- est[["sigma2"]] * exp(-as.matrix(dist(xy)) / est[["phi"]]) +
    diag(est[["tau2"]], nrow(xy))
  Q <- chol2inv(chol(C))
  r <- response - drop(X %*% est[seq_len(p)])
  q <- diag(Q)
  list(fit = response - drop(Q %*% r) / q, se = sqrt(1 / q))
}

run_case <- function(name, formula, data, coords, seed) {
  response <- eval(formula[[2L]], data)
  fit <- spatsa_fit(formula, data = data, coords = coords, seed = seed,
                    cores = cores, progress = FALSE)
  refit <- seconds(spatsa_cv(fit, folds = 10, refit = TRUE, seed = seed,
                             cores = cores, progress = FALSE))
  # The same folds and fold seeds for the hand-written loop.
  label <- refit$value$predictions$fold
  seeds <- local({
    old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
    set.seed(seed)
    sample(rep_len(seq_len(10), nrow(data)))
    s <- sample.int(.Machine$integer.max, 10)
    if (!is.null(old)) assign(".Random.seed", old, envir = globalenv())
    s
  })
  hand <- seconds(hand_loop(formula, data, coords, label, seeds))
  side <- seconds(spatsa_cv(fit, folds = 10, refit = TRUE, seed = seed,
                            cores = wide, progress = FALSE))
  fixed10 <- seconds(spatsa_cv(fit, folds = 10, seed = seed, cores = cores))
  loo <- seconds(spatsa_cv(fit, folds = "loo", cores = cores))
  exact <- seconds(dense_loo(fit, data, coords, response))
  of_cv <- function(r) r$value$statistics[c("rmspe", "coverage", "crps")]
  rows <- rbind(
    "10-fold refit, spatsa_cv(refit = TRUE)" = c(refit$seconds, of_cv(refit)),
    "10-fold refit, spatsa_cv(refit = TRUE), more cores" = c(side$seconds, of_cv(side)),
    "10-fold refit, hand-written loop" =
      c(hand$seconds, scores(response, hand$value$fit, hand$value$se)),
    "10-fold, fitted parameters" = c(fixed10$seconds, of_cv(fixed10)),
    "leave-one-out, fitted parameters" = c(loo$seconds, of_cv(loo)),
    "leave-one-out, exact (dense inverse in R)" =
      c(exact$seconds, scores(response, exact$value$fit, exact$value$se)))
  colnames(rows)[1L] <- "seconds"
  cat("\n", name, ": ", nrow(data), " sites, ", deparse(formula), ", ",
      cores, " threads\n", sep = "")
  print(round(rows, 4L))
  cat(sprintf("  hand-written loop / spatsa_cv(refit = TRUE): %.2f x the time\n",
              hand$seconds / refit$seconds))
  cat(sprintf("  hand-written loop / spatsa_cv(refit = TRUE) on %d cores: %.2f x the time\n",
              wide, hand$seconds / side$seconds))
  cat(sprintf("  hand-written loop / spatsa_cv(folds = \"loo\"): %.0f x the time\n",
              hand$seconds / loo$seconds))
  # The refits' predictions equal the loop's (same folds, same seeds).
  cat(sprintf("  largest difference of the refits' predictions from the loop's: %.2g\n",
              max(abs(refit$value$predictions$fit - hand$value$fit))))
  invisible(rows)
}

sites <- read.csv(file.path(top, "examples", "sites.csv"))
run_case("Example sites", y ~ elevation + slope, sites, c("easting", "northing"), 1)
if (requireNamespace("sp", quietly = TRUE)) {
  data("meuse", package = "sp", envir = environment())
  meuse$log_zinc <- log(meuse$zinc)
  meuse$sqrt_dist <- sqrt(meuse$dist)
  run_case("Meuse", log_zinc ~ sqrt_dist, meuse, c("x", "y"), 1)
}
