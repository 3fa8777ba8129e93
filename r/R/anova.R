# anova(fit0, fit, ...): likelihood-ratio tests of nested fits.  Every
# figure comes from logLik() (the one source of the log-likelihood of a
# fit, with its df and its approximation), so fits are compared only when
# their log-likelihoods are of one kind: the exact likelihood, or the same
# Vecchia approximation.  Fits are nested when they were made from the
# same sites and response, with the same offset and covariance model, and
# the trend of each lies in the span of the next one's.

anova.spatsa_fit <- function(object, ...) {
  fits <- list(object, ...)
  written <- as.list(substitute(list(object, ...)))[-1L]
  given <- names(fits)
  if (!is.null(given) && any(nzchar(given)))
    fail("anova() of spatsa fits takes fits only, without names; it does ",
         "not use ", paste0("'", given[nzchar(given)], "'", collapse = ", "))
  if (length(fits) < 2L)
    fail("anova() of one spatsa fit has nothing to compare: give two or ",
         "more nested fits, anova(fit0, fit); the Wald tests of one fit's ",
         "coefficients are coef(summary(fit))")
  other <- !vapply(fits, inherits, NA, what = "spatsa_fit")
  if (any(other))
    fail("anova() compares fits made by spatsa_fit(); argument ",
         which(other)[1L], " is ", class(fits[[which(other)[1L]]])[1L])
  labels <- vapply(written, function(e) paste(deparse(e), collapse = " "), "")
  check_same_sites(fits, labels)

  logliks <- lapply(fits, stats::logLik)
  kinds <- same_likelihood(logliks, labels)
  df <- vapply(logliks, function(l) as.numeric(attr(l, "df")), 0)
  order <- order(df)
  fits <- fits[order]
  logliks <- logliks[order]
  labels <- labels[order]
  df <- df[order]
  if (anyDuplicated(df))
    fail("two of the fits have the same number of parameters (",
         df[duplicated(df)][1L], "), so neither is nested in the other")
  for (k in seq_along(fits)[-1L])
    check_nested(fits[[k - 1L]], fits[[k]], labels[k - 1L], labels[k])

  value <- vapply(logliks, as.numeric, 0)
  n <- fits[[1L]]$n
  statistic <- c(NA, 2 * diff(value))
  change <- c(NA, diff(df))
  table <- data.frame(Df = df, logLik = value,
                      AIC = -2 * value + 2 * df,
                      BIC = -2 * value + log(n) * df,
                      Chisq = statistic, "Chi Df" = change,
                      "Pr(>Chisq)" = stats::pchisq(pmax(statistic, 0), change,
                                                   lower.tail = FALSE),
                      row.names = labels, check.names = FALSE)
  formulas <- vapply(fits, function(f)
    if (is.null(f$terms)) "(matrix form)" else
      paste(deparse(stats::formula(f$terms)), collapse = " "), "")
  structure(table,
            heading = c("Likelihood-ratio tests of nested spatsa fits\n",
                        paste0("log-likelihood: ", kinds[1L], ", at each ",
                               "fit's estimate; the test holds for ",
                               "estimates that maximise it\n"),
                        paste0(labels, ": ", formulas, collapse = "\n")),
            class = c("anova", "data.frame"))
}

# The kind of likelihood every fit's logLik() evaluated (its attribute
# "approximation"), refused unless it is one for all.
same_likelihood <- function(logliks, labels) {
  kinds <- vapply(logliks, function(l) as.character(attr(l, "approximation")), "")
  if (length(unique(kinds)) > 1L)
    fail("the fits' log-likelihoods are of different kinds (",
         paste0(labels, ": ", kinds, collapse = "; "), "): a likelihood-",
         "ratio test needs the same likelihood for every fit")
  kinds
}

# The fits' sites, response and offset must be the same.
check_same_sites <- function(fits, labels) {
  first <- fits[[1L]]
  response <- function(f) sites_response(f) + sites_offset(f)
  for (k in seq_along(fits)[-1L]) {
    f <- fits[[k]]
    same <- f$n == first$n &&
      isTRUE(all.equal(unname(sites_coords(f)), unname(sites_coords(first)),
                       check.attributes = FALSE)) &&
      isTRUE(all.equal(response(f), response(first)))
    if (!same)
      fail(labels[k], " and ", labels[1L], " were not fitted to the same ",
           "sites and response (", f$n, " and ", first$n, " sites): ",
           "likelihoods of different data cannot be compared")
    if (!identical(f$offset, first$offset))
      fail(labels[k], " and ", labels[1L], " have different offsets, so ",
           "neither model is nested in the other")
  }
}

# 'small' is nested in 'large': the same covariance model, and the trend
# columns of 'small' in the span of those of 'large'.
check_nested <- function(small, large, small_label, large_label) {
  if (!identical(covariance_signature(small), covariance_signature(large)))
    fail(small_label, " and ", large_label, " have different covariance ",
         "models: anova() tests nested trends; compare covariance models ",
         "by AIC(", small_label, ", ", large_label, ")")
  inner <- model.matrix(small)
  outer <- qr(model.matrix(large))
  left <- qr.resid(outer, inner)
  if (max(abs(left)) > 1e-8 * max(1, max(abs(inner))))
    fail("the trend of ", small_label, " is not nested in that of ",
         large_label, ": every column of the smaller trend must be a ",
         "combination of the larger one's")
}
