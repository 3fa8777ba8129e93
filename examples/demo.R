# demo.R -- fits the bundled example sites and compares the estimates with
# the parameters the data were simulated with; draws the empirical
# semivariogram of the trend residuals with the fitted exponential model
# into build/demo_variogram.png and the path of every parameter over the
# iterations into build/demo_trace.png.  'make demo' installs the package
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

estimate <- coef(fit, covariance = TRUE)
average <- coef(fit, covariance = TRUE, type = "average")
each <- function(v, digits) vapply(v, format, "", digits = digits)
comparison <- data.frame(truth = each(truth[names(estimate)], 4L),
                         estimate = each(estimate, 4L),
                         ratio = each(estimate / truth[names(estimate)], 3L),
                         "average, last half" = each(average, 4L),
                         row.names = names(estimate), check.names = FALSE)
cat("\nEstimates (the last iterate) beside the parameters the data were",
    "simulated with,\nand the average of the iterates over the last half of",
    "the run\n")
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
