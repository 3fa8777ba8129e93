# demo.R -- fits the bundled example sites and compares the estimates with
# the parameters the data were simulated with; draws the empirical
# semivariogram of the trend residuals with the fitted exponential model
# into build/demo_variogram.png and the path of every parameter over the
# iterations into build/demo_trace.png, and a kriged map of the region with
# its standard error into build/demo_map.png.  'make demo' installs the package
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

# The estimate: the mean over the chains of each chain's average over the
# last half of its run; beside it, the 95 % interval (log scale for the
# covariance parameters).
estimate <- coef(fit, covariance = TRUE)
intervals <- confint(fit)
each <- function(v, digits) vapply(v, format, "", digits = digits)
comparison <- data.frame(truth = each(truth[names(estimate)], 4L),
                         estimate = each(estimate, 4L),
                         ratio = each(estimate / truth[names(estimate)], 3L),
                         "2.5 %" = each(intervals[names(estimate), 1L], 4L),
                         "97.5 %" = each(intervals[names(estimate), 2L], 4L),
                         row.names = names(estimate), check.names = FALSE)
cat("\nEstimates (the chains' average) beside the parameters the data were",
    "simulated with,\nand their 95 % confidence intervals\n")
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
# field, noise-free) on a 400 m grid, at the sites' mean elevation and
# slope (the covariates are known only at the sites), with the sites
# overlaid, and beside it the standard error of that prediction.
grid_x <- seq(min(sites$easting), max(sites$easting), length.out = 150L)
grid_z <- seq(min(sites$northing), max(sites$northing), length.out = 100L)
grid <- expand.grid(easting = grid_x, northing = grid_z)
grid$elevation <- mean(sites$elevation)
grid$slope <- mean(sites$slope)
kriged <- predict(fit, grid, type = "signal", se.fit = TRUE, neighbours = 50,
                  cores = max(1L, min(4L, parallel::detectCores())))
cat("\nKriged", nrow(grid), "grid points from 50 neighbours each: signal",
    sprintf("%.2f..%.2f,", min(kriged$fit), max(kriged$fit)),
    "standard error", sprintf("%.2f..%.2f", min(kriged$se.fit), max(kriged$se.fit)),
    "\n")

# A filled image with a colour bar along its right side.
map_panel <- function(values, palette, title, legend_title) {
  surface <- matrix(values, length(grid_x), length(grid_z))
  breaks <- pretty(range(surface), 20L)
  colours <- hcl.colors(length(breaks) - 1L, palette, rev = palette != "viridis")
  graphics::par(mar = c(4, 4, 3, 6))
  image(grid_x / 1000, grid_z / 1000, surface, breaks = breaks, col = colours,
        asp = 1, xlab = "easting (km)", ylab = "northing (km)", main = title,
        useRaster = TRUE)
  points(sites$easting / 1000, sites$northing / 1000, pch = 20, cex = 0.35,
         col = "grey10")
  usr <- graphics::par("usr")
  bar_x <- usr[2L] + c(0.03, 0.06) * diff(usr[1:2])
  bar_bottom <- min(grid_z) / 1000
  bar_top <- max(grid_z) / 1000
  levels <- seq(bar_bottom, bar_top, length.out = length(colours) + 1L)
  rect(bar_x[1L], head(levels, -1L), bar_x[2L], levels[-1L], col = colours,
       border = NA, xpd = TRUE)
  labelled <- pretty(breaks, 5L)
  labelled <- labelled[labelled >= min(breaks) & labelled <= max(breaks)]
  at <- bar_bottom + (labelled - min(breaks)) / diff(range(breaks)) * (bar_top - bar_bottom)
  text(bar_x[2L], at, labelled, pos = 4, cex = 0.75, xpd = TRUE)
  text(mean(bar_x), bar_top, legend_title, pos = 3, cex = 0.75, xpd = TRUE)
}
map_file <- file.path(out_dir, "demo_map.png")
png(map_file, width = 1600, height = 620, res = 110,
    type = if (capabilities("cairo")) "cairo" else getOption("bitmapType"))
graphics::par(mfrow = c(1, 2))
map_panel(kriged$fit, "viridis",
          "Predicted signal (mean elevation and slope), sites overlaid",
          "signal")
map_panel(kriged$se.fit, "YlOrRd", "Standard error of the predicted signal",
          "std. error")
invisible(dev.off())
cat("Kriged map and its standard error written to", normalizePath(map_file), "\n")
