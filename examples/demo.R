# demo.R -- fits the bundled example sites and compares the estimates with
# the parameters the data were simulated with; draws the empirical
# semivariogram of the trend residuals with the fitted exponential model
# into build/demo_variogram.png and the path of every parameter over the
# iterations into build/demo_trace.png, and a kriged map of the region with
# its standard error into build/demo_map.png, then prints a leave-one-out
# cross-validation of the fit.  'make demo' installs the package
# into build/R-library and runs this script.

here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else getwd()
})
top <- dirname(here)
local_library <- file.path(top, "build", "R-library")
if (dir.exists(local_library)) .libPaths(c(local_library, .libPaths()))
library(spatsa)

sites <- read.csv(file.path(here, "sites.csv"))
truth_table <- read.csv(file.path(here, "sites_truth.csv"))
truth <- setNames(truth_table$value, truth_table$parameter)

cat("Fitting", nrow(sites), "sites: y ~ elevation + slope,",
    "exponential covariance with nugget\n\n")
# A fixed seed: the run, and so this output, is the same every time.
fit <- spatsa_fit(y ~ elevation + slope, data = sites,
                  coords = c("easting", "northing"), seed = 2024)
print(summary(fit))

# The estimate: the likelihood polish from the engine's estimate (the mean
# over the chains of each chain's average over the last half of its run);
# beside it, the 95 % interval from the inverse information (log scale for
# the covariance parameters).
estimate <- coef(fit, covariance = TRUE)
intervals <- confint(fit)
each <- function(v, digits) vapply(v, format, "", digits = digits)
comparison <- data.frame(truth = each(truth[names(estimate)], 4L),
                         estimate = each(estimate, 4L),
                         ratio = each(estimate / truth[names(estimate)], 3L),
                         "2.5 %" = each(intervals[names(estimate), 1L], 4L),
                         "97.5 %" = each(intervals[names(estimate), 2L], 4L),
                         row.names = names(estimate), check.names = FALSE)
cat("\nEstimates (maximum likelihood, polished from the chains' average) beside",
    "the parameters\nthe data were simulated with, and their 95 % confidence intervals\n")
cat("(one simulated field: even exact maximum likelihood differs from the\n",
    "truth, the range phi above all)\n\n", sep = "")
print(comparison, right = TRUE)

# The empirical semivariogram of the trend residuals with the fitted
# exponential model, the range and the effective range marked, drawn by
# plot(fit, which = "variogram"); the model the sites were simulated with
# is added for comparison.
out_dir <- file.path(top, "build")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
png_file <- file.path(out_dir, "demo_variogram.png")
png(png_file, width = 960, height = 640, res = 110,
    type = if (capabilities("cairo")) "cairo" else getOption("bitmapType"))
plot(fit, which = "variogram", xlab = "distance (m)",
     main = "Example sites: semivariogram of the trend residuals")
h <- seq(0, attr(spatsa_variogram(fit), "cutoff") * 1.5, length.out = 400L)[-1L]
lines(c(0, h), c(truth[["tau2"]],
                 truth[["tau2"]] + truth[["sigma2"]] * (1 - exp(-h / truth[["phi"]]))),
      col = "steelblue", lwd = 2, lty = 2)
legend("right", bty = "n", cex = 0.85, lty = 2, lwd = 2, col = "steelblue",
       legend = sprintf("simulated with: nugget %.2f + %.2f (1 - exp(-d / %.0f m))",
                        truth[["tau2"]], truth[["sigma2"]], truth[["phi"]]))
invisible(dev.off())
cat("\nSemivariogram written to", normalizePath(png_file), "\n")

# The path of every parameter: the coefficients on a linear scale, phi,
# sigma2 and tau2 on a log scale; the end of the full-gain phase (t0) and
# any restart are marked.
trace_file <- file.path(out_dir, "demo_trace.png")
png(trace_file, width = 1100, height = 900, res = 110,
    type = if (capabilities("cairo")) "cairo" else getOption("bitmapType"))
plot(fit)
invisible(dev.off())
cat("Trace of the parameters written to", normalizePath(trace_file), "\n")

# A kriged map of the region: the predicted signal (trend plus the kriged
# field, noise-free) on a grid of 150 x 100 points, at the sites' mean
# elevation and slope (the covariates are known only at the sites), drawn
# by plot() beside the standard error of that prediction, the sites
# overlaid.
grid <- spatsa_grid(fit, cells = 150, neighbours = 50,
                    cores = max(1L, min(4L, parallel::detectCores())))
cat("\nKriged", nrow(grid), "grid points from 50 neighbours each: signal",
    sprintf("%.2f..%.2f,", min(grid$fit), max(grid$fit)),
    "standard error", sprintf("%.2f..%.2f", min(grid$se.fit), max(grid$se.fit)),
    "\n")
map_file <- file.path(out_dir, "demo_map.png")
png(map_file, width = 1600, height = 620, res = 110,
    type = if (capabilities("cairo")) "cairo" else getOption("bitmapType"))
plot(grid, sites = fit, xlab = "easting (m)", ylab = "northing (m)",
     main = c("Predicted signal (mean elevation and slope), sites overlaid",
              "Standard error of the predicted signal"))
invisible(dev.off())
cat("Kriged map and its standard error written to", normalizePath(map_file), "\n")

# Leave-one-out cross-validation with the fitted parameters: every site
# kriged from its 50 nearest others, and the scores of those predictions.
cv <- spatsa_cv(fit, folds = "loo", seed = 1)
cat("\n")
print(cv)
