# demo.R -- fits the bundled example sites and compares the estimates with
# the parameters the data were simulated with; draws the empirical
# semivariogram of the trend residuals with the fitted exponential model
# into build/demo_variogram.png.  'make demo' installs the package into
# build/R-library and runs this script.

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
fit <- spatsa_fit(y ~ elevation + slope, data = sites,
                  coords = c("easting", "northing"))
print(summary(fit))

estimate <- coef(fit, covariance = TRUE)
each <- function(v, digits) vapply(v, format, "", digits = digits)
comparison <- data.frame(truth = each(truth[names(estimate)], 4L),
                         estimate = each(estimate, 4L),
                         ratio = each(estimate / truth[names(estimate)], 3L),
                         row.names = names(estimate))
cat("\nEstimates beside the parameters the data were simulated with\n")
cat("(one simulated field: even exact maximum likelihood differs from the\n",
    "truth, the range phi above all)\n\n", sep = "")
print(comparison, right = TRUE)

# Empirical semivariogram of the trend residuals: half the mean squared
# difference of the residuals of site pairs, in bins of distance up to
# half the largest distance.
residual <- residuals(fit)
distance <- as.matrix(dist(sites[c("easting", "northing")]))
pair <- lower.tri(distance)
d <- distance[pair]
half_sq <- (0.5 * outer(residual, residual, "-")^2)[pair]
limit <- max(d) / 2
breaks <- seq(0, limit, length.out = 21L)
bin <- cut(d, breaks, include.lowest = TRUE)
gamma_hat <- tapply(half_sq, bin, mean)
d_hat <- tapply(d, bin, mean)
counts <- tabulate(bin, nbins = length(breaks) - 1L)

variogram <- function(h, phi, sigma2, tau2) tau2 + sigma2 * (1 - exp(-h / phi))
h <- seq(0, limit, length.out = 400L)[-1L]

out_dir <- file.path(top, "build")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
png_file <- file.path(out_dir, "demo_variogram.png")
png(png_file, width = 960, height = 640, res = 110,
    type = if (capabilities("cairo")) "cairo" else getOption("bitmapType"))
fitted_curve <- variogram(h, fit$phi, fit$sigma2, fit$tau2)
true_curve <- variogram(h, truth[["phi"]], truth[["sigma2"]], truth[["tau2"]])
plot(d_hat / 1000, gamma_hat, pch = 19, col = "grey30",
     xlim = c(0, limit / 1000),
     ylim = c(0, 1.1 * max(gamma_hat, fitted_curve, true_curve)),
     xlab = "distance (km)", ylab = "semivariance",
     main = "Example sites: semivariogram of the trend residuals")
lines(c(0, h) / 1000, c(fit$tau2, fitted_curve), col = "firebrick", lwd = 2)
lines(c(0, h) / 1000, c(truth[["tau2"]], true_curve), col = "steelblue",
      lwd = 2, lty = 2)
legend("bottomright", bty = "n",
       legend = c(sprintf("empirical (%d pairs a bin on average)",
                          round(mean(counts))),
                  sprintf("fitted: nugget %.2f + %.2f (1 - exp(-d / %.0f m))",
                          fit$tau2, fit$sigma2, fit$phi),
                  sprintf("simulated with: nugget %.2f + %.2f (1 - exp(-d / %.0f m))",
                          truth[["tau2"]], truth[["sigma2"]], truth[["phi"]])),
       pch = c(19, NA, NA), lty = c(NA, 1, 2), lwd = c(NA, 2, 2),
       col = c("grey30", "firebrick", "steelblue"))
invisible(dev.off())
cat("\nSemivariogram written to", normalizePath(png_file), "\n")
