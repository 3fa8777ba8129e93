# prediction.R -- accuracy and speed of predict() (kriging through the
# module's spatsa_predict), measured side by side in one run:
#
#   1. exact kriging (neighbours = Inf) against a dense solve() in R,
#      n = 500: largest relative difference of predictions and standard
#      errors;
#   2. local kriging, 50 neighbours, against exact kriging on a simulated
#      exponential field with a nugget, n = 4000, range a tenth of the
#      domain: root mean squared prediction error of each against the
#      held-out truth, and the mean absolute relative difference of the
#      standard errors;
#   3. cross-validation on examples/sites.csv (a random 10 % held out):
#      spatsa with its own fitted parameters against fields'
#      spatialProcess (exact likelihood, exponential covariance);
#   4. time per new site for 10^5 new sites from 10^6 observed, 50
#      neighbours, on 1, 8 and all threads, beside GpGp::predictions on
#      the same data and neighbour count (one OpenMP thread); the speed-up
#      of 8 threads over 1 both for the whole call and beyond the call's
#      one-off cost (the k-d tree over the observed sites, built on one
#      thread), measured by a call for 16 new sites on as many threads.
#
# Ends with one table: each figure, its target and whether it is met.
# 'make bench' runs it with the package installed in build/R-library and
# the peers (fields, GpGp) in build/R-peers.  PREDICTION_BENCH_OUT names
# the CSV file the table is also written to.

here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else getwd()
})
top <- dirname(here)
suppressPackageStartupMessages({
  library(spatsa)
  library(fields)
  library(GpGp)
})
out_file <- Sys.getenv("PREDICTION_BENCH_OUT",
                       file.path(top, "build", "bench", "prediction.csv"))

figures <- data.frame(figure = character(), value = numeric(),
                      target = character(), met = logical(),
                      stringsAsFactors = FALSE)
record <- function(figure, value, target, met) {
  figures[nrow(figures) + 1L, ] <<- list(figure, value, target, met)
  cat(sprintf("  %-62s %12.4g   target %s: %s\n", figure, value, target,
              if (is.na(met)) "-" else if (met) "met" else "NOT met"))
}

# An exact Gaussian field with exponential covariance at the sites xy,
# plus a nugget.
simulate_field <- function(xy, phi, sigma2, tau2) {
  d <- as.matrix(dist(xy))
  drop(crossprod(chol(sigma2 * exp(-d / phi)), rnorm(nrow(xy)))) +
    rnorm(nrow(xy), sd = sqrt(tau2))
}

# A fit object to predict from, with its parameters replaced by 'truth'
# (the estimation is not what these figures measure).
quick_fit <- function(data) {
  suppressWarnings(spatsa_fit(y ~ x1, data = data, coords = c("x", "z"),
                              niter = 200, t0 = 50, seed = 1,
                              method = "design"))
}

cat("Prediction: accuracy and speed\n\n")

# --- 1. exact kriging against solve() -------------------------------------
set.seed(101)
n <- 500L
truth <- c("(Intercept)" = 1, x1 = 0.5, phi = 0.1, sigma2 = 1, tau2 = 0.1)
obs <- data.frame(x = runif(n), z = runif(n), x1 = rnorm(n))
obs$y <- 1 + 0.5 * obs$x1 + simulate_field(obs[c("x", "z")], 0.1, 1, 0.1)
new <- data.frame(x = runif(200), z = runif(200), x1 = rnorm(200))
fit <- quick_fit(obs)
got <- predict(fit, new, se.fit = TRUE, neighbours = Inf, parameters = truth)
C <- truth[["sigma2"]] * exp(-as.matrix(dist(obs[c("x", "z")])) / truth[["phi"]]) +
  diag(truth[["tau2"]], n)
cross <- truth[["sigma2"]] *
  exp(-sqrt(outer(new$x, obs$x, "-")^2 + outer(new$z, obs$z, "-")^2) / truth[["phi"]])
resid <- obs$y - (1 + 0.5 * obs$x1)
want_mean <- 1 + 0.5 * new$x1 + drop(cross %*% solve(C, resid))
want_se <- sqrt(truth[["sigma2"]] + truth[["tau2"]] -
                  rowSums(cross * t(solve(C, t(cross)))))
cat("1. exact kriging against solve() in R, n = 500, 200 new sites\n")
rel_mean <- max(abs(got$fit - want_mean) / pmax(abs(want_mean), 1e-300))
rel_se <- max(abs(got$se.fit - want_se) / want_se)
record("exact vs solve(): max relative difference, predictions", rel_mean,
       "<= 1e-10", rel_mean <= 1e-10)
record("exact vs solve(): max relative difference, standard errors", rel_se,
       "<= 1e-10", rel_se <= 1e-10)

# --- 2. local (k = 50) against exact kriging ------------------------------
set.seed(202)
n <- 4000L
held <- 500L
all_xy <- data.frame(x = runif(n + held), z = runif(n + held))
x1 <- rnorm(n + held)
signal <- 1 + 0.5 * x1 + simulate_field(all_xy, 0.1, 1, 0)
y <- signal + rnorm(n + held, sd = sqrt(0.1))
obs <- data.frame(all_xy[seq_len(n), ], x1 = x1[seq_len(n)], y = y[seq_len(n)])
test <- data.frame(all_xy[n + seq_len(held), ], x1 = x1[n + seq_len(held)])
test_y <- y[n + seq_len(held)]
fit <- quick_fit(obs)
cores <- parallel::detectCores()
timed <- function(expr) {
  t <- system.time(value <- expr)[["elapsed"]]
  list(value = value, seconds = t)
}
exact <- timed(predict(fit, test, se.fit = TRUE, neighbours = Inf,
                       parameters = truth, cores = cores))
local <- timed(predict(fit, test, se.fit = TRUE, neighbours = 50,
                       parameters = truth, cores = cores))
rmspe <- function(p) sqrt(mean((p - test_y)^2))
cat("\n2. local kriging (50 neighbours) against exact kriging, n = 4000,",
    "range 0.1 of the unit square, nugget 0.1, 500 held-out sites\n")
cat(sprintf("   RMSPE exact %.5f (%.1f s), local %.5f (%.2f s)\n",
            rmspe(exact$value$fit), exact$seconds, rmspe(local$value$fit),
            local$seconds))
rmspe_ratio <- rmspe(local$value$fit) / rmspe(exact$value$fit) - 1
se_diff <- mean(abs(local$value$se.fit / exact$value$se.fit - 1))
record("local vs exact: RMSPE relative excess", rmspe_ratio, "<= 0.01",
       abs(rmspe_ratio) <= 0.01)
record("local vs exact: mean |relative difference| of standard errors",
       se_diff, "< 0.02", se_diff < 0.02)

# --- 3. cross-validation on the example sites against fields --------------
sites <- read.csv(file.path(top, "examples", "sites.csv"))
set.seed(303)
out <- sample(nrow(sites), round(0.1 * nrow(sites)))
train <- sites[-out, ]
hold <- sites[out, ]
own <- spatsa_fit(y ~ elevation + slope, data = train,
                  coords = c("easting", "northing"), seed = 1)
ours <- predict(own, hold)
peer <- spatialProcess(as.matrix(train[c("easting", "northing")]), train$y,
                       Z = as.matrix(train[c("elevation", "slope")]),
                       mKrig.args = list(m = 1),
                       cov.args = list(Covariance = "Matern", smoothness = 0.5))
theirs <- drop(predict(peer, xnew = as.matrix(hold[c("easting", "northing")]),
                       Z = as.matrix(hold[c("elevation", "slope")])))
cv <- c(spatsa = sqrt(mean((ours - hold$y)^2)),
        fields = sqrt(mean((theirs - hold$y)^2)))
cat("\n3. cross-validation on examples/sites.csv,", length(out), "of",
    nrow(sites), "sites held out\n")
cat(sprintf("   RMSPE spatsa %.4f (its own estimates, 50 neighbours), fields %.4f (exact ML)\n",
            cv[["spatsa"]], cv[["fields"]]))
cv_ratio <- cv[["spatsa"]] / cv[["fields"]] - 1
record("cross-validation: RMSPE of spatsa relative to fields, excess", cv_ratio,
       "<= 0.03", cv_ratio <= 0.03)

# --- 4. speed: 10^5 new sites from 10^6 observed ---------------------------
set.seed(404)
n <- 1e6
m <- 1e5
side <- 1000
big <- data.frame(x = runif(n, 0, side), z = runif(n, 0, side), x1 = rnorm(n))
big$y <- 1 + 0.5 * big$x1 + sin(big$x / 50) * cos(big$z / 70) + rnorm(n, sd = 0.3)
grid <- data.frame(x = runif(m, 0, side), z = runif(m, 0, side), x1 = rnorm(m))
speed_truth <- c("(Intercept)" = 1, x1 = 0.5, phi = side / 10, sigma2 = 1,
                 tau2 = 0.1)
fit <- quick_fit(big)
cat("\n4. speed: 10^5 new sites from 10^6 observed, 50 neighbours\n")
# spatsa's times are the median of three runs (the machine may be shared);
# GpGp's is one run.
median_of_three <- function(run_once) {
  runs <- lapply(1:3, function(i) run_once())
  seconds <- vapply(runs, `[[`, 0, "seconds")
  list(value = runs[[1L]]$value, seconds = stats::median(seconds))
}
run <- function(threads)
  median_of_three(function()
    timed(predict(fit, grid, se.fit = TRUE, neighbours = 50,
                  parameters = speed_truth, cores = threads)))
one <- run(1L)
eight <- run(8L)
every <- run(cores)
# The cost of a call that is not a new site's, on as many threads: the
# checks, the observed sites put in Z-order (on the threads) and the k-d
# tree over them (on the calling thread alone).  A call for 16 new sites
# is almost all of it.
one_off <- function(threads)
  median_of_three(function()
    timed(predict(fit, grid[1:16, ], neighbours = 50, parameters = speed_truth,
                  cores = threads)))
fixed <- list(one = one_off(1L), eight = one_off(8L), every = one_off(cores))
peer <- timed(predictions(locs_pred = as.matrix(grid[c("x", "z")]),
                          X_pred = cbind(1, grid$x1), y_obs = big$y,
                          locs_obs = as.matrix(big[c("x", "z")]),
                          X_obs = cbind(1, big$x1), beta = c(1, 0.5),
                          covparms = c(1, side / 10, 0.1),
                          covfun_name = "exponential_isotropic", m = 50))
per_site <- function(t) 1e6 * t$seconds / m
phase <- function(t, f) t$seconds - f$seconds
show <- function(label, t, f)
  cat(sprintf(paste0("   %-18s %8.2f s  %7.2f us a new site; one-off cost %.3f s, ",
                     "beyond it %7.2f us a new site\n"),
              label, t$seconds, per_site(t), f$seconds, 1e6 * phase(t, f) / m))
show("spatsa 1 thread", one, fixed$one)
show("spatsa 8 threads", eight, fixed$eight)
show(sprintf("spatsa %d threads", cores), every, fixed$every)
cat(sprintf("   GpGp::predictions (OMP_NUM_THREADS=%s) %8.2f s  %7.2f us a new site\n",
            Sys.getenv("OMP_NUM_THREADS", "unset"), peer$seconds, per_site(peer)))
agreement <- sqrt(mean((one$value$fit - peer$value)^2)) / stats::sd(peer$value)
cat(sprintf("   spatsa and GpGp predictions: RMS difference %.3g of their sd\n", agreement))
record("speed: GpGp::predictions time / spatsa 1 thread", peer$seconds / one$seconds,
       "> 1", peer$seconds > one$seconds)
record("speed: spatsa 1 thread / 8 threads, whole call", one$seconds / eight$seconds,
       ">= 6", one$seconds / eight$seconds >= 6)
beyond <- phase(one, fixed$one) / phase(eight, fixed$eight)
record("speed: spatsa 1 thread / 8 threads, beyond the one-off cost", beyond,
       ">= 6", beyond >= 6)
record(sprintf("speed: spatsa 1 thread / %d threads (all)", cores),
       one$seconds / every$seconds, "-", NA)
identical_threads <- identical(one$value, eight$value) && identical(one$value, every$value)
record("speed: 1, 8 and all threads give identical results", identical_threads,
       "TRUE", identical_threads)

cat("\nPrediction figures (measured side by side in this run):\n")
shown <- figures
shown$value <- formatC(shown$value, digits = 4L, format = "g")
shown$met <- ifelse(is.na(shown$met), "-", ifelse(shown$met, "met", "NOT met"))
print(shown, right = FALSE, row.names = FALSE)
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
write.csv(figures, out_file, row.names = FALSE)
cat("\nWritten to", out_file, "\n")
