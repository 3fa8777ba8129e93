# spatsa_fit(): the R front end of the fitting engine (spatsa_engine.h,
# method = "engine") and of the design's estimation entry KVTc_run (the
# seeded, resumable form of KVTc; method = "design").

spatsa_fit <- function(formula, data, coords, subset, na.action = na.fail,
                       m = 100, t0 = 100, niter = 5000,
                       method = c("engine", "design"),
                       subsample = c("clusters", "uniform"), clusters = 5,
                       chains = 4, cores = NULL,
                       standardize = TRUE, seed = NULL, trace = TRUE,
                       progress = interactive() || cli::is_dynamic_tty(),
                       se = TRUE, y, X = NULL,
                       polish = NULL, neighbours = 30,
                       covariance = c("exponential", "matern", "gaussian",
                                      "spherical"),
                       smoothness = NULL, anisotropy = FALSE, fixed = NULL,
                       weights = NULL, start = NULL, distance = NULL) {
  call <- match.call()
  m_given <- !missing(m)
  niter_given <- !missing(niter)
  distance <- distance_setting(distance)
  engine <- engine_settings(method, subsample, clusters, chains, cores,
                            given = c(subsample = !missing(subsample),
                                      clusters = !missing(clusters),
                                      chains = !missing(chains),
                                      cores = !missing(cores)))
  if (!missing(formula)) {
    if (!missing(y) || !is.null(X))
      fail("give either a 'formula' with 'data', or 'coords', 'y' and 'X' ",
           "(the matrix form), not both")
    if (!inherits(formula, "formula"))
      fail("'formula' must be a model formula such as y ~ x1 + x2; for the ",
           "matrix form name the arguments: spatsa_fit(coords = , y = , X = )")
    if (missing(data))
      fail("'data' is missing: give the data frame (or sf object) that ",
           "holds the formula's variables and the coordinates")
    sites <- formula_sites(formula, data, if (!missing(coords)) coords,
                           subset = if (!missing(subset)) substitute(subset),
                           na.action = na.action,
                           env = environment(formula) %||% parent.frame(),
                           geographic = !identical(distance, "planar"),
                           degrees = identical(distance, "sphere"))
  } else {
    if (missing(coords) || missing(y))
      fail("give a 'formula' and 'data', or, for the matrix form, 'coords' ",
           "(two numeric columns) and 'y' (and optionally 'X')")
    if (!missing(data))
      fail("'data' belongs to the formula form; the matrix form takes ",
           "'coords', 'y' and 'X'")
    if (!missing(subset) || !missing(na.action))
      fail("'subset' and 'na.action' belong to the formula form; in the ",
           "matrix form select the sites before the call")
    sites <- list(xy = site_coordinates(coords), longlat = FALSE)
    if (!is.null(colnames(coords)) && !identical(distance, "sphere"))
      warn_if_degrees(sites$xy, colnames(coords))
    sites$y <- response_vector(y, nrow(sites$xy))
    sites$X <- covariate_matrix(X, nrow(sites$xy))
    # The same sites as the caller's own columns (see formula_sites).
    if (is.matrix(coords) && is.double(coords) && (is.null(X) || is.matrix(X)))
      sites$columns <- list(coords, sites$y, if (is.null(X)) sites$X else X)
  }
  # On the sphere when asked, or for an sf object in a geographic CRS.
  sphere <- identical(distance, "sphere") || isTRUE(sites$longlat)
  if (isTRUE(sites$longlat) && (engine$method == "design" || identical(polish, FALSE)))
    fail("'data' has a geographic CRS (longitude/latitude, ", describe_crs(sites$crs),
         "): ", degrees_why, " with ",
         if (engine$method == "design") "method = \"design\"" else "polish = FALSE",
         ", which fits planar distances; ", project_how, ", or fit the sites on ",
         "the sphere with the polish (method = \"engine\", polish = TRUE)")
  n <- length(sites$y)
  model <- model_settings(covariance, smoothness, anisotropy, fixed, start,
                          fitted_weights(weights, n, sites$rows, sites$n_data),
                          if (sphere) "sphere" else "planar", n,
                          c("(Intercept)", colnames(sites$X)))
  polish <- polish_settings(polish, neighbours, engine$method, model)
  if (polish$enabled && !niter_given) niter <- polish_niter(n)
  # On the sphere the engine runs on a projection of the sites in km, the
  # polish on their longitude and latitude.
  lonlat <- NULL
  if (sphere) {
    check_degrees(sites$xy)
    lonlat <- sites$xy
    sites$xy <- sphere_projection(lonlat)
    sites$columns <- NULL
  }
  assign <- sites$assign %||% c(0L, seq_len(ncol(sites$X)))
  holder <- list2env(sites[c("xy", "y", "X")])
  sites[c("xy", "X")] <- list(NULL, NULL)
  fit <- fit_sites(m = m, t0 = t0, niter = niter,
                   standardize = standardize, m_given = m_given, seed = seed,
                   trace = trace, progress = progress, engine = engine,
                   columns = sites$columns, holder = holder,
                   polished = polish$enabled)
  if (polish$enabled)
    fit <- polish_fit(fit, model, polish, lonlat = lonlat,
                      progress = as_flag(progress, "progress"))
  fit$call <- compact_call(call, "spatsa_fit")  # no data frame of do.call() in it (call.R)
  # What rebuilds the design for new sites and says which rows of 'data'
  # were used (the formula form; NULL in the matrix form).
  fit[c("terms", "xlevels", "contrasts", "na.action", "rows", "n_data",
        "crs", "coord_names")] <-
    sites[c("terms", "xlevels", "contrasts", "na.action", "rows", "n_data",
            "crs", "coord_names")]
  if (identical(fit$rows, seq_len(fit$n))) fit["rows"] <- list(NULL)
  # The fit saw the response minus the offset (sites_offset(): fitted
  # values are the trend plus the offset, residuals the response minus
  # both).
  if (!is.null(sites$offset)) fit$offset <- sites$offset
  fit$assign <- assign
  if (!is.null(fit$polish))
    return(warn_trend_gap(with_polish_errors(fit, se)))
  warn_unsettled(with_standard_errors(fit, se))
}

# 'distance': NULL (planar, or the sphere for an sf object in a
# geographic CRS), "planar" or "sphere".
distance_setting <- function(distance) {
  if (is.null(distance)) return(NULL)
  if (!is.character(distance) || length(distance) != 1L || is.na(distance) ||
      !distance %in% names(distance_codes))
    fail("'distance' must be NULL, \"planar\" or \"sphere\" (longitude and ",
         "latitude in degrees, distances through the sphere in km)")
  distance
}

# The weights of the sites fitted: one a site, or one a row of 'data'
# (the formula form), of which the rows fitted are taken.
fitted_weights <- function(weights, n, rows = NULL, n_data = NULL) {
  if (is.null(weights)) return(NULL)
  if (is.numeric(weights) && is.null(dim(weights)) && !is.null(rows) &&
      !is.null(n_data) && length(weights) == n_data && n_data != n)
    return(weights[rows])
  weights
}

# On a large table each check and scaling step leaves temporaries of the
# table's length behind, and R collects them only when its heap is full:
# collected between the steps they do not pile up on top of the site
# table.  The temporaries are young, so a collection of the youngest
# objects frees them (a few milliseconds); a full one (some 50 ms whatever
# the table) comes before the largest allocations.  The freed pages are
# handed back to the system, so that they are not resident beside the
# next allocations (the C library keeps blocks of up to 32 MiB in its
# heap).  Small tables skip it.
collect_garbage <- function(n, full = FALSE, trim = TRUE) {
  if (n < 1e5) return(invisible())
  gc(verbose = FALSE, full = full)
  if (trim) .Call("spatsa_trim_heap", PACKAGE = "spatsa")
  invisible()
}

# The entry's workspace as its header (include/spatsa_estimation.h) counts
# it, and the error of a run whose workspace the heap refused.
workspace_formula <- "about 8 m^2 + n ncol doubles"
workspace_bytes <- function(m, n, ncol)
  8 * (8 * as.numeric(m)^2 + as.numeric(n) * ncol)
workspace_message <- function(m, n, ncol)
  paste0("the estimation could not get the memory for its workspace (",
         workspace_formula, ": m = ", m, ", n = ", n, ", ncol = ", ncol,
         ", ", format(workspace_bytes(m, n, ncol) / 2^30, digits = 3L),
         " GiB); choose a smaller m")

# First and last iteration of the last half of a run of niter iterations
# (the larger half when niter is odd), formed without niter + 1, which is
# NA for niter = .Machine$integer.max.
last_half_iterations <- function(niter) c(niter %/% 2L + 1L, niter)

# The method and the engine's settings, checked: method "design" takes
# none of the engine's arguments.  'given' says which were given.
engine_settings <- function(method = c("engine", "design"),
                            subsample = c("clusters", "uniform"),
                            clusters = 5, chains = 4, cores = NULL,
                            given = logical(0)) {
  if (!is.character(method) || anyNA(method))
    fail("'method' must be \"engine\" or \"design\"")
  method <- match.arg(method)
  if (method == "design") {
    extra <- names(given)[given]
    if (length(extra))
      fail("method = \"design\" runs the design's single chain on uniform ",
           "subsamples; ", paste0("'", extra, "'", collapse = ", "),
           if (length(extra) == 1L) " belongs" else " belong",
           " to method = \"engine\"")
    return(list(method = "design"))
  }
  if (!is.character(subsample) || anyNA(subsample))
    fail("'subsample' must be \"clusters\" or \"uniform\"")
  subsample <- match.arg(subsample)
  chains <- as_count(chains, "chains", 1L, 4096L)
  cores <- if (is.null(cores)) default_cores(chains) else
    min(as_count(cores, "cores", 1L), chains)
  clusters <- as_count(clusters, "clusters", 1L)
  list(method = "engine", subsample = subsample, clusters = clusters,
       clusters_given = isTRUE(given["clusters"]), chains = chains,
       cores = as.integer(cores))
}

# Centres of the clusters scheme for subsamples of m sites: 'clusters' when
# it divides m; when it was not given, the largest divisor of m up to it
# (m = 100 gives 5 clusters of 20; a table of 2 to 4 sites, m = n, gets m
# clusters of one site).  Only a 'clusters' the user gave is refused.
cluster_count <- function(engine, m) {
  clusters <- engine$clusters
  if (engine$clusters_given) {
    if (clusters > m)
      fail("'clusters' = ", clusters, " is more than the m = ", m,
           " sites of a subsample")
    if (m %% clusters != 0L)
      fail("'clusters' = ", clusters, " must divide m = ", m, ": every ",
           "cluster has m / clusters sites")
    return(clusters)
  }
  divisors <- seq_len(min(clusters, m))
  as.integer(max(divisors[m %% divisors == 0L]))
}

# Validates the sites and the tuning, standardises, runs the engine or the
# design's entry in pieces and maps the estimates and the trace back.
# 'pieces' fixes the sizes of the pieces (tests); NULL times them.
# 'columns', when given, holds the same sites as the data's own columns
# (see standardized_table's 'sources'): the tables are then made from
# them, and xy and X are let go before the first table is made.
# 'holder', when given, is an environment holding xy, y and X in place of
# the arguments: the fit then holds the only references to them and can
# let them go (a value passed as an argument stays referenced by the call
# until it returns), so that only the tables and the data are held while
# the estimation runs.
fit_sites <- function(xy, y, X, m, t0, niter, standardize, m_given = TRUE,
                      seed = NULL, trace = TRUE, progress = FALSE,
                      pieces = NULL, engine = engine_settings("design"),
                      columns = NULL, holder = NULL, polished = FALSE) {
  if (!is.null(holder)) {
    xy <- holder$xy
    y <- holder$y
    X <- holder$X
    rm(list = c("xy", "X"), envir = holder)
  }
  n <- length(y)
  if (n < 2L)
    fail("there must be at least two sites (got ", n, ")")
  standardize <- as_flag(standardize, "standardize")
  keep_trace <- as_flag(trace, "trace")
  progress <- as_flag(progress, "progress")
  collect_garbage(n)
  trend <- trend_factor(X, y)
  check_design(X, n, trend)

  if (!m_given && n < 100) m <- n
  m <- as_count(m, "m", 1L, n,
                upper_why = paste0(": the subsample of m sites is drawn ",
                                   "without replacement from the n = ", n,
                                   " sites"))
  t0 <- as_count(t0, "t0", 1L)
  niter <- as_count(niter, "niter", 1L)
  if (t0 >= niter)
    warning("t0 >= niter: every iteration runs at the full gain, so the ",
            "coefficients keep oscillating instead of settling; choose t0 ",
            "well below niter (the defaults are t0 = 100, niter = 5000)",
            call. = FALSE)
  if (t0 < 50L)
    warning("t0 < 50: the gain starts to fall after only ", t0,
            " iterations, so the path can freeze near its random start ",
            "before it gets near the estimate (with t0 = 10 it did on ",
            "simulated fields); the default is t0 = 100", call. = FALSE)
  if (m < 60L && m < n)
    warning("m < 60: scores of such small subsamples are noisy and the ",
            "estimates, the range above all, can land far from maximum ",
            "likelihood; the default is m = 100", call. = FALSE)

  scaling <- if (standardize) site_scaling(xy, y, X, trend) else
    identity_scaling(ncol(X))
  p <- ncol(X) + 1L
  term_names <- c("(Intercept)", colnames(X))
  labels <- list(coords = colnames(xy), covariates = colnames(X))
  sources <- columns %||% list(xy, y, X)
  # xy and X let go (when the tables are made from the data's columns).
  let_go <- function() {
    rm(xy, X, envir = parent.frame())
    collect_garbage(n, full = TRUE)
  }
  collect_garbage(n)
  seed <- choose_seed(seed)
  # The average is over the last half of the iterations; without a trace
  # only that half is kept.
  averaged <- last_half_iterations(niter)
  if (engine$method == "engine") {
    # The engine's n x (p + 2) column-major table, read in place by the
    # engine and kept in the fit, with its sites in Z-order: neighbours in
    # space are neighbours in memory, so its tree is built several times
    # faster and clusters are read from nearby memory.
    # From the data's columns once xy and X are let go, on the fit's
    # threads (16 bytes a site of scratch, and as many again to merge the
    # threads' pieces); else from xy beside them, on one thread.
    if (!is.null(columns)) {
      let_go()
      first <- columns[[1L]]  # a coordinate column, or the matrix of both
      x <- if (is.matrix(first)) first[, 1L] else first
      z <- if (is.matrix(first)) first[, 2L] else columns[[2L]]
      rm(first)
      threads <- engine$cores
    } else {
      collect_garbage(n)
      x <- xy[, 1L]
      z <- xy[, 2L]
      threads <- 1L
    }
    order <- .Call("spatsa_site_order", as.double(x), as.double(z),
                   as.integer(threads), PACKAGE = "spatsa")
    rm(x, z)
    site_table <- standardized_table(scaling, by_rows = FALSE, order = order,
                                     sources = sources)
    stored <- store_sites(site_table, labels, order = order)
    rm(site_table, order, sources)
    if (is.null(columns)) let_go()
    return(fit_engine(stored, n = n, term_names = term_names,
                      scaling = scaling, m = m, t0 = t0, niter = niter,
                      seed = seed, engine = engine, keep_trace = keep_trace,
                      progress = progress, pieces = pieces,
                      standardize = standardize, averaged = averaged,
                      polished = polished))
  }
  # The standardised site table of the design's run, the sites row by
  # row, which it reads in place.
  if (!is.null(columns)) let_go()
  collect_garbage(n, full = TRUE)
  site_table <- standardized_table(scaling, by_rows = TRUE, sources = sources)

  # proc.time() rather than system.time(), which adds a line of its own to
  # an interrupt's message.
  started <- proc.time()[["elapsed"]]
  run <- run_entry(site_table, n = n, p = p, m = m, t0 = t0,
                   niter = niter, seed = seed, pieces = pieces,
                   progress = progress,
                   keep_from = if (keep_trace) 1L else averaged[1L])
  elapsed <- proc.time()[["elapsed"]] - started
  # Kept in the fit column by column (the layout prediction reads): made
  # again, value for value, once the rows are released, so that the two
  # layouts are never held at once.
  rm(site_table)
  collect_garbage(n, full = TRUE)
  site_table <- standardized_table(scaling, by_rows = FALSE, sources = sources)
  rm(sources)
  if (is.null(columns)) let_go()
  if (run$status == run_status[["restart_cap"]])
    fail("the estimation stopped at its cap on restarts (", restart_cap,
         ") after ", run$accepted, " of niter = ", niter, " iterations: ",
         "from the fixed start region its steps kept being rejected. ",
         if (!standardize) "Use standardize = TRUE, or try " else "Try ",
         "a smaller step: a smaller t0 (the gain starts to fall sooner) ",
         "or a smaller m.")
  if (run$status == run_status[["heap_refused"]])
    fail(workspace_message(m, n, p + 2L))
  if (run$status != run_status[["done"]])
    fail("the estimation entry refused its arguments (status ", run$status,
         "); this is a fault of spatsa_fit, please report it")

  column_names <- c(term_names, "phi", "sigma2", "tau2")
  estimates <- list(coefficients = run$estimate[seq_len(p)],
                    phi = run$estimate[p + 1L],
                    sigma2 = run$estimate[p + 2L],
                    tau2 = run$estimate[p + 3L])
  original <- unscale_estimates(scaling, estimates)
  names(original$coefficients) <- term_names
  names(estimates$coefficients) <- term_names

  # The path in the data's units, mapped by the same arithmetic as the
  # estimates: its last row is the estimate itself.
  path <- unscale_rows(scaling, run$trace)
  dimnames(path) <- list(NULL, column_names)
  last_half <- seq.int(averaged[1L], averaged[2L]) -
    (if (keep_trace) 0L else averaged[1L] - 1L)
  average <- colMeans(path[last_half, , drop = FALSE])

  late <- run$restart_iterations[run$restart_iterations > 0.9 * niter]
  if (length(late))
    warning("the path restarted from a random start at iteration ",
            max(late), " of niter = ", niter, ", in the last tenth of the ",
            "run, so the estimate is little more than that random start ",
            "point: raise niter or rerun with another seed",
            call. = FALSE)

  structure(c(list(coefficients = original$coefficients,
                 phi = original$phi,
                 sigma2 = original$sigma2,
                 tau2 = original$tau2,
                 average = list(coefficients = average[seq_len(p)],
                                phi = average[["phi"]],
                                sigma2 = average[["sigma2"]],
                                tau2 = average[["tau2"]]),
                 averaged_iterations = averaged,
                 n = n, m = m, t0 = t0, niter = niter,
                 standardize = standardize,
                 scaling = scaling,
                 scaled = estimates),
                 store_sites(site_table, labels),
               list(seed = seed,
                 restarts = run$restarts,
                 restart_iterations = run$restart_iterations,
                 trace = if (keep_trace) path else NULL,
                 elapsed = elapsed,
                 method = "design", chains = 1L, cores = 1L,
                 subsample = "uniform")),
            class = "spatsa_fit")
}
