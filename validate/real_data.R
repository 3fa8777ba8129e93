# real_data.R -- spatsa's polished fits of public real data sets beside
# GpGp's fits of the same model: the same family, trend and distance.
#
#   bcef   LiDAR canopy height FCH against tree cover PTC in Alaska's Bonanza
#          Creek forest (spNNGP's BCEF, its 105 504 training sites, holdout
#          == 0; planar coordinates in km): exponential.  The 83 213 held-out
#          sites are predicted from the fit (RMSPE), and the engine's slope is
#          set beside the polished GLS slope (the trend gap of summary()).
#   argo   ocean temperature at 100 dbar from Argo floats, Jan-Mar 2016
#          (GpGp's argo2016, 32 436 sites, global longitude/latitude),
#          temp100 ~ lat + lat^2 on the sphere: exponential and Matern.
#   jason  Jason-3 windspeed along the satellite's tracks (GpGp's jason3,
#          18 973 sites, global), windspeed ~ lat + lat^2 on the sphere:
#          exponential.
#
# On the sphere both use the chordal distance: GpGp through the unit sphere
# (range in radians), spatsa through a sphere of 6371 km (phi in km), so
# phi = 6371 * GpGp's range.  GpGp's nugget is a ratio to its variance.
#
# The log-likelihoods are compared under one likelihood at a time, each
# evaluated at both estimates (GpGp's reported log-likelihood is that of
# its grouped Vecchia approximation in its own order, with a penalty, and
# is printed for reference only):
#   spatsa   the likelihood spatsa's polish maximised (Vecchia, 30 nearest
#            earlier sites in its maxmin-type order), through the polish's
#            log-likelihood entry at GpGp's parameters;
#   vecchia  GpGp's vecchia_profbeta_loglik: the ungrouped Vecchia
#            approximation with 30 neighbours in GpGp's max-min order.
# and each again with 60 neighbours (REAL_FINER_NEIGHBOURS), closer to the
# exact likelihood: where the two at m = 30 disagree about which estimate
# is the better, the finer pair says whether the gap is the fit's or the
# approximations'.  Last both are fitted again with 60 neighbours and
# compared under the finer pair.
# Both profile the trend by GLS.  Then the targets, met or not: spatsa's
# log-likelihood within 1 unit of GpGp's (under each likelihood: spatsa's
# estimate at most 1 below GpGp's), every trend coefficient within 0.5 of
# GpGp's standard error of it.  Also the fit times (one thread each) and
# spatsa's 10-fold cross-validation error (parameters held fixed).
#
# Environment (all optional):
#   REAL_SETS       any of bcef, argo, jason (default all)
#   REAL_MODELS     exponential, matern (default both; the Matern on argo)
#   REAL_SITES      fit a random subset of this many sites of each set
#   REAL_CORES      threads of spatsa's fits (default 1)
#   REAL_FINER_NEIGHBOURS  m of the finer pair of likelihoods that arbitrates
#                   between the two approximations (default 60; 0: none)
#   REAL_FINER_FITS=0  no second pair of fits with those neighbours
#   VALIDATE_SMOKE=1  seconds: 600 sites of each set whose package is
#                   installed (a simulated field on longitude/latitude sites
#                   when none is), the exponential only; it fails when a fit
#                   is not finite or a likelihood is not reproduced
# The figures go to real_data.csv in VALIDATE_RESULTS.

validate_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else "validate"
})
source(file.path(validate_dir, "simulate.R"))
suppressPackageStartupMessages(library(spatsa))

smoke <- env_flag("VALIDATE_SMOKE")
set_names <- c("bcef", "argo", "jason")
sets <- env_words("REAL_SETS", set_names, set_names)
models <- env_words("REAL_MODELS", if (smoke) "exponential" else c("exponential", "matern"),
                    c("exponential", "matern"))
site_cap <- env_numbers("REAL_SITES", if (smoke) 600 else Inf)
cores <- as.integer(env_numbers("REAL_CORES", 1))
out_file <- file.path(results_dir(), if (smoke) "real_data_smoke.csv" else "real_data.csv")
with_gpgp <- gpgp_available()
if (!with_gpgp && !smoke) require_gpgp("real_data.R")

earth_km <- 6371
vecchia_m <- 30L
finer_m <- as.integer(env_numbers("REAL_FINER_NEIGHBOURS", 60))
finer_fits <- finer_m > 0 && !identical(Sys.getenv("REAL_FINER_FITS"), "0")
loglik_target <- 1
beta_target <- 0.5

# ---------------------------------------------------------------------------
# The data sets: a data frame, the formula, the coordinate columns, the
# distance, and (bcef) the held-out sites.

# Longitudes to -180..180, as GpGp's sphere models take them (argo2016 runs
# past 360 where floats crossed the meridian).
wrap_longitude <- function(lon) ((lon + 180) %% 360) - 180

package_data <- function(name, package) {
  if (!requireNamespace(package, quietly = TRUE)) return(NULL)
  env <- new.env()
  utils::data(list = name, package = package, envir = env)
  env[[name]]
}

load_set <- function(set) {
  switch(set,
    bcef = {
      d <- package_data("BCEF", "spNNGP")
      if (is.null(d)) return(NULL)
      list(label = "BCEF canopy height (spNNGP), FCH ~ PTC, planar km",
           data = d[d$holdout == 0, c("x", "y", "FCH", "PTC")],
           held_out = d[d$holdout == 1, c("x", "y", "FCH", "PTC")],
           formula = FCH ~ PTC, coords = c("x", "y"), distance = "planar",
           models = "exponential")
    },
    argo = gpgp_sphere_set("argo2016", "temp100", "Argo temperature at 100 dbar",
                           c("exponential", "matern")),
    jason = gpgp_sphere_set("jason3", "windspeed", "Jason-3 windspeed", "exponential"))
}

# One of GpGp's global data sets: 'response' ~ lat + lat^2 on the sphere.
gpgp_sphere_set <- function(name, response, what, models) {
  d <- package_data(name, "GpGp")
  if (is.null(d)) return(NULL)
  d$lon <- wrap_longitude(d$lon)
  formula <- stats::as.formula(paste(response, "~ lat + I(lat^2)"))
  list(label = sprintf("%s (GpGp), %s ~ lat + lat^2, sphere", what, response),
       data = d[c("lon", "lat", response)], formula = formula,
       coords = c("lon", "lat"), distance = "sphere", models = models)
}

# The stand-in when no data package is installed (smoke runs only): an
# exponential field of range 1500 km drawn exactly on random sites of the
# sphere, with a trend in latitude.
simulated_sphere_set <- function(n = 400L) {
  with_seed(7L, {
    lon <- stats::runif(n, -180, 180)
    lat <- asin(stats::runif(n, -1, 1)) * 180 / pi
    xyz <- lonlat_xyz(cbind(lon, lat))
    d <- earth_km * as.matrix(stats::dist(xyz))
    K <- exp(-d / 1500) + diag(0.2, n)
    y <- 2 + 0.02 * lat + drop(crossprod(chol(K), stats::rnorm(n)))
    list(label = "simulated field on the sphere (stand-in: no data package installed)",
         data = data.frame(lon = lon, lat = lat, y = y),
         formula = y ~ lat, coords = c("lon", "lat"), distance = "sphere",
         models = "exponential")
  })
}

lonlat_xyz <- function(lonlat) {
  lon <- lonlat[, 1L] * pi / 180
  lat <- lonlat[, 2L] * pi / 180
  cbind(cos(lat) * cos(lon), cos(lat) * sin(lon), sin(lat))
}

# A random subset of at most 'cap' rows, the same in every run.
subset_rows <- function(data, cap, seed) {
  if (!is.finite(cap) || nrow(data) <= cap) return(data)
  data[with_seed(seed, sort(sample.int(nrow(data), cap))), , drop = FALSE]
}

# ---------------------------------------------------------------------------
# The model in each package's terms.

gpgp_covfun <- function(model, distance) {
  sphere <- distance == "sphere"
  switch(model,
         exponential = if (sphere) "exponential_sphere" else "exponential_isotropic",
         matern = if (sphere) "matern_sphere" else "matern_isotropic")
}

# spatsa's covariance parameters (phi in the coordinates' units, km on
# the sphere) to GpGp's covparms and back.
range_unit <- function(distance) if (distance == "sphere") earth_km else 1

to_gpgp <- function(values, model, distance) {
  range <- values[["phi"]] / range_unit(distance)
  ratio <- values[["tau2"]] / values[["sigma2"]]
  if (model == "matern") c(values[["sigma2"]], range, values[["smoothness"]], ratio)
  else c(values[["sigma2"]], range, ratio)
}

from_gpgp <- function(covparms, model, distance) {
  out <- c(phi = covparms[[2L]] * range_unit(distance), sigma2 = covparms[[1L]],
           tau2 = covparms[[1L]] * covparms[[length(covparms)]])
  if (model == "matern") out <- c(out, smoothness = covparms[[3L]])
  out
}

# ---------------------------------------------------------------------------
# The two likelihoods.

# The likelihood spatsa's polish maximised, as a function of the covariance
# parameters (data's units, every slot of the model): the polish's
# log-likelihood entry on the fit's own table, order and neighbour sets
# (the fit's seed), the trend profiled by GLS.  With 'neighbours' the same
# order with more (or fewer) neighbours.  It reaches into the package's
# internals, so it checks itself: with the fit's own neighbours, at the
# fit's estimate, it must give the fit's log-likelihood.
spatsa_likelihood <- function(fit, neighbours = NULL, threads = cores) {
  ns <- asNamespace("spatsa")
  model <- fit$model
  slots <- ns$model_slots(model)
  scaling <- fit$scaling
  settings <- fit$polish$settings
  if (!is.null(neighbours)) settings$neighbours <- neighbours
  estimate <- coef(fit, covariance = TRUE)[slots]
  handle <- ns$new_polish(ns$sites_table(fit), fit$n, length(fit$coefficients),
                          ns$table_model(fit, model), ns$scale_parameters(estimate, scaling),
                          settings, fit$seed, max_steps = 0L)
  done <- ns$drive_polish(handle, threads, ns$polish_progress(FALSE))
  if (done$status != ns$polish_status[["done"]])
    stop("the polish could not set up its likelihood: ", done$reason, call. = FALSE)
  at <- function(values) {
    values <- values[slots]
    codes <- ns$model_codes(model, ns$scale_parameters(values, scaling))
    out <- .Call("spatsa_polish_log_likelihood", handle, codes$vector,
                 as.integer(threads), PACKAGE = "spatsa")
    if (out$status != ns$polish_status[["done"]])
      return(list(loglik = NA_real_, beta = rep(NA_real_, length(fit$coefficients))))
    beta <- ns$unscale_estimates(scaling, list(coefficients = out$beta, phi = 1,
                                               sigma2 = 1, tau2 = 1))$coefficients
    list(loglik = out$value - fit$n * log(scaling$y_scale), beta = beta)
  }
  if (is.null(neighbours) || neighbours == fit$polish$settings$neighbours) {
    own <- at(estimate)
    check_reproduced("spatsa's polish", own$loglik, as.numeric(logLik(fit)))
    if (max(abs(own$beta - fit$coefficients)) > 1e-6 * max(1, abs(fit$coefficients)))
      stop("spatsa's polish does not reproduce the fit's GLS trend at its estimate",
           call. = FALSE)
  }
  at
}

# GpGp's ungrouped Vecchia likelihood with m neighbours in its max-min
# order (on the sphere the order and neighbours of the sites' longitude
# and latitude), the trend profiled: for each m of 'ms' a function of
# spatsa's parameters.
gpgp_likelihoods <- function(y, X, locs, model, distance, ms) {
  sphere <- distance == "sphere"
  order <- with_seed(1L, GpGp::order_maxmin(locs, lonlat = sphere))
  locs <- locs[order, , drop = FALSE]
  y <- y[order]
  X <- X[order, , drop = FALSE]
  covfun <- gpgp_covfun(model, distance)
  lapply(ms, function(m) {
    # Its neighbour search draws from R's generator: seeded, so that a
    # rerun gives the same likelihood.
    neighbours <- with_seed(m, GpGp::find_ordered_nn(locs, m, lonlat = sphere))
    function(values) {
      out <- GpGp::vecchia_profbeta_loglik(to_gpgp(values, model, distance), covfun,
                                           y, X, locs, neighbours)
      list(loglik = out$loglik, beta = drop(out$betahat))
    }
  })
}

check_reproduced <- function(what, value, expected, tolerance = 1e-6) {
  if (!is.finite(value) || abs(value - expected) > tolerance * max(1, abs(expected)))
    stop(what, " log-likelihood is not reproduced at its own estimate: ",
         format(value, digits = 12L), " against ", format(expected, digits = 12L),
         call. = FALSE)
}

# ---------------------------------------------------------------------------
# The fits.

fit_spatsa_set <- function(set, model, neighbours = vecchia_m) {
  args <- list(set$formula, data = set$data, coords = set$coords,
               distance = set$distance, seed = 1L, cores = cores,
               neighbours = neighbours, progress = FALSE, trace = FALSE)
  if (model == "matern") args$covariance <- "matern"
  warned <- character(0)
  timed_fit <- withCallingHandlers(timed(do.call(spatsa_fit, args)),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  c(timed_fit, list(warnings = warned))
}

# GpGp's default fit (its neighbour sequence 10, 30), or with 'm_seq'
# from 'start' (its covparms).
fit_gpgp_set <- function(y, X, locs, model, distance, m_seq = c(10, vecchia_m),
                         start = NULL) {
  out <- NULL
  utils::capture.output(seconds <- timed(out <- with_seed(1L,
    GpGp::fit_model(y, locs, X, covfun_name = gpgp_covfun(model, distance),
                    start_parms = start, m_seq = m_seq, silent = TRUE)))$seconds)
  list(value = out, seconds = seconds)
}

# ---------------------------------------------------------------------------

print_cells <- function(m) print_table(`dimnames<-`(matrix(cell(m, 6L, 11L), nrow(m)),
                                                    dimnames(m)))
verdict <- function(ok) if (isTRUE(ok)) "met" else "NOT met"

loaded <- Filter(Negate(is.null), stats::setNames(lapply(sets, load_set), sets))
if (!length(loaded)) {
  if (!smoke)
    stop("none of the data sets' packages (GpGp, spNNGP) is installed: ",
         "`make validate-deps` installs them into build/R-peers", call. = FALSE)
  loaded <- list(simulated = simulated_sphere_set())
}
for (name in setdiff(sets, names(loaded)))
  cat("(", name, ": its package is not installed; skipped)\n", sep = "")

records <- list()
summaries <- list()
for (name in names(loaded)) {
  set <- loaded[[name]]
  set$data <- subset_rows(set$data, site_cap, 11L)
  if (!is.null(set$held_out)) set$held_out <- subset_rows(set$held_out, site_cap, 12L)
  n <- nrow(set$data)
  for (model in intersect(models, set$models)) {
    cat(sprintf("%s: %s sites, %s covariance\n", set$label,
                format(n, big.mark = " "), model))
    rule()
    s <- fit_spatsa_set(set, model)
    fit <- s$value
    if (length(s$warnings)) cat("  spatsa warned:", paste(unique(s$warnings), collapse = "; "), "\n")
    est_s <- coef(fit, covariance = TRUE)
    values_s <- fit$covariance
    p <- length(fit$coefficients)
    ll_spatsa <- spatsa_likelihood(fit)
    cv <- spatsa_cv(fit, folds = 10, seed = 1L, cores = cores, progress = FALSE)
    row <- list(set = name, model = model, n = n,
                spatsa_seconds = s$seconds, polish_steps = fit$polish$steps,
                spatsa_loglik = as.numeric(logLik(fit)),
                cv_rmspe = cv$statistics[["rmspe"]])
    finite <- all(is.finite(est_s)) && is.finite(row$spatsa_loglik)

    if (with_gpgp) {
      X <- stats::model.matrix(set$formula, set$data)
      y <- stats::model.response(stats::model.frame(set$formula, set$data))
      locs <- as.matrix(set$data[set$coords])
      g <- fit_gpgp_set(y, X, locs, model, set$distance)
      gfit <- g$value
      values_g <- from_gpgp(gfit$covparms, model, set$distance)
      est_g <- c(stats::setNames(gfit$betahat, names(fit$coefficients)), values_g)
      ms <- c(vecchia_m, if (finer_m > 0) finer_m)
      likelihoods <- c(list(ll_spatsa),
                       if (finer_m > 0) list(spatsa_likelihood(fit, finer_m)),
                       gpgp_likelihoods(y, X, locs, model, set$distance, ms))
      names(likelihoods) <- c(sprintf("spatsa's (its order), m = %d", ms),
                              sprintf("GpGp's Vecchia (max-min), m = %d", ms))
      evaluated <- lapply(likelihoods, function(at) list(s = at(values_s), g = at(values_g)))
      logliks <- t(vapply(evaluated, function(e) c(e$s$loglik, e$g$loglik), numeric(2)))
      colnames(logliks) <- c("at spatsa's", "at GpGp's")
      logliks <- cbind(logliks, "spatsa - GpGp" = logliks[, 1L] - logliks[, 2L])
      beta_gap <- (fit$coefficients - gfit$betahat) / gfit$sebeta
      # The trend gap taken apart: each likelihood's GLS trend at both
      # estimates' covariance parameters, against GpGp's trend in its SE.
      # The change across a row is the covariance parameters' share, the
      # change down a column the approximations'.
      trend_parts <- do.call(rbind, lapply(names(evaluated), function(k) {
        e <- evaluated[[k]]
        rbind((e$s$beta - gfit$betahat) / gfit$sebeta,
              (e$g$beta - gfit$betahat) / gfit$sebeta)
      }))
      dimnames(trend_parts) <- list(
        paste(rep(names(evaluated), each = 2L), c("at spatsa's", "at GpGp's")),
        names(fit$coefficients))
      cat("estimates (phi in", if (set$distance == "sphere") "km)" else "the coordinates' units)", "\n")
      shown <- rbind(spatsa = est_s, GpGp = est_g[names(est_s)])
      print_cells(shown)
      cat("trend: (spatsa - GpGp) / GpGp's standard error\n")
      print_cells(rbind("gap (SE)" = beta_gap))
      cat("GLS trend of each likelihood at each estimate's covariance parameters,\n",
          "(beta - GpGp's) / GpGp's standard error\n", sep = "")
      print_cells(trend_parts)
      cat("log-likelihoods, each likelihood at both estimates\n")
      print_cells(logliks)
      cat(sprintf("  GpGp's reported log-likelihood (grouped, its order, penalised) %.2f\n",
                  gfit$loglik))
      cat(sprintf("  fit seconds: spatsa %.1f (polish %d steps), GpGp %.1f: GpGp / spatsa %.2f\n",
                  s$seconds, fit$polish$steps, g$seconds, g$seconds / s$seconds))
      row <- c(row, list(gpgp_seconds = g$seconds, gpgp_reported_loglik = gfit$loglik),
               stats::setNames(as.list(logliks[, 3L]),
                               c(paste0("loglik_gap_spatsa_m", ms), paste0("loglik_gap_gpgp_m", ms))),
               list(worst_beta_gap = max(abs(beta_gap))),
               stats::setNames(as.list(est_s), paste0("spatsa_", names(est_s))),
               stats::setNames(as.list(est_g[names(est_s)]), paste0("gpgp_", names(est_s))))
      summaries[[length(summaries) + 1L]] <- list(
        label = sprintf("%s %s", name, model), gaps = logliks[, 3L],
        beta_gap = beta_gap, worst = names(which.max(abs(beta_gap))),
        sphere = set$distance == "sphere")
      finite <- finite && all(is.finite(logliks))

      if (finer_fits) {
        # Both fitted again with the finer likelihoods' neighbours (GpGp
        # from its estimate above, as its own sequence would go on), each
        # likelihood at both: how much of the gap at m = 30 the two
        # approximations make.
        s2 <- fit_spatsa_set(set, model, neighbours = finer_m)
        fit2 <- s2$value
        g2 <- fit_gpgp_set(y, X, locs, model, set$distance, m_seq = finer_m,
                           start = gfit$covparms)
        gfit2 <- g2$value
        values_g2 <- from_gpgp(gfit2$covparms, model, set$distance)
        est_s2 <- coef(fit2, covariance = TRUE)
        est_g2 <- c(stats::setNames(gfit2$betahat, names(fit2$coefficients)), values_g2)
        finer <- list(spatsa_likelihood(fit2), likelihoods[[length(likelihoods)]])
        names(finer) <- names(likelihoods)[c(2L, length(likelihoods))]
        logliks2 <- t(vapply(finer, function(at)
          c(at(fit2$covariance)$loglik, at(values_g2)$loglik), numeric(2)))
        colnames(logliks2) <- c("at spatsa's", "at GpGp's")
        logliks2 <- cbind(logliks2, "spatsa - GpGp" = logliks2[, 1L] - logliks2[, 2L])
        beta_gap2 <- (fit2$coefficients - gfit2$betahat) / gfit2$sebeta
        cat(sprintf("both fitted with %d neighbours: estimates, trend gap, log-likelihoods
",
                    finer_m))
        print_cells(rbind(spatsa = est_s2, GpGp = est_g2[names(est_s2)]))
        print_cells(rbind("gap (SE)" = beta_gap2))
        print_cells(logliks2)
        cat(sprintf("  fit seconds: spatsa %.1f (polish %d steps), GpGp %.1f (from its m = %d estimate)\n",
                    s2$seconds, fit2$polish$steps, g2$seconds, vecchia_m))
        row <- c(row, list(finer_loglik_gap_spatsa = logliks2[1L, 3L],
                           finer_loglik_gap_gpgp = logliks2[2L, 3L],
                           finer_worst_beta_gap = max(abs(beta_gap2))))
        summaries[[length(summaries) + 1L]] <- list(
          label = sprintf("%s %s, both m = %d", name, model, finer_m),
          gaps = logliks2[, 3L], beta_gap = beta_gap2,
          worst = names(which.max(abs(beta_gap2))))
        finite <- finite && all(is.finite(logliks2))
      }
    } else {
      cat("estimates\n")
      print_cells(rbind(spatsa = est_s))
      cat(sprintf("  fit seconds: spatsa %.1f (polish %d steps); GpGp not installed\n",
                  s$seconds, fit$polish$steps))
    }
    cat(sprintf("  10-fold cross-validation, parameters held (spatsa): RMSPE %.4g\n",
                row$cv_rmspe))

    if (!is.null(set$held_out)) {
      # The held-out sites predicted at each estimate by the same kriging.
      rmspe <- function(parameters = NULL) {
        pred <- predict(fit, set$held_out, parameters = parameters, cores = cores)
        sqrt(mean((set$held_out$FCH - pred)^2))
      }
      held <- c(spatsa = rmspe(),
                GpGp = if (with_gpgp) rmspe(est_g) else NA_real_)
      cat(sprintf("  held-out sites (%s): RMSPE at spatsa's estimate %.4g, at GpGp's %.4g\n",
                  format(nrow(set$held_out), big.mark = " "), held[["spatsa"]], held[["GpGp"]]))
      gap <- summary(fit)$gap
      cat("  the engine's trend against the polished GLS trend:\n")
      print_cells(gap)
      # The engine run 20 times longer (alone): whether the gap is the short
      # run's or the engine's own limit on these data.
      long_niter <- if (smoke) 1000L else 5000L
      long <- timed(spatsa_fit(set$formula, data = set$data, coords = set$coords,
                               polish = FALSE, niter = long_niter, seed = 1L, cores = cores,
                               progress = FALSE, trace = FALSE, se = FALSE))
      terms <- names(fit$coefficients)
      long_gap <- (long$value$coefficients - fit$coefficients) /
        sqrt(gap[, "Std. Error"]^2 + long$value$mc_se[terms]^2)
      cat(sprintf("  the engine alone, %d iterations (%.1f s):\n", long_niter, long$seconds))
      print_cells(cbind(engine = long$value$coefficients, GLS = fit$coefficients,
                        "MC SE" = long$value$mc_se[terms], "gap (SE)" = long_gap))
      cat(sprintf("  least squares: %s\n", paste(sprintf("%s %.4g", terms,
          stats::coef(stats::lm(set$formula, set$data))), collapse = ", ")))
      row <- c(row, list(held_out_rmspe_spatsa = held[["spatsa"]],
                         held_out_rmspe_gpgp = held[["GpGp"]],
                         trend_gap_slope = gap[nrow(gap), "gap (SE)"],
                         trend_gap_slope_long = long_gap[[length(long_gap)]]))
    }
    cat("\n")
    if (smoke && !finite) stop("a fit on ", name, " gave no finite estimate or likelihood",
                               call. = FALSE)
    records[[length(records) + 1L]] <- as.data.frame(row, check.names = FALSE)
  }
}

dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
columns <- unique(unlist(lapply(records, names)))
utils::write.csv(do.call(rbind, lapply(records, function(r) {
  r[setdiff(columns, names(r))] <- NA
  r[columns]
})), out_file, row.names = FALSE)

if (length(summaries)) {
  cat("Targets (spatsa's estimate against GpGp's, under each likelihood)\n")
  rule()
  for (s in summaries) {
    for (k in seq_along(s$gaps))
      cat(sprintf("%-30s log-likelihood at most %g below GpGp's under %s (%+.3f): %s\n",
                  s$label, loglik_target, names(s$gaps)[k], s$gaps[[k]],
                  verdict(s$gaps[[k]] >= -loglik_target)))
    cat(sprintf("%-30s trend within %.1f of GpGp's SE (worst %.3f, %s): %s\n",
                s$label, beta_target, max(abs(s$beta_gap)), s$worst,
                verdict(all(abs(s$beta_gap) <= beta_target))))
  }
}
