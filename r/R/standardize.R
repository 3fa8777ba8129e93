# Standardisation of the sites before the fit, and the exact map back.
#
# The estimation starts every path in a fixed region (coefficients and log
# variances in -2..2, log range in 0..4, that is ranges of about 1 to 55
# coordinate units) and bounds every step, so it works on data of about that
# scale and breaks down on the same data in other units.  The model is
# equivariant under affine changes of units, so the fit is made on
#
#   coordinates  (u - origin) / coord_scale, the larger side of the
#                bounding box becoming 100 units;
#   covariates   (x_j - x_center_j) / x_scale_j, mean 0 and sd 1;
#   response     (y - y_center) / y_scale, y_center the mean and y_scale
#                the residual standard deviation of the least-squares fit
#                of y on the covariates (the plain sd of y would include
#                the trend's variance and overstate the noise);
#
# and mapped back: phi with coord_scale, sigma2 and tau2 with y_scale^2,
# the coefficients by the linear back-transform.

identity_scaling <- function(k) {
  list(standardized = FALSE,
       coord_origin = c(0, 0), coord_scale = 1,
       y_center = 0, y_scale = 1,
       x_center = rep(0, k), x_scale = rep(1, k))
}

site_scaling <- function(xy, y, X) {
  n <- length(y)
  k <- ncol(X)
  x_center <- colMeans(X)
  x_scale <- apply(X, 2L, stats::sd)
  if (k == 0L) x_center <- x_scale <- numeric(0)

  design <- cbind(1, scale_columns(X, x_center, x_scale))
  ols <- stats::lm.fit(design, y)
  y_scale <- sqrt(sum(ols$residuals^2) / (n - k - 1L))
  if (!is.finite(y_scale) || y_scale <= 0 ||
      y_scale <= 1e-12 * max(abs(y)))
    fail("the response is constant or fitted exactly by the covariates ",
         "(residual standard deviation 0): there is no spatial variation ",
         "left to model")

  lower <- apply(xy, 2L, min)
  sides <- apply(xy, 2L, max) - lower
  if (max(sides) <= 0)
    fail("'coords': every site has the same coordinates, so distances ",
         "between sites are all zero")

  list(standardized = TRUE,
       coord_origin = lower, coord_scale = max(sides) / 100,
       y_center = mean(y), y_scale = y_scale,
       x_center = x_center, x_scale = x_scale)
}

scale_columns <- function(X, center, scale) {
  if (ncol(X) == 0L) return(X)
  sweep(sweep(X, 2L, center, "-"), 2L, scale, "/")
}

# The sites in the units the fit runs in.
scale_sites <- function(scaling, xy, y, X) {
  list(xy = sweep(sweep(xy, 2L, scaling$coord_origin, "-"), 2L,
                  scaling$coord_scale, "/"),
       y = (y - scaling$y_center) / scaling$y_scale,
       X = scale_columns(X, scaling$x_center, scaling$x_scale))
}

# Estimates in the data's own units from estimates in the fit's units.
# 'est' is a list with coefficients (intercept first), phi, sigma2, tau2.
unscale_estimates <- function(scaling, est) {
  sy <- scaling$y_scale
  slopes <- sy * est$coefficients[-1L] / scaling$x_scale
  intercept <- scaling$y_center + sy * est$coefficients[1L] -
    sum(slopes * scaling$x_center)
  list(coefficients = unname(c(intercept, slopes)),
       phi = est$phi * scaling$coord_scale,
       sigma2 = est$sigma2 * sy^2,
       tau2 = est$tau2 * sy^2)
}

# The inverse map: estimates in the data's units to the fit's units.
scale_estimates <- function(scaling, est) {
  sy <- scaling$y_scale
  slopes <- est$coefficients[-1L]
  intercept <- (est$coefficients[1L] + sum(slopes * scaling$x_center) -
                  scaling$y_center) / sy
  list(coefficients = unname(c(intercept, slopes * scaling$x_scale / sy)),
       phi = est$phi / scaling$coord_scale,
       sigma2 = est$sigma2 / sy^2,
       tau2 = est$tau2 / sy^2)
}
