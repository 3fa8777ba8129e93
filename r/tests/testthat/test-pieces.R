# The size of the pieces of a run, under a scripted clock: a piece of k
# iterations takes a + b k seconds, a the fixed cost of one call (the site
# table handed to the entry and copied by it) and b the cost of one
# iteration.  spatsa:::piece_plan() runs the rule of the run loop against
# such a clock.

steady_pieces <- function(plan) {
  # The pieces after the growth, the last (a remainder) left out.
  sizes <- plan$sizes[-length(plan$sizes)]
  sizes[sizes == max(sizes)]
}

test_that("pieces grow until a slow fixed cost is a small share of each", {
  # Fixed costs from a hundredth of a second (small tables) to 10 s (a
  # table far beyond 10^7 sites): the rule's pieces end up long enough
  # that the fixed part is at most 5% of a piece, and the whole run
  # spends a small share on it.  The rule of a fixed quarter second would
  # stay at one iteration a piece once the fixed cost passes 0.125 s.
  for (a in c(0.01, 0.3, 2, 10)) {
    b <- 0.001
    niter <- 2e5 * max(a, 1)
    plan <- spatsa:::piece_plan(niter, function(k) a + b * k)
    steady <- steady_pieces(plan)
    expect_gte(min(steady), 0.95 * a * 0.95 / (0.05 * b))
    expect_lte(a / (a + b * min(steady)), 0.05 + 1e-9)
    expect_lt(plan$fixed_share, 0.1)
    expect_equal(sum(plan$sizes), niter)
    # Growth is bounded: no piece is more than 16 times the one before.
    expect_true(all(utils::tail(plan$sizes, -1) <= 16 * utils::head(plan$sizes, -1)))
  }
})

test_that("cheap calls give pieces of about a quarter of a second", {
  plan <- spatsa:::piece_plan(1e5, function(k) 0.001 + 0.001 * k)
  steady <- steady_pieces(plan)
  expect_true(all(steady >= 200 & steady <= 260))
  expect_lte(max(plan$seconds), 0.3)
})

test_that("slow iterations keep the pieces short", {
  # Two seconds an iteration, no fixed cost: after the one longer piece
  # the cost model needs, every piece is one iteration, so an interrupt
  # waits for one iteration at most.
  plan <- spatsa:::piece_plan(50, function(k) 2 * k)
  expect_equal(plan$sizes[1:2], c(1L, 4L))
  expect_true(all(plan$sizes[-(1:2)] == 1L))
})

test_that("a noisy or coarse clock still gives pieces that amortise the fixed cost", {
  # Every time off by up to 10%, and pieces shorter than the clock's tick
  # timed as 0: the rule still reaches pieces that hold the fixed part
  # near 5%, without a piece running away.
  set.seed(3)
  a <- 1
  b <- 0.001
  clock <- function(k) {
    t <- (a + b * k) * (1 + stats::runif(1, -0.1, 0.1))
    if (t < 0.01) 0 else t
  }
  plan <- spatsa:::piece_plan(3e5, clock)
  expect_lt(plan$fixed_share, 0.15)
  expect_lte(a / (a + b * max(plan$sizes)), 0.07)
  expect_lte(max(plan$seconds), 2 * a / 0.05)
  expect_lt(length(plan$sizes), 30)
  # A clock that never ticks: the pieces keep growing fourfold.
  ticks <- spatsa:::piece_plan(1e6, function(k) 0)
  expect_equal(ticks$sizes[1:4], c(1L, 4L, 16L, 64L))
  expect_false(anyNA(ticks$sizes))
})
