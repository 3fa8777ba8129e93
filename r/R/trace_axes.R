# The axes of the trace plot.  The early iterations, far from the estimate
# and from each other, took the whole height of a panel and flattened the
# part that matters -- the averaged half, where the chains settle and
# disagree or not; and on a log panel over a narrow range R drew one tick
# or none.

# The y-limits of a panel: the range of the averaged half (every chain)
# and of the estimate, widened by its width on each side (on the log
# scale for log panels), so that the half fills the middle third and the
# approach shows where it comes near.
trace_limits <- function(values, averaged, estimate, on_log) {
  rows <- seq.int(averaged[1L], min(averaged[2L], nrow(values)))
  half <- c(values[rows, ], estimate)
  half <- half[is.finite(half) & (!on_log | half > 0)]
  if (!length(half)) return(NULL)
  if (on_log) half <- log(half)
  ends <- range(half)
  width <- diff(ends)
  if (width <= 0) width <- max(abs(ends[1L]) * 1e-3, 1e-8)
  limits <- ends + c(-1, 1) * width
  if (on_log) exp(limits) else limits
}

# Ticks of a log panel within 'limits': round values spaced linearly
# over a narrow range, at least two of them.
log_ticks <- function(limits) {
  for (n in c(4L, 6L, 10L)) {
    at <- pretty(limits, n = n)
    at <- at[at > 0 & at >= limits[1L] & at <= limits[2L]]
    if (length(at) >= 2L) return(at)
  }
  signif(limits, 3L)
}
