# The estimation run behind spatsa_fit(): the entry KVTc_run called in
# pieces, with a progress bar and a check for user interrupts between
# them.
#
# A piece continues the C library's random sequence where the previous
# piece left it, so the pieces together are bit for bit one uninterrupted
# run from the seed, whatever their sizes.  Nothing between two pieces may
# draw from that generator; R's own generator is a different one, and this
# loop calls nothing that uses the C library's.

# Values of the entry's status.
run_status <- c(more = 0L, done = 1L, invalid = -1L, restart_cap = -2L,
                heap_refused = -3L)

# The entry's cap on rejected attempts (SPATSA_RESTART_CAP): a buffer of
# this many restart iterations holds every restart one piece can make.
restart_cap <- 1000L

# How long the pieces are.  A piece of k iterations takes about
# a + b k seconds: a fixed part a per call (the site table handed to the
# entry: at 10^7 sites a few hundredths of a second for its row table, a
# half second when the entry copied the table) and a part b per iteration
# (about m^3 operations).  A piece is made at least piece_seconds long, so
# that the progress bar moves and an interrupt is answered soon, and at
# least long enough that a is at most fixed_cost_share of its time: with a
# slow call the pieces grow until it is amortised, whatever the number of
# sites.
piece_seconds <- 0.25
fixed_cost_share <- 0.05
# The cost model needs two piece sizes: the first pieces grow fourfold.
# Later a piece grows at most piece_growth times the last one, so that a
# per-iteration cost estimated too small (the times of short pieces are
# mostly the fixed part) cannot make one piece run for minutes.
piece_growth <- 16
# Pieces shorter than this are timed too coarsely to enter the model.
timed_seconds <- 0.02

# The two parts of a piece's time, fitted by least squares to the sizes
# and times of recent pieces long enough to be timed (the latest piece of
# each of the last 6 sizes): c(fixed, per_iteration), or NULL while fewer
# than two distinct sizes are known.  Neither part is negative; a
# per-iteration part that comes out 0 is taken as the smallest one the
# times allow.
piece_cost <- function(sizes, seconds) {
  use <- is.finite(seconds) & seconds >= timed_seconds
  use <- use & !duplicated(ifelse(use, sizes, NA), fromLast = TRUE)
  sizes <- utils::tail(sizes[use], 6L)
  seconds <- utils::tail(seconds[use], 6L)
  if (length(sizes) < 2L) return(NULL)
  slope <- stats::cov(sizes, seconds) / stats::var(sizes)
  per_iteration <- if (is.finite(slope) && slope > 0) slope else 0
  fixed <- max(0, mean(seconds - per_iteration * sizes))
  if (fixed == 0) per_iteration <- max(seconds / sizes)
  per_iteration <- max(per_iteration, min(seconds / sizes) * 1e-3)
  c(fixed = fixed, per_iteration = per_iteration)
}

# Size of the next piece from the sizes and times of the pieces so far.
next_piece_size <- function(sizes, seconds, target = piece_seconds,
                            share = fixed_cost_share) {
  size <- sizes[length(sizes)]
  cost <- piece_cost(sizes, seconds)
  wanted <- if (is.null(cost)) {
    4 * size
  } else {
    a <- cost[["fixed"]]
    b <- cost[["per_iteration"]]
    max(1, (target - a) / b, a * (1 - share) / (share * b))
  }
  as.integer(max(1, min(ceiling(wanted), piece_growth * size,
                        .Machine$integer.max)))
}

# The pieces the rule makes for a run of niter iterations when a piece of
# k iterations takes cost(k) seconds (a scripted clock): their sizes,
# their times and the share of the run's time that the fixed part, cost(0)
# per call, takes.
piece_plan <- function(niter, cost) {
  sizes <- integer(0)
  seconds <- numeric(0)
  size <- 1L
  done <- 0
  while (done < niter) {
    size <- as.integer(min(size, niter - done))
    sizes <- c(sizes, size)
    seconds <- c(seconds, cost(size))
    done <- done + size
    size <- next_piece_size(sizes, seconds)
  }
  list(sizes = sizes, seconds = seconds,
       fixed_share = length(sizes) * cost(0) / sum(seconds))
}

# Runs the estimation on the site table, the sites row by row (a p + 2 by
# n matrix, column i site i, as standardized_table() makes it), from
# 'seed' and returns the last iterate, the trace of
# iterations keep_from..niter (one row each, p + 3 columns, in the units
# of the table), the restart count and the restart iterations.  'pieces'
# fixes the sizes of the pieces (the last one repeated); NULL times them.
# 'progress' shows the progress bar; an interrupt ends the run with one
# message saying where it stopped.
run_entry <- function(site_table, n, p, m, t0, niter, seed, pieces = NULL,
                      progress = FALSE, keep_from = 1L) {
  # Read in place by the entry: converted only when it is not double
  # already (as.double() would copy a matrix to drop its dimensions).
  if (!is.double(site_table)) storage.mode(site_table) <- "double"
  width <- p + 3L
  rows_kept <- niter - keep_from + 1L
  trace <- tryCatch(
    matrix(NA_real_, rows_kept, width),
    error = function(e)
      fail("niter = ", niter, " needs room for ", rows_kept, " iterations ",
           "of the path (", format(as.numeric(rows_kept) * width * 8 / 2^30, digits = 3L),
           " GiB), which R could not allocate",
           if (keep_from == 1L) "; trace = FALSE keeps only the last half" else "",
           ": choose a smaller niter (", conditionMessage(e), ")"))
  restart_iterations <- integer(0)
  theta <- double(width)
  estimate <- rep(NA_real_, width)
  accepted <- 0L
  restarts <- 0L
  size <- if (is.null(pieces)) 1L else as.integer(pieces[1L])
  piece <- 0L
  sizes_run <- integer(0)   # iterations asked of each piece so far
  seconds_run <- numeric(0) # and the seconds each took

  bar <- iteration_progress(niter, progress)
  interrupted <- function(condition) announce_interrupt(bar, accepted, niter)

  withCallingHandlers(repeat {
    piece <- piece + 1L
    rows <- min(size, niter - accepted)
    started <- proc.time()[["elapsed"]]
    # KVTc_run_rows on the table in place (src/registration.c); the trace
    # has room for every iteration this piece can accept.
    out <- .Call("spatsa_run_piece", site_table,
                 as.integer(c(p + 2L, n, m, t0, niter, seed, size, accepted,
                              restarts, rows)),
                 theta, PACKAGE = "spatsa")
    seconds <- proc.time()[["elapsed"]] - started

    iterations <- accepted + seq_len(out$accepted - accepted)
    kept <- iterations[iterations >= keep_from]
    if (length(kept))
      trace[kept - keep_from + 1L, ] <-
        matrix(out$trace, rows, width)[kept - accepted, , drop = FALSE]
    new_restarts <- out$restarts - restarts
    if (new_restarts > 0L)
      restart_iterations <- c(restart_iterations,
                              out$restart_at[seq_len(min(new_restarts, restart_cap))])
    theta <- out$theta
    estimate <- out$estimate
    accepted <- out$accepted
    restarts <- out$restarts
    status <- out$status

    bar$update(accepted)
    if (status != run_status[["more"]]) break
    # Ctrl-C / Esc, and any time limit set with setTimeLimit(), take
    # effect here, between two pieces.
    .Call("spatsa_check_interrupt", PACKAGE = "spatsa")
    sizes_run <- c(sizes_run, rows)
    seconds_run <- c(seconds_run, seconds)
    size <- if (is.null(pieces)) next_piece_size(sizes_run, seconds_run) else
      as.integer(pieces[min(piece + 1L, length(pieces))])
  }, interrupt = interrupted)
  bar$close()

  list(status = status, estimate = estimate, trace = trace,
       accepted = accepted, restarts = restarts,
       restart_iterations = restart_iterations, pieces = piece)
}

# A seed for the C library's generator: given, or drawn from R's own
# generator so that set.seed() makes the fit reproducible.
choose_seed <- function(seed) {
  if (is.null(seed))
    return(sample.int(.Machine$integer.max, 1L))
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) ||
      !is.finite(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max)
    fail("'seed' must be NULL or a single whole number between -",
         .Machine$integer.max, " and ", .Machine$integer.max)
  as.integer(seed)
}
