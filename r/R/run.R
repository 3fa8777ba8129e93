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

# Seconds a piece should take: short enough that an interrupt is answered
# within about a second, long enough that the cost of a call (R copies the
# site table into and out of every .C call) stays small.
piece_seconds <- 0.25

# Size of the next piece from the size and the measured time of the last
# one: aimed at 'target' seconds, growing at most fourfold a piece (the
# first pieces are short and timed coarsely).
next_piece_size <- function(size, seconds, target = piece_seconds) {
  grown <- 4 * size
  if (!is.finite(seconds) || seconds <= 0) return(as.integer(min(grown, .Machine$integer.max)))
  wanted <- floor(size * target / seconds)
  as.integer(max(1, min(wanted, grown, .Machine$integer.max)))
}

# Runs the estimation on the column-major site table (n rows, p + 2
# columns) from 'seed' and returns the last iterate, the trace of
# iterations keep_from..niter (one row each, p + 3 columns, in the units
# of the table), the restart count and the restart iterations.  'pieces'
# fixes the sizes of the pieces (the last one repeated); NULL times them.
# 'progress' shows the progress bar; an interrupt ends the run with one
# message saying where it stopped.
run_entry <- function(site_table, n, p, m, t0, niter, seed, pieces = NULL,
                      progress = FALSE, keep_from = 1L) {
  site_table <- as.double(site_table)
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
  estimate <- double(width)
  accepted <- 0L
  restarts <- 0L
  size <- if (is.null(pieces)) 1L else as.integer(pieces[1L])
  piece <- 0L

  bar <- iteration_progress(niter, progress)
  interrupted <- function(condition) {
    bar$close()
    message("fit interrupted at iteration ", accepted, " of ", niter,
            "; nothing returned")
  }

  withCallingHandlers(repeat {
    piece <- piece + 1L
    rows <- min(size, niter - accepted)
    started <- proc.time()[["elapsed"]]
    out <- .C("KVTc_run",
              data = site_table,
              ncol = as.integer(p + 2L),
              n = as.integer(n),
              m = as.integer(m),
              t0 = as.integer(t0),
              niter = as.integer(niter),
              seed = as.integer(seed),
              chunk = as.integer(size),
              theta = theta,
              accepted = accepted,
              restarts = restarts,
              estimate = estimate,
              trace = double(as.numeric(rows) * width),
              trace_rows = as.integer(rows),
              restart_at = integer(restart_cap),
              restart_at_len = restart_cap,
              status = NA_integer_,
              NAOK = TRUE,
              PACKAGE = "spatsa")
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
    size <- if (is.null(pieces)) next_piece_size(size, seconds) else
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
