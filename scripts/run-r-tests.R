# run-r-tests.R DIR [SUMMARY] -- runs the testthat tests in DIR against the
# installed spatsa package and ends with one line counting the expectations:
# "testthat: N passed, N failed, N skipped", also written to the file
# SUMMARY when given.  Exits with status 1 when any expectation fails or any
# test stops with an error.
args <- commandArgs(trailingOnly = TRUE)
if (!length(args) %in% 1:2) stop("usage: Rscript run-r-tests.R DIR [SUMMARY]")
suppressPackageStartupMessages(library(testthat))

results <- as.data.frame(test_dir(args[1L], package = "spatsa",
                                  load_package = "installed",
                                  stop_on_failure = FALSE,
                                  reporter = ProgressReporter$new(show_praise = FALSE)))
failed <- sum(results$failed) + sum(results$error)
skipped <- sum(results$skipped)
passed <- sum(results$nb) - sum(results$failed) - skipped
line <- sprintf("testthat: %d passed, %d failed, %d skipped", passed, failed, skipped)
cat(line, "\n", sep = "")
if (length(args) == 2L) writeLines(line, args[2L])
quit(status = if (failed > 0) 1L else 0L)
