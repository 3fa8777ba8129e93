# What the plots draw, read back from the device's display list: the
# trace's limits from the averaged half (the first iterations flattened
# the rest), ticks on its log panels and the estimate drawn over the
# chains; the variogram's labels kept inside the plot (the effective
# range's was cut on Meuse), the pairs of each bin and the unit of
# distance.

# The graphics calls a plot makes: list(name, args) each.
drawn <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1]], function(e)
    list(name = if (is.list(e[[2]][[1]])) e[[2]][[1]]$name else "",
         args = as.list(e[[2]])[-1L]))
}
named <- function(calls, name) Filter(function(e) identical(e$name, name), calls)

plots_fit <- function(...) {
  s <- simulate_sites(150, phi = 10, sigma2 = 1, tau2 = 0.2, beta = c(1, 0.5),
                      seed = 95L)
  spatsa_fit(y ~ x1, s, c("easting", "northing"), m = 80, t0 = 100,
             niter = 1200, seed = 3, progress = FALSE, ...)
}

test_that("the trace's limits come from the averaged half, with ticks on log panels and the estimate on top", {
  fit <- suppressWarnings(plots_fit(chains = 3))
  for (name in c("phi", "x1")) {
    calls <- drawn(plot(fit, parameters = name))
    limits <- named(calls, "C_plot_window")[[1]]$args[[2]]
    values <- fit$trace[, name, ]
    half <- values[601:1200, ]
    expect_true(all(half >= limits[1] & half <= limits[2]), info = name)
    # The start of the path lies outside: it no longer sets the height.
    expect_true(any(values[1:100, ] < limits[1] | values[1:100, ] > limits[2]),
                info = name)
    on_log <- name == "phi"
    axes <- named(calls, "C_axis")
    left <- Filter(function(e) e$args[[1]] == 2, axes)
    # matplot's own left axis is suppressed (yaxt = "n"); the one drawn
    # after it has its ticks.
    if (on_log) expect_gte(length(left[[length(left)]]$args[[2]]), 2L)
    # The chains' estimate: a thick segment at its value, drawn after them.
    kinds <- vapply(calls, `[[`, "", "name")
    estimate <- named(calls, "C_segments")[[1]]
    average <- c(fit$average$coefficients, phi = fit$average$phi)
    expect_equal(estimate$args[[2]], average[[name]])
    expect_identical(estimate$args[[7]], 2)
    expect_gt(max(which(kinds == "C_segments")), max(which(kinds == "C_plotXY")))
  }
  # A ylim given is used as given.
  calls <- drawn(plot(fit, parameters = "x1", ylim = c(-5, 5)))
  expect_identical(named(calls, "C_plot_window")[[1]]$args[[2]], c(-5, 5))
})

test_that("trace limits and log ticks: edges", {
  flat <- matrix(2, 10, 2)
  expect_true(all(diff(spatsa:::trace_limits(flat, c(6, 10), 2, FALSE)) > 0))
  expect_equal(spatsa:::trace_limits(matrix(c(1, 1, 2, 4), 4), c(3, 4), 3, TRUE),
               c(1, 8))
  expect_null(spatsa:::trace_limits(matrix(NA_real_, 4, 1), c(3, 4), NA, FALSE))
  for (limits in list(c(0.0351, 0.0362), c(200, 231), c(0.9, 1.1), c(1e-4, 10)))
    expect_gte(sum(spatsa:::log_ticks(limits) >= limits[1] &
                     spatsa:::log_ticks(limits) <= limits[2]), 2L)
})

test_that("variogram labels stay inside the plot, with the pairs of each bin and the unit of distance", {
  skip_if_not_installed("sf")
  s <- simulate_sites(150, phi = 10, sigma2 = 1, tau2 = 0.2, beta = c(1, 0.5),
                      seed = 96L)
  s$easting <- 400000 + 10 * s$easting
  s$northing <- 5000000 + 10 * s$northing
  points <- sf::st_as_sf(s, coords = c("easting", "northing"), crs = 32632)
  fit <- spatsa_fit(y ~ x1, points, m = 80, t0 = 100, niter = 600, seed = 3,
                    method = "design", progress = FALSE)
  phi <- fit$phi
  label_of <- function(calls, start)
    Filter(function(e) is.character(e$args[[2]]) && startsWith(e$args[[2]][1], start),
           named(calls, "C_text"))[[1]]$args
  # With room to its right the effective range's label goes there; with
  # the line near the right edge, to its left (it always went left, and
  # past the left edge when the line was near it).
  near_left <- drawn(plot(spatsa_variogram(fit, cutoff = 20 * phi)))
  expect_identical(label_of(near_left, "effective range")[[4]], 4L)
  near_right <- drawn(plot(spatsa_variogram(fit, cutoff = 3 * phi)))
  expect_identical(label_of(near_right, "effective range")[[4]], 2L)
  variogram <- spatsa_variogram(fit)
  calls <- drawn(plot(variogram))
  counts <- Filter(function(e) is.numeric(e$args[[2]]), named(calls, "C_text"))
  expect_identical(counts[[1]]$args[[2]], variogram$pairs[variogram$pairs > 0])
  expect_identical(named(calls, "C_title")[[1]]$args[[3]], "distance (m)")
  expect_identical(attr(variogram, "units"), "m")
  trace <- drawn(plot(fit, parameters = "phi"))
  expect_identical(named(trace, "C_title")[[1]]$args[[4]], "phi (m, log scale)")
  plain <- spatsa_fit(y ~ x1, s, c("easting", "northing"), m = 80, t0 = 100,
                      niter = 600, seed = 3, method = "design", progress = FALSE)
  expect_null(attr(spatsa_variogram(plain), "units"))
})

test_that("a label beside a line takes the side where it fits", {
  cases <- list(list(at = 1, width = 3, side = 4L), list(at = 9, width = 3, side = 2L),
                list(at = 5, width = 6, side = NULL), list(at = 5, width = 5, side = 4L))
  for (case in cases)
    expect_identical(spatsa:::label_side(case$at, case$width, c(0, 10)), case$side,
                     info = paste(case$at, case$width))
})
