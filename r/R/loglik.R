# logLik() of a fit: the Gaussian log-likelihood of all its sites at the
# estimate, in the data's units.  Exact up to 5000 sites; above, Vecchia's
# approximation (each site conditioned on its 30 nearest predecessors in
# a random order).  Models compared by AIC or BIC must use the same
# approximation: the attribute "approximation" names it.

exact_loglik_limit <- 5000L

logLik.spatsa_fit <- function(object, type = default_estimate_type(object),
                              approximation = c("auto", "exact", "vecchia"),
                              neighbours = 30, ...) {
  refuse_dots("logLik()", ...)
  approximation <- match.arg(approximation)
  if (identical(estimate_type(object, type), "polish")) {
    # The likelihood the polish maximised, at its maximum.
    if (approximation != "auto" || !missing(neighbours))
      fail("a polished fit's log-likelihood is that of the likelihood it ",
           "maximised (", polish_approximation(object), "); 'approximation' ",
           "and 'neighbours' choose others for type = \"engine\"")
    return(polish_loglik(object))
  }
  if (identical(type, "engine")) type <- "average"
  type <- match.arg(type, c("last", "average"))
  neighbours <- as_count(neighbours, "neighbours", 1L)
  n <- object$n
  if (approximation == "auto")
    approximation <- if (n <= exact_loglik_limit) "exact" else "vecchia"
  if (approximation == "exact" && n > 20000L)
    fail("the exact log-likelihood of ", n, " sites needs ",
         format(8 * as.numeric(n)^2 / 2^30, digits = 3L), " GiB; use ",
         "approximation = \"vecchia\"")
  key <- paste("loglik", type, approximation, neighbours, sep = ":")
  cache <- object$cache
  if (!is.null(cache) && !is.null(cache[[key]])) return(cache[[key]])
  table <- sites_table(object)
  p <- length(object$coefficients)
  out <- .Call("spatsa_log_likelihood_table_call", table,
               as.integer(c(n, p + 2L)), working_estimate(object, type),
               as.integer(c(if (approximation == "exact") -1L else neighbours,
                            object$seed, uncertainty_threads(object))),
               PACKAGE = "spatsa")
  if (out$status == uncertainty_status[["invalid"]])
    fail("the log-likelihood cannot be evaluated at this estimate: its trend ",
         "residuals or their quadratic form are beyond double precision")
  if (out$status == uncertainty_status[["heap"]])
    fail("the log-likelihood could not get its memory")
  if (out$status != uncertainty_status[["ok"]])
    fail("the log-likelihood cannot be evaluated at this estimate (status ",
         out$status, "): its covariance is not positive definite")
  # The fit's response is (y - centre) / y_scale: the density of y carries
  # the Jacobian y_scale^-n.
  value <- out$value - n * log(object$scaling$y_scale)
  result <- structure(value, df = p + 3L, nobs = n,
                      approximation = if (approximation == "exact") "exact" else
                        sprintf("Vecchia (%d nearest earlier sites, random order)",
                                neighbours),
                      class = "logLik")
  if (!is.null(cache)) assign(key, result, envir = cache)
  result
}
