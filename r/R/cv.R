# spatsa_cv(): cross-validation of a fit.  Every site is predicted from the
# sites outside its fold, either with the fit's parameters held fixed (the
# module's left-out kriging, spatsa_predict_left_out: one call for every
# fold) or with the parameters refitted on each fold's complement by the
# fit's own settings, then kriged by spatsa_predict.  Everything runs on
# the fit's standardised scale and is mapped back to the response's units.

# The fold of each site: a count of folds (sites dealt at random, sizes
# differing by at most one), "loo", or one label per site.
cv_folds <- function(folds, n) {
  if (identical(folds, "loo")) return(list(label = seq_len(n), loo = TRUE))
  if (is.numeric(folds) && length(folds) == 1L) {
    k <- as_count(folds, "folds", 2L, n,
                  upper_why = paste0(": there are n = ", n, " sites"))
    return(list(label = sample(rep_len(seq_len(k), n)), loo = k == n))
  }
  if (length(folds) != n || anyNA(folds) ||
      !(is.numeric(folds) || is.factor(folds) || is.character(folds)))
    fail("'folds' must be a number of folds (2 to n = ", n, "), \"loo\", ",
         "or a vector of n = ", n, " fold labels without NA, one per site ",
         "of the fit")
  label <- as.integer(factor(folds))
  if (max(label) < 2L)
    fail("'folds' gives every site the same fold: nothing is left to ",
         "predict it from")
  list(label = label, loo = max(label) == n)
}

# R's generator seeded for 'expr' and left as it was found.
with_seed <- function(seed, expr) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = globalenv())
  on.exit(if (had) assign(".Random.seed", old, envir = globalenv())
          else rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  expr
}

# The fit's settings for a refit of n sites.
refit_engine <- function(object, cores) {
  if (!identical(object$method, "engine")) return(engine_settings("design"))
  engine_settings("engine", subsample = object$subsample,
                  clusters = if (is.na(object$clusters %||% NA)) 5 else object$clusters,
                  chains = object$chains, cores = min(cores, object$chains),
                  given = c(clusters = !is.na(object$clusters %||% NA)))
}

# The fit's model refitted to the sites 'train' of its standardised table,
# by its own settings: its estimates on that table's scale (coefficients,
# phi, sigma2, tau2), and the warnings of the refit.
refit_fold <- function(object, train, seed, cores) {
  sites <- sites_table(object)
  X <- sites[train, -(1:3), drop = FALSE]
  colnames(X) <- names(object$coefficients)[-1L]
  warned <- character(0)
  polished <- is_polished(object)
  refit <- withCallingHandlers({
    engine_fit <- fit_sites(sites[train, 1:2, drop = FALSE], sites[train, 3L], X,
                            m = min(object$m, length(train)), t0 = object$t0,
                            niter = object$niter, standardize = object$standardize,
                            seed = seed, trace = FALSE, progress = FALSE,
                            engine = refit_engine(object, cores), polished = polished)
    # A polished fit's folds are polished too, with its model and settings.
    if (polished)
      polish_fit(engine_fit, object$model, object$polish$settings, threads = cores)
    else engine_fit
  }, warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(estimates = list(coefficients = unname(refit$coefficients),
                        phi = refit$phi, sigma2 = refit$sigma2,
                        tau2 = refit$tau2),
       warnings = warned)
}

spatsa_cv <- function(object, folds = 10, refit = FALSE, neighbours = 50,
                      level = 0.95, seed = NULL, cores = 1,
                      progress = interactive()) {
  if (!inherits(object, "spatsa_fit"))
    fail("'object' must be a fit of spatsa_fit()")
  refit <- as_flag(refit, "refit")
  progress <- as_flag(progress, "progress")
  cores <- as_count(cores, "cores", 1L)
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1)
    fail("'level' must be a single number between 0 and 1")
  seed <- choose_seed(seed)
  sites <- sites_table(object)
  n <- nrow(sites)
  k <- as_neighbours(neighbours, n)
  started <- proc.time()[["elapsed"]]
  # The folds and the refits' seeds, from the seed alone.
  drawn <- with_seed(seed, {
    f <- cv_folds(folds, n)
    f$seeds <- sample.int(.Machine$integer.max, max(f$label))
    f
  })
  label <- drawn$label
  nfolds <- max(label)
  # The folds of the sites, for the rows of the table (which hold the
  # sites in sites_order()).
  row_label <- label[sites_order(object)]
  scaling <- object$scaling

  kriged <- matrix(NA_real_, n, 3L)
  parameters <- NULL
  warned <- character(0)
  if (!refit) {
    est <- scale_estimates(scaling, prediction_parameters(object, NULL))
    kriged <- .Call("spatsa_left_out_sites", sites, table_weights(object),
                    as.double(est$coefficients),
                    covariance_vector(est, object),
                    if (drawn$loo) NULL else row_label, as.integer(k),
                    as.integer(cores), PACKAGE = "spatsa")
    status <- attr(kriged, "status")
    if (status == -2L) fail("cross-validation could not get the memory it needs")
    if (status != 0L)
      fail("the cross-validation entry refused its arguments (status ",
           status, "); this is a fault of spatsa_cv(), please report it")
  } else {
    if (needs_model_prediction(object))
      fail("refit = TRUE refits each fold by the engine, whose model is the ",
           "exponential; this fit's model is another: use refit = FALSE")
    parameters <- matrix(NA_real_, nfolds, ncol(sites) + 1L,
                         dimnames = list(NULL, names(coef(object, covariance = TRUE))))
    # Each refit runs its chains on up to 'threads' threads; with cores to
    # spare, folds run side by side in forked workers (the results are the
    # same: every fold has its own seed).
    threads <- if (identical(object$method, "engine")) min(cores, object$chains) else 1L
    side_by_side <- if (.Platform$OS.type == "unix")
      min(nfolds, cores %/% threads) else 1L
    one_fold <- function(f) {
      held <- which(row_label == f)
      train <- which(row_label != f)
      fold_fit <- refit_fold(object, train, drawn$seeds[f], threads)
      est <- fold_fit$estimates
      list(held = held, warnings = fold_fit$warnings,
           parameters = unlist(unscale_estimates(scaling, est)),
           kriged = krige_sites(sites[train, , drop = FALSE], est,
                                sites[held, -3L, drop = FALSE],
                                min(k, length(train)), threads))
    }
    if (side_by_side > 1L) {
      # mc.cleanup (the default) ends the workers however the call ends,
      # an interrupt included.
      folds_done <- parallel::mclapply(seq_len(nfolds), one_fold,
                                       mc.cores = side_by_side,
                                       mc.preschedule = FALSE)
      failed <- vapply(folds_done, inherits, NA, "try-error")
      if (any(failed))
        fail("the refit of fold ", which(failed)[1L], " failed: ",
             conditionMessage(attr(folds_done[[which(failed)[1L]]], "condition")))
    } else {
      folds_done <- vector("list", nfolds)
      bar <- if (progress) cli::cli_progress_bar(
        total = nfolds, format = paste("{cli::pb_bar}{cli::pb_current}/",
                                       "{cli::pb_total} folds refitted | ",
                                       "{cli::pb_elapsed} | ETA{cli::pb_eta}"))
      for (f in seq_len(nfolds)) {
        folds_done[[f]] <- one_fold(f)
        if (progress) cli::cli_progress_update(id = bar)
        .Call("spatsa_check_interrupt", PACKAGE = "spatsa")
      }
      if (progress) cli::cli_progress_done(id = bar)
    }
    for (f in seq_len(nfolds)) {
      done <- folds_done[[f]]
      parameters[f, ] <- done$parameters
      kriged[done$held, ] <- done$kriged
      warned <- c(warned, done$warnings)
    }
  }
  if (length(warned)) {
    counts <- table(warned)
    warning(paste0("the refits warned (folds of ", nfolds, "): ",
                   paste0(names(counts), " [", as.integer(counts), "x]",
                          collapse = "; ")), call. = FALSE)
  }

  kriged <- in_site_order(object, kriged)
  # The model was fitted to the response minus the formula's offset: the
  # offset is added back to both.
  offset <- sites_offset(object)
  observed <- sites_response(object) + offset
  predicted <- scaling$y_center + scaling$y_scale * kriged[, 1L] + offset
  se <- scaling$y_scale * sqrt(kriged[, 2L])
  z <- stats::qnorm((1 + level) / 2)
  predictions <- data.frame(fold = label, observed = observed,
                            fit = predicted, se.fit = se,
                            lwr = predicted - z * se, upr = predicted + z * se)
  structure(list(predictions = predictions,
                 statistics = cv_statistics(predictions),
                 folds = nfolds, loo = drawn$loo, refit = refit,
                 neighbours = k, level = level, seed = seed,
                 parameters = parameters,
                 elapsed = proc.time()[["elapsed"]] - started,
                 call = compact_call(match.call(), "spatsa_cv")),
            class = "spatsa_cv")
}

# The scores of the predictions of new observations: root mean squared
# prediction error, mean absolute error, mean error, the coverage of the
# intervals, the mean squared standardised error (1 when the standard
# errors are right on average) and the mean continuous ranked probability
# score of the Gaussian predictive distribution,
#   CRPS(N(mu, s^2), y) = s (z (2 Phi(z) - 1) + 2 phi(z) - 1 / sqrt(pi)),
#   z = (y - mu) / s  (lower is better; in the response's units).
cv_statistics <- function(p) {
  ok <- is.finite(p$fit) & is.finite(p$se.fit)
  e <- (p$observed - p$fit)[ok]
  s <- p$se.fit[ok]
  z <- e / s
  crps <- s * (z * (2 * stats::pnorm(z) - 1) + 2 * stats::dnorm(z) - 1 / sqrt(pi))
  c(rmspe = sqrt(mean(e^2)), mae = mean(abs(e)), bias = mean(e),
    coverage = mean(p$observed[ok] >= p$lwr[ok] & p$observed[ok] <= p$upr[ok]),
    msse = mean(z^2), crps = mean(crps), predicted = sum(ok))
}

print.spatsa_cv <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  if (...length())
    fail("print() of a cross-validation takes 'digits' only; unused: ",
         paste(names(list(...)) %||% "(unnamed)", collapse = ", "))
  s <- x$statistics
  what <- if (x$loo) "leave-one-out" else paste0(x$folds, "-fold")
  cat(what, " cross-validation of ", nrow(x$predictions), " sites, ",
      if (x$refit) "parameters refitted in every fold" else
        "parameters held at the fit's", "; kriging from ", x$neighbours,
      " neighbours\n", sep = "")
  cat("  RMSPE ", format(s[["rmspe"]], digits = digits),
      "   MAE ", format(s[["mae"]], digits = digits),
      "   bias ", format(s[["bias"]], digits = digits), "\n", sep = "")
  cat("  coverage of the ", format(100 * x$level), " % prediction intervals ",
      format(s[["coverage"]], digits = digits),
      "   mean squared standardised error ", format(s[["msse"]], digits = digits),
      "\n  mean CRPS ", format(s[["crps"]], digits = digits), sep = "")
  if (s[["predicted"]] < nrow(x$predictions))
    cat("\n  ", nrow(x$predictions) - s[["predicted"]], " sites could not be ",
        "predicted (NA)", sep = "")
  cat("\n  ", format(x$elapsed, digits = 2L), " s, seed ", x$seed, "\n", sep = "")
  invisible(x)
}
