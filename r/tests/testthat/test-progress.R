# The progress bar counts iterations of niter (it counted chains x
# iterations, while the message of an interrupt counts iterations), its
# time left reads "ETA 37s"; the engine's cores default to those this
# process may use (a 2-core affinity printed "4 chains on 4 cores").

# cli draws a bar when its timer says an update is due, and in a
# non-dynamic terminal that is seconds after the last draw: bars drawn
# here would leave a quick fit's bar in a later test undrawn.  The bars of
# these tests are drawn in R processes of their own.
in_child <- function(lines, prefix = character(0), core_limit = "") {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(lines, script)
  command <- c(unname(prefix), file.path(R.home("bin"), "Rscript"), "--vanilla", script)
  system2(command[1L], command[-1L], stdout = TRUE, stderr = TRUE,
          env = c(paste0("R_LIBS=", paste(.libPaths(), collapse = ":")),
                  paste0("_R_CHECK_LIMIT_CORES_=", core_limit)))
}

test_that("the progress bar counts the iterations of the run, not chains x iterations", {
  s <- simulate_sites(100, phi = 10, sigma2 = 1, tau2 = 0.2, beta = c(1, 0.5),
                      seed = 91L)
  # cli's logger prints every event of a bar with its count and total.  It
  # runs in a child R process: once a bar has gone to the logger, cli draws
  # no later bar of the same session, which other tests read.
  logged_fit <- function(s, method) {
    options(cli.progress_show_after = 0, cli.progress_handlers_only = "logger")
    utils::capture.output(suppressWarnings(
      spatsa::spatsa_fit(y ~ x1, s, c("easting", "northing"), m = 60, t0 = 50,
                         niter = 300, seed = 1, method = method, progress = TRUE,
                         polish = FALSE)))
  }
  for (method in c("engine", "design")) {
    events <- callr::r(logged_fit, list(s, method), libpath = .libPaths())
    expect_match(events, " 0/300 created$", all = FALSE, info = method)
    expect_match(events, " 300/300 terminated \\(done\\)$", all = FALSE, info = method)
    expect_match(events, " [0-9]+/300 ", all = TRUE, info = method)
  }
})

test_that("the progress bar reads iterations, time elapsed and 'ETA 30s'", {
  shown <- in_child(c(
    "options(cli.dynamic = FALSE, cli.progress_show_after = 0,",
    "        cli.progress_handlers_only = 'cli')",
    "f <- function() {",
    "  bar <- spatsa:::iteration_progress(100, show = TRUE)",
    "  Sys.sleep(0.3)",
    "  bar$update(1)",
    "  bar$close()",
    "}",
    "f()"))
  # About 30 s left: "ETA 30s" (it read "ETA30s").
  expect_match(shown, " 1/100 iterations \\| [0-9.]+m?s \\| ETA [0-9]+m?s$", all = FALSE)
})

test_that("CPU lists of the affinity mask are counted", {
  cases <- list(c("0-14", 15), c("0", 1), c("0-3,8,10-11", 7), c("2,4", 2),
                c("", NA), c("0-", NA), c("3-1", NA), c("a", NA))
  for (case in cases)
    expect_identical(spatsa:::count_cpu_list(case[1]), as.integer(case[2]),
                     info = case[1])
  status <- tempfile()
  writeLines(c("Name:\tR", "Cpus_allowed:\t3", "Cpus_allowed_list:\t0-1"), status)
  expect_identical(spatsa:::affinity_cores(status), 2L)
  expect_identical(spatsa:::affinity_cores(tempfile()), NA_integer_)
  quota <- tempfile()
  writeLines("150000 100000", quota)
  expect_identical(spatsa:::quota_cores(quota), 2L)
  writeLines("max 100000", quota)
  expect_identical(spatsa:::quota_cores(quota), NA_integer_)
})

test_that("a process confined to 2 cores runs 4 chains on 2 cores", {
  skip_on_os(c("windows", "mac", "solaris"))
  taskset <- Sys.which("taskset")
  skip_if(!nzchar(taskset), "taskset is not installed")
  skip_if(suppressWarnings(parallel::detectCores()) < 2L, "fewer than 2 cores")
  out <- in_child(c(
    "library(spatsa)",
    "s <- data.frame(e = runif(150, 0, 100), n = runif(150, 0, 100), y = rnorm(150))",
    "fit <- spatsa_fit(y ~ 1, s, c('e', 'n'), niter = 200, seed = 1, progress = FALSE)",
    "cat(spatsa:::available_cores(), fit$cores, sep = ' ')"),
    prefix = c(taskset, "-c", "0,1"))
  expect_identical(utils::tail(out, 1L), "2 2")
})

test_that("R CMD check's core limit caps the default cores at 2, unless it says false", {
  cases <- list(c("", NA), c("TRUE", 2), c("true", 2), c("warn", 2),
                c("false", NA), c("FALSE", NA))
  for (case in cases)
    expect_identical(spatsa:::check_core_limit(case[1]), as.integer(case[2]),
                     info = case[1])
  # The default of a fit's cores, in a process of its own under each value.
  skip_on_os(c("windows", "mac", "solaris"))
  default_cores <- function(limit) {
    out <- in_child(c(
      "library(spatsa)",
      "s <- data.frame(e = runif(150, 0, 100), n = runif(150, 0, 100), y = rnorm(150))",
      "fit <- spatsa_fit(y ~ 1, s, c('e', 'n'), niter = 200, seed = 1, progress = FALSE,",
      "                  polish = FALSE, se = FALSE)",
      "cat(fit$cores)"), core_limit = limit)
    as.integer(utils::tail(out, 1L))
  }
  unlimited <- default_cores("false")
  expect_identical(unlimited, default_cores(""))
  skip_if(unlimited < 3L, "the fit has fewer than 3 cores to take")
  expect_identical(default_cores("TRUE"), 2L)
  expect_identical(default_cores("warn"), 2L)
  # Outside the check the 4 chains take up to 4 of the process's cores.
  if (!nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_")))
    expect_identical(unlimited, min(4L, spatsa:::available_cores()))
})
