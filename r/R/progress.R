# The progress bar of a fit: iterations done of niter (the chains of the
# engine run side by side, so an iteration is one of each chain; the
# message of an interrupt counts them alike), the time elapsed and an
# estimate of the time left ("ETA 37s"), drawn by cli in the console and
# in a terminal under Rscript alike.

# A bar over 'total' iterations, tied to the frame 'envir' (cli closes it
# when that frame ends).  Returns functions update(done), to set the
# iterations done, and close().  With show = FALSE both do nothing.
iteration_progress <- function(total, show, envir = parent.frame()) {
  if (!show)
    return(list(update = function(done) invisible(), close = function() invisible()))
  # A fit of a second is worth a bar too: drawn at once unless the user
  # chose otherwise (cli waits two seconds by default).
  if (is.null(getOption("cli.progress_show_after"))) {
    old <- options(cli.progress_show_after = 0)
    on.exit(options(old))
  }
  cli_bar(total, "{cli::pb_bar}{cli::pb_current}/{cli::pb_total} iterations", envir)
}

# A cli bar over 'total' with 'format' before the elapsed time and the time
# left, tied to the frame 'envir': its update(done) and close().
cli_bar <- function(total, format, envir) {
  id <- cli::cli_progress_bar(
    total = total, .envir = envir,
    format = paste(format, "| {cli::pb_elapsed} | ETA {trimws(cli::pb_eta)}"))
  list(update = function(done)
         cli::cli_progress_update(set = done, id = id, .envir = envir),
       close = function() cli::cli_progress_done(id = id, .envir = envir))
}

# What a fit interrupted between two pieces says: one line, the bar
# closed first so that the line stands on its own.
announce_interrupt <- function(bar, accepted, niter) {
  bar$close()
  message("fit interrupted at iteration ", accepted, " of ", niter,
          "; nothing returned")
}

# A bar over the 'total' subsamples and pairs of the standard errors,
# drawn only once they have taken cli's delay (two seconds by default), so
# that short computations stay quiet.  Returns update(done) and close().
draw_progress <- function(total, show, envir = parent.frame()) {
  if (!show)
    return(list(update = function(done) invisible(), close = function() invisible()))
  cli_bar(total, paste("standard errors {cli::pb_bar}{cli::pb_current}/{cli::pb_total}",
                       "subsamples and pairs"), envir)
}
