# predict() for fits: kriging at new sites with the module's entry
# spatsa_predict, on the fit's standardised scale, mapped back to the
# data's units.

# Seconds are not measured here: a piece of new sites is sized so that
# the k-d tree, built once per call of the entry, costs little beside the
# predictions (at least an eighth of the observed sites a piece) and an
# interrupt is answered within a few seconds (2^15 sites a thread, about
# 1.5 s at 50 neighbours).  Exact kriging factorises the whole covariance
# once per call, so it runs in one piece.
prediction_piece <- function(n, cores) max(2^15, ceiling(n / 8)) * cores

# The covariance parameters and coefficients predictions use: the fit's
# estimates (coef(fit, covariance = TRUE)) with any of them replaced by
# 'parameters', a named numeric vector.
prediction_parameters <- function(object, parameters) {
  est <- coef(object, covariance = TRUE)
  if (!is.null(parameters)) {
    if (!is.numeric(parameters) || is.null(names(parameters)) ||
        anyNA(parameters) || any(!nzchar(names(parameters))))
      fail("'parameters' must be a named numeric vector without NA, ",
           "naming entries of coef(fit, covariance = TRUE): ",
           paste(names(est), collapse = ", "))
    unknown <- setdiff(names(parameters), names(est))
    if (length(unknown))
      fail("'parameters' names ", paste0("'", unknown, "'", collapse = ", "),
           ", not among ", paste(names(est), collapse = ", "))
    est[names(parameters)] <- parameters
  }
  p <- length(object$coefficients)
  check <- function(name, ok, what)
    if (!ok) fail(name, " = ", format(est[[name]]), " cannot be used for ",
                  "prediction: the ", what)
  check("phi", is.finite(est[["phi"]]) && est[["phi"]] > 0,
        "range must be finite and positive")
  check("sigma2", is.finite(est[["sigma2"]]) && est[["sigma2"]] > 0,
        "partial sill must be finite and positive")
  check("tau2", is.finite(est[["tau2"]]) && est[["tau2"]] >= 0,
        "nugget must be finite and not negative")
  if (!all(is.finite(est[seq_len(p)])))
    fail("the trend coefficients must be finite for prediction")
  if (is_polished(object))
    for (name in intersect(c("smoothness", "angle", "ratio"), names(est)))
      check_parameter(name, est[[name]], "parameters")
  list(coefficients = unname(est[seq_len(p)]), phi = est[["phi"]],
       sigma2 = est[["sigma2"]], tau2 = est[["tau2"]],
       covariance = est[-seq_len(p)])
}

# Whether prediction needs the covariance model's entry: a polished fit
# of another model than the engine's (exponential, planar, isotropic,
# unweighted), whose predictions spatsa_predict gives.
needs_model_prediction <- function(object) {
  model <- object$model
  is_polished(object) &&
    (model$family != "exponential" || model$anisotropic ||
       model$distance != "planar" || !is.null(model$weights))
}

# The neighbour count: a whole number >= 1; n or more (Inf included)
# means every site.
as_neighbours <- function(value, n) {
  if (is.numeric(value) && length(value) == 1L && !is.na(value) &&
      value >= n)
    return(n)
  k <- as_count(value, "neighbours", 1L)
  min(k, n)
}

# Runs the entry over the new sites (standardised, one row each) in
# pieces, answering interrupts between them.  Returns the nsites x 3
# matrix of mean, variance and signal variance on the fit's scale.
krige_sites <- function(table, est, sites, k, cores, model = NULL) {
  n <- nrow(table)
  nsites <- nrow(sites)
  out <- matrix(NA_real_, nsites, 3L)
  if (nsites == 0L) return(out)
  piece <- if (k >= n) nsites else prediction_piece(n, cores)
  covariance <- c(est$phi, est$sigma2, est$tau2)
  first <- 1
  while (first <= nsites) {
    last <- min(nsites, first + piece - 1)
    rows <- first:last
    piece_sites <- if (length(rows) == nsites) sites else sites[rows, , drop = FALSE]
    part <- if (is.null(model))
      .Call("spatsa_predict_sites", table, as.double(est$coefficients),
            covariance, piece_sites, as.integer(k), as.integer(cores),
            PACKAGE = "spatsa")
    else {
      .Call("spatsa_predict_model_sites", table,
            if (is.null(model$weights)) NULL else as.double(model$weights),
            as.double(est$coefficients), model_codes(model, est$covariance)$vector,
            piece_sites, as.integer(k), as.integer(cores), PACKAGE = "spatsa")
    }
    status <- attr(part, "status")
    if (status == -2L)
      fail("prediction could not get the memory it needs",
           if (k >= n) paste0(": exact kriging (neighbours >= n) holds the ",
                              "covariance of all n = ", n, " sites, ",
                              format(8 * as.numeric(n)^2 / 2^30, digits = 3L),
                              " GiB; use fewer neighbours"))
    if (status != 0L)
      fail("the prediction entry refused its arguments (status ", status,
           "); this is a fault of predict(), please report it")
    out[rows, ] <- part
    first <- last + 1
    if (first <= nsites) .Call("spatsa_check_interrupt", PACKAGE = "spatsa")
  }
  out
}

predict.spatsa_fit <- function(object, newdata, se.fit = FALSE,
                               interval = c("none", "prediction", "confidence"),
                               level = 0.95,
                               type = c("response", "signal", "trend"),
                               neighbours = 50, cores = 1, coords = NULL,
                               X = NULL, parameters = NULL, nsim = 0,
                               seed = NULL,
                               sf = !missing(newdata) && inherits(newdata, "sf"),
                               ...) {
  refuse_dots("predict()", ...,
              why = c(block = paste0("block kriging (the mean over a block) ",
                                     "is not available; predict() gives the ",
                                     "value at each point of 'newdata'")))
  at_observed <- missing(newdata) && is.null(coords) && is.null(X)
  # Without new sites the map users draw: the signal at the observed sites.
  if (at_observed && missing(type)) type <- "signal"
  type <- match.arg(type)
  interval <- match.arg(interval)
  se.fit <- as_flag(se.fit, "se.fit")
  sf <- as_flag(sf, "sf")
  if (sf && (missing(newdata) || !inherits(newdata, "sf")))
    fail("sf = TRUE returns the predictions with the geometry of 'newdata', ",
         "which must then be an sf object")
  nsim <- as_count(nsim, "nsim", 0L)
  if (nsim > 0L && (type == "trend" || se.fit || interval != "none" ||
                    !is.null(parameters)))
    fail("nsim > 0 draws the ", if (type == "trend") "signal or response" else type,
         " at the sites given the observed responses (conditional ",
         "simulation): 'type' must be \"response\" or \"signal\", and ",
         "'se.fit', 'interval' and 'parameters' are not used with it")
  if (nsim == 0L && !is.null(seed))
    fail("'seed' seeds the draws of nsim > 0; predictions without draws ",
         "are not random")
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1)
    fail("'level' must be a single number between 0 and 1")
  cores <- as_count(cores, "cores", 1L)
  if (type == "trend" && (se.fit || interval != "none"))
    fail("type = \"trend\" has no standard error: the trend coefficients ",
         "are plugged in as estimated, without their uncertainty; use ",
         "type = \"signal\" for the kriged value and its standard error")
  table <- sites_table(object)

  est <- prediction_parameters(object, parameters)
  scaling <- object$scaling
  # The new sites on the fit's scale, one row each: the coordinates, then
  # the covariates (the site table without its response column).
  sites <- if (at_observed) {
    list(scaled = table[, -3L, drop = FALSE],
         rows = sites_order(object), n = nrow(table),
         # The table's rows hold the sites in sites_order().
         offset = if (!is.null(object$offset)) object$offset[sites_order(object)])
  } else {
    given <- if (!is.null(object$terms)) {
      if (missing(newdata))
        fail("'newdata' is missing: give a data frame (or sf object) with ",
             "the coordinate columns and the formula's variables")
      new_sites(object, newdata, coords)
    } else {
      new_sites(object, if (!is.null(X)) X else if (!missing(newdata)) newdata,
                coords)
    }
    scaled <- scale_sites(scaling, given$xy, numeric(nrow(given$xy)), given$X)
    c(given[c("rows", "n")],
      list(scaled = cbind(scaled$xy, scaled$X, deparse.level = 0L),
           offset = given$offset))
  }
  k <- as_neighbours(neighbours, nrow(table))
  on_scale <- scale_estimates(scaling, est)
  on_scale$covariance <- scale_parameters(est$covariance, scaling)
  if (nsim > 0L)
    return(conditional_draws(
      object, if (sf) newdata,
      if (!missing(newdata) && is.data.frame(newdata)) row.names(newdata),
      sites, k, type, nsim, seed, cores))

  if (type == "trend") {
    trend <- drop(cbind(1, sites$scaled[, -(1:2), drop = FALSE]) %*%
                    on_scale$coefficients)
    value <- scaling$y_center + scaling$y_scale * trend
  } else {
    kriged <- krige_sites(table, on_scale, sites$scaled, k, cores,
                          model = if (needs_model_prediction(object)) table_model(object))
    warn_unpredicted(is.nan(kriged[, 1L]), sites$scaled)
    sy2 <- scaling$y_scale^2
    value <- scaling$y_center + scaling$y_scale * kriged[, 1L]
    variance <- sy2 * kriged[, 2L]
    signal_variance <- sy2 * kriged[, 3L]
    se <- sqrt(if (type == "response") variance else signal_variance)
    band <- sqrt(if (interval == "prediction") variance else signal_variance)
  }
  # The offset of the fit's formula at each site, as predict.lm adds it.
  if (!is.null(sites$offset)) value <- value + sites$offset

  # Rows of newdata that were left out (a missing value) come back as NA.
  spread <- function(v) {
    full <- rep(NA_real_, sites$n)
    full[sites$rows] <- v
    full
  }
  row_names <- if (!missing(newdata) && is.data.frame(newdata))
    row.names(newdata) else if (is.matrix(coords)) rownames(coords)
  fit <- spread(value)
  names(fit) <- row_names
  if (interval != "none") {
    z <- stats::qnorm((1 + level) / 2)
    fit <- cbind(fit = fit, lwr = spread(value - z * band),
                 upr = spread(value + z * band))
    rownames(fit) <- row_names
  }
  if (sf)
    return(prediction_sf(newdata, fit, if (se.fit) spread(se), type))
  if (!se.fit) return(fit)
  se <- spread(se)
  names(se) <- row_names
  list(fit = fit, se.fit = se, df = Inf, residual.scale = sqrt(est$tau2))
}

# predict(nsim = ): draws at the sites given the observed responses, an
# n x nsim matrix (rows of newdata left out are NA rows) with the seed as
# attribute "seed", or the draws as columns sim_1, ... of an sf object.
# 'geometry_of' is the sf newdata when an sf result is asked for, else NULL.
conditional_draws <- function(object, geometry_of, row_names, sites, k, type,
                              nsim, seed, cores) {
  seed <- choose_seed(seed)
  drawn <- draw_sites(object, sites_table(object), sites$scaled, k, type, nsim, seed,
                      cores)
  # The offset of the fit's formula at each site, as for predictions.
  if (!is.null(sites$offset)) drawn <- drawn + sites$offset
  draws <- matrix(NA_real_, sites$n, nsim,
                  dimnames = list(row_names, paste0("sim_", seq_len(nsim))))
  draws[sites$rows, ] <- drawn
  out <- if (is.null(geometry_of)) draws else
    prediction_sf(geometry_of, NULL, NULL, type, draws)
  attr(out, "seed") <- seed
  out
}

# Why sites got NaN from the kriging entry: coordinates or covariates so
# large that their squares overflow (a site ~1e300 away), or else a
# singular covariance of the observed sites they draw on (duplicated sites
# with a zero nugget).
warn_unpredicted <- function(unusable, scaled) {
  if (!any(unusable)) return(invisible())
  huge <- unusable & !is.finite(rowSums(scaled^2))
  singular <- unusable & !huge
  total <- length(unusable)
  if (any(huge))
    warning(sum(huge), " of ", total, " sites could not be predicted (NaN): ",
            "their coordinates or covariates are too large for the ",
            "arithmetic (their squares overflow)", call. = FALSE)
  if (any(singular))
    warning(sum(singular), " of ", total, " sites could not be predicted ",
            "(NaN): the covariance of the observed sites they draw on is ",
            "singular, as duplicated sites with a zero nugget make it",
            call. = FALSE)
}
