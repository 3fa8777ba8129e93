# The progress bar of a fit: iterations done of the total (of every chain
# the fit runs), the time elapsed and an estimate of the time left, drawn
# by cli in the console and in a terminal under Rscript alike.

iteration_bar_format <- paste(
  "{cli::pb_bar}{cli::pb_current}/{cli::pb_total} iterations",
  "| {cli::pb_elapsed} | ETA{cli::pb_eta}")

# A bar over 'total' iterations, tied to the frame 'envir' (cli closes it
# when that frame ends).  Returns functions update(done), to set the
# iterations done, and close().  With show = FALSE both do nothing.
iteration_progress <- function(total, show, envir = parent.frame(),
                               format = iteration_bar_format) {
  if (!show)
    return(list(update = function(done) invisible(), close = function() invisible()))
  # A fit of a second is worth a bar too: drawn at once unless the user
  # chose otherwise (cli waits two seconds by default).
  if (is.null(getOption("cli.progress_show_after"))) {
    old <- options(cli.progress_show_after = 0)
    on.exit(options(old))
  }
  id <- cli::cli_progress_bar(
    total = total, .envir = envir,
    format = format)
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
