# Whether an engine fit's chains have settled, judged where it matters.
#
# Split R-hat compares the spread between the chains' half-runs with the
# spread within them.  With a gain that keeps falling, each chain's
# iterates barely move over its last half, so the within spread is tiny
# and R-hat exceeds 1.05 on nearly every fit, also when the chains'
# disagreement is a negligible part of the estimate's uncertainty (on the
# example sites R-hat reached 1.6 while the finite run made up under 0.1 %
# of every variance).  A parameter is therefore flagged only when both
# hold: R-hat above rhat_bound and the finite run's share of its variance
# (the chains' spread against the standard error, see vcov()) above
# run_share_bound.  Without standard errors R-hat alone is shown, not
# judged.
rhat_bound <- 1.05
run_share_bound <- 0.10

# Names of the flagged parameters; 'run_share' named like 'rhat', or NULL
# when the standard errors are not known.
unsettled_parameters <- function(rhat, run_share) {
  if (is.null(run_share)) return(character(0))
  share <- run_share[names(rhat)]
  names(rhat)[!is.na(rhat) & rhat > rhat_bound & !is.na(share) &
                share > run_share_bound]
}

# The run's share of each variance when the fit's standard errors are
# already computed (nothing is computed here), else NULL.
known_run_share <- function(fit) {
  cache <- fit$cache
  if (is.null(cache) || is.null(fit$rhat)) return(NULL)
  key <- default_uncertainty_key(fit)
  if (is.null(key) || is.null(cache[[key]])) return(NULL)
  # vcov()'s order and names (log scale for the covariance parameters),
  # under the names of the R-hat values.
  stats::setNames(unname(cache[[key]]$mc_share), names(fit$rhat))
}

warn_unsettled <- function(fit) {
  slow <- unsettled_parameters(fit$rhat, known_run_share(fit))
  if (length(slow))
    warning(unsettled_message(slow), call. = FALSE)
  invisible(fit)
}

unsettled_message <- function(slow)
  paste0("the chains disagree (split R-hat above ", rhat_bound, " for ",
         paste(slow, collapse = ", "), ", and the finite run makes up more ",
         "than ", 100 * run_share_bound, " % of ",
         if (length(slow) > 1L) "their variances" else "its variance",
         "): the estimate has not settled; raise niter, or see plot(fit) ",
         "and summary(fit)")
