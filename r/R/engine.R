# The fitting engine behind spatsa_fit(method = "engine"): a fit object of
# the module (held in an external pointer) with its own copy of the site
# table and its own random streams, several chains run side by side on
# threads, in pieces with a progress bar and a check for user interrupts
# between them.

# Values of the engine's status (SPATSA_ENGINE_* of spatsa_engine.h).
engine_status <- c(more = 0L, done = 1L, invalid = -1L, restart_cap = -2L,
                   heap_refused = -3L)
engine_schemes <- c(uniform = 0L, clusters = 1L)

# Threads to use for 'chains' chains: the cores this process may use
# (cores.R), at most the chains.
default_cores <- function(chains) as.integer(min(chains, available_cores()))

# The working scale (coefficients, log phi, log sigma2, log tau2) to rows
# on the reported scale (the variances themselves): one row per column of
# 'theta'.
working_to_rows <- function(theta, p) {
  rows <- t(matrix(theta, nrow = p + 3L))
  rows[, p + 1:3] <- exp(rows[, p + 1:3, drop = FALSE])
  rows
}

# Runs the engine on the column-major site table and returns what the fit
# reports: the combined estimate, the chains' averages, Monte Carlo
# standard errors and split R-hat (all on the working scale), each
# chain's last iterate, restarts, and with keep_trace the path of every
# chain (niter x (p + 3) x chains, on the reported scale).
run_engine <- function(site_table, n, p, scheme, m, clusters, t0, niter,
                       chains, cores, seed, keep_trace = TRUE, pieces = NULL,
                       progress = FALSE) {
  width <- p + 3L
  cluster_size <- if (scheme == "clusters") m %/% clusters else 0L
  # A double matrix goes as it is (as.double() would copy it to drop its
  # dimensions); the engine reads it in place for as long as it lives.
  if (!is.double(site_table)) storage.mode(site_table) <- "double"
  fit <- .Call("spatsa_engine_new", site_table, as.integer(p + 2L),
               as.integer(n), engine_schemes[[scheme]], as.integer(m),
               as.integer(if (scheme == "clusters") clusters else 0L),
               as.integer(cluster_size), as.integer(t0), as.integer(niter),
               as.integer(chains), as.integer(seed), PACKAGE = "spatsa")
  path <- NULL
  if (keep_trace)
    path <- tryCatch(
      array(NA_real_, c(niter, width, chains)),
      error = function(e)
        fail("niter = ", niter, " with ", chains, " chains needs room for ",
             "the path of every chain (",
             format(as.numeric(niter) * width * chains * 8 / 2^30, digits = 3L),
             " GiB), which R could not allocate; trace = FALSE keeps none ",
             "(", conditionMessage(e), ")"))

  # The bar counts the iterations of every chain.
  bar <- iteration_progress(niter, show = progress)
  on.exit(bar$close(), add = TRUE)
  accepted <- 0L
  size <- if (is.null(pieces)) 1L else as.integer(pieces[1L])
  piece <- 0L
  sizes_run <- integer(0)   # iterations asked of each piece so far
  seconds_run <- numeric(0) # and the seconds each took
  # At the iteration every chain has reached.
  interrupted <- function(condition) announce_interrupt(bar, accepted, niter)
  withCallingHandlers(repeat {
    piece <- piece + 1L
    started <- proc.time()[["elapsed"]]
    out <- .Call("spatsa_engine_step", fit, as.integer(size), as.integer(cores),
                 keep_trace, PACKAGE = "spatsa")
    seconds <- proc.time()[["elapsed"]] - started
    if (out$status < 0L) break
    rows <- if (keep_trace) out$rows else min(size, niter - accepted)
    if (keep_trace && rows > 0L)
      path[accepted + seq_len(rows), , ] <- array(out$trace, c(rows, width, chains))
    accepted <- accepted + rows
    bar$update(accepted)
    if (out$status != engine_status[["more"]]) break
    # Ctrl-C / Esc, and any time limit set with setTimeLimit(), take
    # effect here, between two pieces; the fit is released by its
    # finalizer.
    .Call("spatsa_check_interrupt", PACKAGE = "spatsa")
    sizes_run <- c(sizes_run, min(size, niter - accepted + rows))
    seconds_run <- c(seconds_run, seconds)
    size <- if (is.null(pieces)) next_piece_size(sizes_run, seconds_run) else
      as.integer(pieces[min(piece + 1L, length(pieces))])
  }, interrupt = interrupted)
  state <- .Call("spatsa_engine_read", fit, PACKAGE = "spatsa")
  c(state, list(step_status = out$status, step_reason = out$reason,
                trace = path, pieces = piece))
}

# The engine's figures in the data's units: the estimate, each chain's
# average and last iterate, and the Monte Carlo standard errors (the spread
# of the chains' averages in the data's units over sqrt(chains)).
engine_estimates <- function(run, scaling, p, term_names) {
  column_names <- c(term_names, "phi", "sigma2", "tau2")
  to_units <- function(theta) {
    rows <- unscale_rows(scaling, working_to_rows(theta, p))
    dimnames(rows) <- list(NULL, column_names)
    rows
  }
  chains <- ncol(run$chain_average)
  estimate <- to_units(run$estimate)[1L, ]
  averages <- to_units(run$chain_average)
  last <- to_units(run$theta)
  rownames(averages) <- rownames(last) <- paste("chain", seq_len(chains))
  mc_se <- if (chains > 1L)
    apply(averages, 2L, stats::sd) / sqrt(chains) else
    stats::setNames(rep(NA_real_, length(column_names)), column_names)
  rhat <- stats::setNames(run$rhat, column_names)
  list(estimate = estimate, averages = averages, last = last,
       mc_se = mc_se, rhat = rhat)
}

# spatsa_fit's engine path: runs the chains on the standardised table
# (stored$sites, of store_sites()) and builds the fit object (class
# "spatsa_fit", method "engine").
fit_engine <- function(stored, n, term_names, scaling, m, t0, niter, seed,
                       engine, keep_trace, progress, pieces, standardize,
                       averaged, polished = FALSE) {
  p <- length(term_names)
  clusters <- if (engine$subsample == "clusters") cluster_count(engine, m) else NA_integer_
  # proc.time() rather than system.time(), which adds a line of its own to
  # an interrupt's message.
  started <- proc.time()[["elapsed"]]
  run <- run_engine(stored$sites, n = n, p = p, scheme = engine$subsample,
                    m = m, clusters = clusters, t0 = t0, niter = niter,
                    chains = engine$chains, cores = engine$cores,
                    seed = seed, keep_trace = keep_trace, pieces = pieces,
                    progress = progress)
  elapsed <- proc.time()[["elapsed"]] - started
  if (run$step_status == engine_status[["restart_cap"]])
    fail("the estimation stopped at its cap on restarts (", restart_cap,
         "): ", sub(": its steps.*$", "", run$step_reason), "; from the ",
         "fixed start region its steps kept being rejected. ",
         if (!standardize) "Use standardize = TRUE, or try " else "Try ",
         "a smaller step: a smaller t0 (the gain starts to fall sooner) ",
         "or a smaller m.")
  if (run$step_status == engine_status[["heap_refused"]])
    fail("the engine could not get the memory it needs: ", run$step_reason)
  if (run$step_status != engine_status[["done"]])
    fail("the engine refused its arguments (", run$step_reason, "); this is ",
         "a fault of spatsa_fit, please report it")

  column_names <- c(term_names, "phi", "sigma2", "tau2")
  figures <- engine_estimates(run, scaling, p, term_names)
  as_estimate <- function(row) list(coefficients = row[seq_len(p)],
                                    phi = row[["phi"]], sigma2 = row[["sigma2"]],
                                    tau2 = row[["tau2"]])
  estimate <- as_estimate(figures$estimate)
  last <- as_estimate(colMeans(figures$last))
  scaled_row <- working_to_rows(run$estimate, p)[1L, ]
  names(scaled_row) <- column_names

  path <- NULL
  if (keep_trace) {
    path <- array(NA_real_, dim(run$trace),
                  list(NULL, column_names, paste("chain", seq_len(engine$chains))))
    for (k in seq_len(engine$chains))
      # One chain's iterations x entries, kept a matrix for niter = 1 too.
      path[, , k] <- unscale_rows(scaling, matrix(run$trace[, , k], nrow = dim(run$trace)[1L]))
  }

  late <- vapply(run$restart_at, function(at) any(at > 0.9 * niter), logical(1))
  # A polished fit only starts from this estimate (the polish's result did
  # not change between 100 and 5000 iterations on simulated fields).
  if (any(late) && !polished)
    warning("chain", if (sum(late) > 1L) "s" else "", " ",
            paste(which(late), collapse = ", "), " restarted from a random ",
            "start in the last tenth of the run (after iteration ",
            floor(0.9 * niter), " of niter = ", niter, "), so ",
            if (sum(late) > 1L) "their averages are" else "its average is",
            " little more than that start: raise niter or rerun with ",
            "another seed", call. = FALSE)
  # Whether the chains disagree by a margin that matters is judged once the
  # standard errors are known (convergence.R).

  structure(c(list(coefficients = estimate$coefficients,
                 phi = estimate$phi,
                 sigma2 = estimate$sigma2,
                 tau2 = estimate$tau2,
                 average = estimate,
                 last = last,
                 chain_average = figures$averages,
                 chain_last = figures$last,
                 mc_se = figures$mc_se,
                 rhat = figures$rhat,
                 averaged_iterations = averaged,
                 n = n, m = m, t0 = t0, niter = niter,
                 standardize = standardize,
                 scaling = scaling,
                 scaled = as_estimate(scaled_row)),
                 stored,
               list(working = stats::setNames(run$estimate, column_names),
                 seed = seed,
                 restarts = sum(run$restarts),
                 chain_restarts = run$restarts,
                 restart_iterations = run$restart_at,
                 trace = path,
                 elapsed = elapsed,
                 method = "engine",
                 subsample = engine$subsample,
                 clusters = clusters,
                 cluster_size = if (is.na(clusters)) NA_integer_ else m %/% clusters,
                 chains = engine$chains,
                 cores = engine$cores,
                 memory = stats::setNames(run$bytes, c("sites", "neighbours", "workspace")))),
            class = "spatsa_fit")
}
