# fits.R -- fits of spatsa and of the peer GpGp on simulated data, timed,
# with their estimates in one layout: the trend coefficients (intercept
# first), then phi, sigma2 and tau2.  Sourced by simulate.R.

# Wall-clock seconds of evaluating 'expr', beside its value.
timed <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}

# TRUE when GpGp can be loaded (from build/R-peers when the Makefile put it
# on R_LIBS); 'why' names what needs it in the error otherwise.
gpgp_available <- function() requireNamespace("GpGp", quietly = TRUE)

require_gpgp <- function(why) {
  if (!gpgp_available())
    stop("GpGp is not installed, and ", why, " needs it: `make validate` ",
         "installs it into build/R-peers", call. = FALSE)
}

# GpGp's exponential_isotropic parameters: variance, range, and the nugget
# as a ratio to the variance (its covariance is variance (exp(-d / range)
# + ratio 1{d = 0})).
gpgp_covparms <- function(truth) {
  c(truth$sigma2, truth$phi, truth$tau2 / truth$sigma2)
}

# ... and back to (phi, sigma2, tau2).
from_gpgp_covparms <- function(covparms) {
  c(phi = covparms[[2L]], sigma2 = covparms[[1L]],
    tau2 = covparms[[1L]] * covparms[[3L]])
}

# The methods of spatsa this installation has: "engine" (the default
# method, when spatsa_fit has a 'method' argument) and "design" (KVTc_run;
# the only method of a spatsa_fit without that argument).
spatsa_methods <- function() {
  if ("method" %in% names(formals(spatsa::spatsa_fit))) c("engine", "design")
  else "design"
}

# One fit: the estimate, the wall time, and the warnings or the error it
# gave.  A fit that fails gives NA estimates and its message, so one bad
# fit does not end a run of hundreds.
fit_record <- function(fit_call, names) {
  warnings <- character(0)
  error <- NA_character_
  result <- withCallingHandlers(
    tryCatch(timed(fit_call()), error = function(e) {
      error <<- conditionMessage(e)
      NULL
    }),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (is.null(result))
    return(list(estimate = stats::setNames(rep(NA_real_, length(names)), names),
                seconds = NA_real_, warnings = warnings, error = error))
  list(estimate = result$value, seconds = result$seconds,
       warnings = warnings, error = error)
}

# spatsa on column 'field' of a simulated data set: the matrix form with
# its default settings, from 'seed', by 'method' ("engine" or "design").
# 'cores' caps the engine's threads; 'niter' overrides the run length
# (short smoke runs only).  Arguments this installation lacks are left out.
fit_spatsa <- function(data, field, seed, method = "engine", cores = 1L,
                       niter = NULL) {
  accepted <- names(formals(spatsa::spatsa_fit))
  args <- list(coords = data$coords, y = data$y[, field], X = data$X,
               seed = seed, progress = FALSE, trace = FALSE)
  if ("method" %in% accepted) args$method <- method
  else if (method != "design")
    stop("this spatsa has only the design method", call. = FALSE)
  if ("cores" %in% accepted && method != "design") args$cores <- cores
  if (!is.null(niter)) args$niter <- niter
  fit_record(function() {
    fit <- do.call(spatsa::spatsa_fit, args)
    stats::coef(fit, covariance = TRUE)
  }, names(truth_vector(data$truth)))
}

# GpGp::fit_model on the same data: the exponential_isotropic model, its
# default Vecchia neighbour sequence (10, then 30), the trend on an
# intercept and the covariates.  Its ordering of the sites is random (R's
# generator), seeded here by 'seed' so that a rerun repeats the fit.  Its
# printing is kept out of the report.
fit_gpgp <- function(data, field, m_seq = c(10, 30), seed = field) {
  require_gpgp("the comparison fit")
  names <- names(truth_vector(data$truth))
  fit_record(function() {
    out <- NULL
    utils::capture.output(
      out <- with_seed(seed,
        GpGp::fit_model(data$y[, field], data$coords, cbind(1, data$X),
                        covfun_name = "exponential_isotropic",
                        m_seq = m_seq, silent = TRUE)))
    stats::setNames(c(out$betahat, from_gpgp_covparms(out$covparms)), names)
  }, names)
}
