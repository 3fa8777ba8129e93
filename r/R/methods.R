# Methods for fits of class "spatsa_fit".

covariance_parameters <- function(object) {
  c(phi = object$phi, sigma2 = object$sigma2, tau2 = object$tau2)
}

coef.spatsa_fit <- function(object, covariance = FALSE, ...) {
  if (isTRUE(covariance))
    c(object$coefficients, covariance_parameters(object))
  else object$coefficients
}

fitted.spatsa_fit <- function(object, ...) object$fitted.values

residuals.spatsa_fit <- function(object, ...) object$residuals

nobs.spatsa_fit <- function(object, ...) object$n

print.spatsa_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                             ...) {
  cat("Spatial regression by stochastic approximation\n\nCall:\n")
  print(x$call)
  cat("\nTrend coefficients:\n")
  print(x$coefficients, digits = digits)
  cat("\nExponential covariance:\n")
  print(c("range phi" = x$phi, "partial sill sigma2" = x$sigma2,
          "nugget tau2" = x$tau2), digits = digits)
  invisible(x)
}

summary.spatsa_fit <- function(object, ...) {
  structure(list(call = object$call,
                 coefficients = object$coefficients,
                 covariance = covariance_parameters(object),
                 residuals = object$residuals,
                 n = object$n, m = object$m, t0 = object$t0,
                 niter = object$niter,
                 standardize = object$standardize,
                 elapsed = object$elapsed),
            class = "summary.spatsa_fit")
}

print.summary.spatsa_fit <- function(x,
                                     digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  cat("Spatial regression by stochastic approximation\n\nCall:\n")
  print(x$call)
  cat("\nTrend residuals:\n")
  quartiles <- stats::quantile(x$residuals, names = FALSE)
  names(quartiles) <- c("Min", "1Q", "Median", "3Q", "Max")
  print(quartiles, digits = digits)
  cat("\nTrend coefficients (estimates of the last iterate):\n")
  print(x$coefficients, digits = digits)
  cat("\nExponential covariance: sigma2 * exp(-d / phi), nugget tau2\n")
  print(x$covariance, digits = digits)
  cat("\n", x$n, " sites; subsample m = ", x$m, ", niter = ", x$niter,
      ", t0 = ", x$t0, "; standardized: ", if (x$standardize) "yes" else "no",
      "\nElapsed time: ", format(x$elapsed, digits = 3L), " s\n", sep = "")
  invisible(x)
}
