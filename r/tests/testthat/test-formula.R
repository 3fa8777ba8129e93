# The formula machinery of lm(): factors and other non-numeric covariates,
# subset, na.action, and the same columns for new sites.

formula_sites_fixture <- function() {
  s <- simulate_sites(90, phi = 8, sigma2 = 1, tau2 = 0.25, beta = c(1, 0.5),
                      seed = 41L)
  s$soil <- factor(rep(c("clay", "loam", "sand"), 30), levels = c("clay", "loam", "sand"))
  s$wet <- seq_len(90) %% 4 == 0
  s
}
# The design's single chain: the formula's machinery is the same for
# every method, and one chain is quick.
small_fit <- function(formula, data, ...)
  spatsa_fit(formula, data, c("easting", "northing"), ..., m = 60, t0 = 50,
             niter = 150, seed = 9, method = "design")
same_estimates <- function(a, b) {
  expect_identical(unname(coef(a, covariance = TRUE)),
                   unname(coef(b, covariance = TRUE)))
  expect_identical(unname(a$trace), unname(b$trace))
}

test_that("factor, character and logical covariates are the indicator columns lm() makes", {
  s <- formula_sites_fixture()
  by_hand <- transform(s, soilloam = as.numeric(soil == "loam"),
                       soilsand = as.numeric(soil == "sand"),
                       wetTRUE = as.numeric(wet))
  hand <- small_fit(y ~ x1 + soilloam + soilsand + wetTRUE, by_hand)
  fit <- small_fit(y ~ x1 + soil + wet, s)
  same_estimates(fit, hand)
  expect_identical(coef(fit), coef(hand))
  expect_identical(fit$xlevels, list(soil = c("clay", "loam", "sand")))
  expect_identical(fit$contrasts, list(soil = "contr.treatment", wet = "contr.treatment"))
  # A character column is a factor with its sorted levels.
  as_text <- small_fit(y ~ x1 + soil + wet, transform(s, soil = as.character(soil)))
  same_estimates(as_text, hand)
  # The columns are those of lm().
  expect_identical(names(coef(fit)), names(coef(lm(y ~ x1 + soil + wet, s))))
  # Levels absent from the sites fitted are dropped, as lm() drops them.
  some <- small_fit(y ~ x1 + soil, s, subset = soil != "sand")
  expect_identical(names(coef(some)), c("(Intercept)", "x1", "soilloam"))
  expect_identical(some$xlevels$soil, c("clay", "loam"))
})

test_that("new sites get the fit's columns, levels and contrasts", {
  s <- formula_sites_fixture()
  fit <- small_fit(y ~ x1 + soil + wet, s)
  # New sites with one level only, in a different order of rows.
  new <- s[c(3, 6, 9), ]
  got <- spatsa:::new_sites(fit, new)
  expect_identical(colnames(got$X), c("x1", "soilloam", "soilsand", "wetTRUE"))
  expect_equal(unname(got$X[, "soilsand"]), c(1, 1, 1))
  expect_equal(unname(got$X[, "soilloam"]), c(0, 0, 0))
  expect_equal(unname(got$xy), unname(as.matrix(new[c("easting", "northing")])))
  expect_identical(got$rows, 1:3)
  # Sites with a missing value are left out, and said which.
  holes <- s[1:6, ]
  holes$x1[2] <- NA
  holes$soil[5] <- NA
  got <- spatsa:::new_sites(fit, holes)
  expect_identical(got$rows, c(1L, 3L, 4L, 6L))
  expect_identical(got$n, 6L)
  expect_identical(nrow(got$X), 4L)
  # A level the fit never saw, and a missing column, are errors.
  odd <- transform(s[1:3, ], soil = c("clay", "peat", "loam"))
  expect_error(spatsa:::new_sites(fit, odd), "'newdata'.*new level.*peat")
  expect_error(spatsa:::new_sites(fit, s[1:3, c("easting", "northing", "x1")]),
               "'newdata' lacks the columns 'soil', 'wet' of the fit's formula")
  # Derived terms are formed from the new values as in the fit.
  poly_fit <- small_fit(y ~ poly(x1, 2) + log(abs(x1)), s)
  got <- spatsa:::new_sites(poly_fit, s[1:4, ])
  expect_equal(unname(got$X), unname(model.matrix(poly_fit)[1:4, -1]))
  # The matrix form takes the covariates and the coordinates apart.
  mfit <- spatsa_fit(coords = as.matrix(s[c("easting", "northing")]), y = s$y,
                     X = as.matrix(s["x1"]), m = 60, t0 = 50, niter = 100, seed = 1,
                     method = "design")
  got <- spatsa:::new_sites(mfit, s[1:3, "x1", drop = FALSE],
                            coords = as.matrix(s[1:3, c("easting", "northing")]))
  expect_equal(unname(got$X[, 1]), s$x1[1:3])
  expect_error(spatsa:::new_sites(mfit, s[1:3, "x1", drop = FALSE]), "'coords'")
})

test_that("na.omit drops exactly the sites with a missing value and says how many", {
  s <- formula_sites_fixture()
  holes <- s
  holes$x1[c(4, 30)] <- NA
  holes$soil[50] <- NA
  holes$easting[61] <- NA
  holes$y[c(4, 70)] <- NA
  dropped <- c(4, 30, 50, 61, 70)
  expect_error(small_fit(y ~ x1 + soil, holes),
               "'coords' column 'easting' has missing values in 1 row \\(row 61\\).*na.action = na.omit")
  expect_message(fit <- small_fit(y ~ x1 + soil, holes, na.action = na.omit),
                 "na.action = na.omit: dropped 5 of 90 sites with missing values \\(row 4, 30, 50, 61, 70\\)")
  same_estimates(fit, small_fit(y ~ x1 + soil, s[-dropped, ]))
  expect_identical(as.integer(fit$na.action), as.integer(dropped))
  expect_s3_class(fit$na.action, "omit")
  expect_identical(fit$n, 85L)
  expect_identical(spatsa:::sites_rows(fit), setdiff(1:90, dropped))
  # A variable outside the formula does not count; "na.omit" by name works.
  other <- transform(s, unused = replace(x1, 1:10, NA))
  expect_message(small_fit(y ~ x1, other, na.action = "na.omit"), NA)
  # A missing value formed by a term of the formula counts too.
  expect_message(suppressWarnings(  # log() of a negative number
    small_fit(y ~ log(x1 + 3), transform(s, x1 = replace(x1, 8, -5)),
              na.action = na.omit)), "dropped 1 of 90 sites.*row 8")
  expect_error(small_fit(y ~ x1, holes, na.action = na.pass), "'na.action' must be na.fail")
})

test_that("subset picks the sites as in lm(), before missing values are handled", {
  s <- formula_sites_fixture()
  keep <- s$x1 > -0.5
  by_subset <- small_fit(y ~ x1 + soil, s, subset = x1 > -0.5)
  same_estimates(by_subset, small_fit(y ~ x1 + soil, s[keep, ]))
  expect_identical(spatsa:::sites_rows(by_subset), which(keep))
  # Row numbers, negative row numbers and a variable of the caller.
  rows <- c(1:40, 60:90)
  same_estimates(small_fit(y ~ x1, s, subset = rows), small_fit(y ~ x1, s[rows, ]))
  same_estimates(small_fit(y ~ x1, s, subset = -(41:59)), small_fit(y ~ x1, s[rows, ]))
  # A missing value outside the subset does not count; NA in a logical
  # subset leaves the site out.
  holes <- transform(s, x1 = replace(x1, 5, NA))
  same_estimates(small_fit(y ~ x1, holes, subset = -5), small_fit(y ~ x1, s[-5, ]))
  same_estimates(small_fit(y ~ x1, s, subset = replace(rep(TRUE, 90), 5, NA)),
                 small_fit(y ~ x1, s[-5, ]))
  for (bad in list(c(TRUE, FALSE), 0.5 + 1:3, c(-1, 2), "a", 95))
    expect_error(small_fit(y ~ x1, s, subset = bad), "'subset' must be",
                 label = deparse(bad))
  expect_error(spatsa_fit(coords = as.matrix(s[1:2]), y = s$y, subset = 1:10),
               "'subset' and 'na.action' belong to the formula form")
})

test_that("covariates of other types and one-level factors are refused", {
  s <- formula_sites_fixture()
  cases <- list(
    list(transform(s, day = as.Date("2020-01-01") + seq_len(90)), y ~ day,
         "'data' column 'day' is Date: covariates must be numeric, factor, logical or character"),
    list(transform(s, y = factor(y > 0)), y ~ x1, "'data' column 'y' is factor, not numeric: the response"),
    list(transform(s, soil = factor("clay")), y ~ x1 + soil,
         "covariate 'soil' takes the single value 'clay' at every site fitted"),
    list(s, y ~ x1 + wet + I(!wet), "collinear"))
  for (case in cases)
    expect_error(small_fit(case[[2]], case[[1]]), case[[3]], label = case[[3]])
})
