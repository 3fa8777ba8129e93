# print() and summary() of a polished fit: the estimator, the model in a
# geostatistician's words, the standard errors of the information, the
# engine's trend beside the GLS trend with the gap in standard errors.

# The covariance parameters, labelled, with the derived ranges.
print_model_parameters <- function(x, digits) {
  values <- x$covariance
  cat("\n", describe_model(x$model, values, digits), sep = "")
  shown <- model_labels(values)
  fixed <- names(values) %in% names(x$model$fixed)
  names(shown)[fixed] <- paste(names(shown)[fixed], "(fixed)")
  print(shown, digits = digits)
  cat(describe_model_ranges(x$model, values, digits))
}

# The practical range (correlation down to 5 %) and the sill.
describe_model_ranges <- function(model, values, digits) {
  nu <- if ("smoothness" %in% names(values)) values[["smoothness"]] else 0.5
  units <- practical_range_units(model$family, nu)
  reach <- units * values[["phi"]]
  paste0("practical range ", format(units, digits = 3L), " phi = ",
         format(reach, digits = digits),
         if (model$distance == "sphere") " km",
         if (model$anisotropic)
           paste0(" along the major axis, ", format(reach / values[["ratio"]],
                                                     digits = digits), " across it"),
         " (correlation down to 5%); sill sigma2 + tau2 = ",
         format(values[["sigma2"]] + values[["tau2"]], digits = digits), "\n")
}

summary_polish <- function(object) {
  V <- polish_vcov(object)
  p <- length(object$coefficients)
  se <- sqrt(diag(V))
  beta <- object$coefficients
  z <- beta / se[seq_len(p)]
  coefficients <- cbind(Estimate = beta, "Std. Error" = se[seq_len(p)],
                        "z value" = z, "Pr(>|z|)" = 2 * stats::pnorm(-abs(z)))
  values <- object$covariance
  intervals <- polish_confint(object, names(values), 0.95)
  covariance <- cbind(Estimate = values, intervals)
  se_free <- stats::setNames(rep(0, length(values)), names(values))
  se_free[object$polish$free] <- se[p + seq_along(object$polish$free)]
  covariance <- cbind(covariance, "SE (log scale)" = se_free)
  rownames(covariance) <- names(values)
  structure(list(heading = estimator_heading(object), polished = TRUE,
                 call = object$call, model = object$model,
                 coefficients = coefficients, covariance = covariance,
                 values = values, free = object$polish$free,
                 gap = trend_gap(object),
                 loglik = polish_loglik(object),
                 residuals = sites_residuals(object),
                 steps = object$polish$steps,
                 converged = object$polish$converged,
                 max_steps = object$polish$settings$max_steps,
                 at_limit = smoothness_at_limit(object),
                 engine = coef(object, covariance = TRUE, type = "engine"),
                 n = object$n, m = object$m, niter = object$niter,
                 chains = object$chains, seed = object$seed,
                 standardize = object$standardize,
                 na.action = object$na.action,
                 engine_elapsed = object$engine_elapsed,
                 polish_elapsed = object$polish$elapsed,
                 elapsed = object$elapsed),
            class = "summary.spatsa_fit")
}

print_summary_polish <- function(x, digits) {
  cat("\nCoefficients (GLS; Wald tests, standard errors from the inverse ",
      "information):\n", sep = "")
  stats::printCoefmat(x$coefficients, digits = digits, has.Pvalue = TRUE,
                      P.values = TRUE, signif.legend = FALSE)
  cat("\n", describe_model(x$model, x$values, digits), sep = "")
  shown <- x$covariance
  rownames(shown) <- parameter_words[rownames(shown)]
  fixed <- !rownames(x$covariance) %in% x$free
  rownames(shown)[fixed] <- paste(rownames(shown)[fixed], "(fixed)")
  cat("(95 % intervals from the inverse information",
      if (any(x$free != "angle")) ", positive parameters on the log scale",
      ")\n", sep = "")
  print(shown, digits = digits)
  cat(describe_model_ranges(x$model, x$values, digits))

  gap <- x$gap
  cat("\nThe engine's trend beside the GLS trend (the gap in standard errors of",
      "\nthe difference, the GLS's and the engine's Monte Carlo error combined;",
      "\nunder a correct model about 1, above ", trend_gap_bound,
      " the covariate is confounded\nwith the spatial field or the model is ",
      "wrong):\n", sep = "")
  print(gap, digits = digits)
  big <- stats::setNames(gap[-1L, "gap (SE)"], rownames(gap)[-1L])
  big <- big[is.finite(big) & abs(big) > trend_gap_bound]
  if (length(big)) cat("Warning: ", trend_gap_message(big), "\n", sep = "")

  ll <- x$loglik
  cat("\nLog-likelihood ", format(as.numeric(ll), digits = digits + 3L),
      " (", attr(ll, "approximation"), ", df ", attr(ll, "df"), ")\n", sep = "")
  cat("Polish: ", x$steps, " step", if (x$steps != 1L) "s",
      polish_ending(x),
      "; from the engine's estimate (", x$chains, " chains, niter = ", x$niter,
      ", m = ", x$m, "; coef(fit, type = \"engine\"))\n", sep = "")
  if (!is.null(x$at_limit))
    cat("The smoothness lies at its ", x$at_limit, " limit (",
        smoothness_limits[[if (x$at_limit == "upper") 2L else 1L]], "): the data ",
        "cannot tell the field from a ", if (x$at_limit == "upper")
          "smoother one (compare covariance = \"gaussian\" by AIC)" else
          "rougher one", "; its interval says little\n", sep = "")
  cat(x$n, " sites; standardized: ", if (x$standardize) "yes" else "no",
      "; seed ", x$seed, "\n", sep = "")
  if (length(x$na.action)) cat(stats::naprint(x$na.action), "\n", sep = "")
  cat("Elapsed time: ", format(x$elapsed, digits = 3L), " s (engine ",
      format(x$engine_elapsed, digits = 3L), " s, polish ",
      format(x$polish_elapsed, digits = 3L), " s)\n", sep = "")
}

# AIC() and BIC() of several fits compare their likelihoods only when the
# fits are of the same sites with the same likelihood approximation (an
# exact and a Vecchia log-likelihood of the same data differ by more than
# the criteria's penalties do).
comparable_fits <- function(object, others) {
  fits <- c(list(object), others)
  if (length(fits) < 2L) return(invisible())
  lls <- lapply(fits, stats::logLik)
  approximations <- vapply(lls, function(ll) attr(ll, "approximation") %||% "", "")
  sizes <- vapply(lls, function(ll) as.numeric(attr(ll, "nobs") %||% NA), 0)
  if (length(unique(sizes)) > 1L)
    fail("the fits are of different numbers of sites (",
         paste(sizes, collapse = ", "), "): their likelihoods are not comparable")
  if (length(unique(approximations)) > 1L)
    fail("the fits' log-likelihoods use different approximations (",
         paste(unique(approximations), collapse = "; "), "): compare fits with ",
         "the same one, e.g. the same 'neighbours' on the same sites")
  invisible()
}

AIC.spatsa_fit <- function(object, ..., k = 2) {
  comparable_fits(object, list(...))
  NextMethod()
}

BIC.spatsa_fit <- function(object, ...) {
  comparable_fits(object, list(...))
  NextMethod()
}

# The standard error of every covariance parameter of a polished fit on
# its own scale, from vcov()'s diagonal 'se' (log scale, the angle as it
# is): the delta method's estimate times the log's; 0 for a fixed one.
polish_parameter_se <- function(object, se) {
  values <- object$covariance
  vapply(names(values), function(name) {
    if (!name %in% object$polish$free) return(0)
    if (name == "angle") return(unname(se[["angle"]]))
    unname(values[[name]] * se[[paste0("log(", name, ")")]])
  }, 0)
}

# How the polish ended, in the summary's words: at the step tolerance, at
# the step limit, or where further steps no longer changed the
# log-likelihood (a flat ridge, such as the smoothness against the range).
polish_ending <- function(x) {
  if (x$converged) return(", converged")
  if (!is.null(x$max_steps) && x$steps >= x$max_steps)
    return(", stopped at the step limit (not converged)")
  ", ended where further steps left the log-likelihood unchanged (a flat ridge; not converged to the step tolerance)"
}

# The Matern smoothness of a polished fit when it lies at one of its
# limits ("upper"/"lower"; NULL otherwise): the data then cannot tell the
# field from a smoother (or rougher) one, and its interval says little.
smoothness_at_limit <- function(object) {
  nu <- slot_value(object$covariance, "smoothness")
  if (is.null(nu) || !"smoothness" %in% object$polish$free) return(NULL)
  near <- abs(log(nu) - log(smoothness_limits)) < 1e-3
  if (near[2L]) "upper" else if (near[1L]) "lower" else NULL
}
