# Standardisation of the sites before the fit, and the exact map back.
#
# The estimation starts every path in a fixed region (coefficients and log
# variances in -2..2, log range in 0..4, that is ranges of about 1 to 55
# coordinate units) and bounds every step, so it works on data of about that
# scale and breaks down on the same data in other units.  The model is
# equivariant under affine changes of units, so the fit is made on
#
#   coordinates  (u - origin) / coord_scale, the larger side of the
#                bounding box becoming 100 units;
#   covariates   (x_j - x_center_j) / x_scale_j, mean 0 and sd 1;
#   response     (y - y_center) / y_scale, y_center the mean and y_scale
#                the residual standard deviation of the least-squares fit
#                of y on the covariates (the plain sd of y would include
#                the trend's variance and overstate the noise);
#
# and mapped back: phi with coord_scale, sigma2 and tau2 with y_scale^2,
# the coefficients by the linear back-transform.

identity_scaling <- function(k) {
  list(standardized = FALSE,
       coord_origin = c(0, 0), coord_scale = 1,
       y_center = 0, y_scale = 1,
       x_center = rep(0, k), x_scale = rep(1, k))
}

# Euclidean norm of v formed on v divided by its largest magnitude, so that
# neither the squares of large values overflow nor those of small ones
# underflow: a response measured in units of 1e-200 has a perfectly good
# standard deviation, whose plain sum of squares is 0, and one with a value
# of 1e200 a finite one, whose plain sum of squares is Inf.
scaled_norm <- function(v) {
  s <- max(abs(v))
  if (!is.finite(s) || s == 0) return(s)
  s * sqrt(sum((v / s)^2))
}

# Standard deviation by the same safe sum of squares.
spread <- function(v) scaled_norm(v - mean(v)) / sqrt(length(v) - 1L)

# The smallest and the largest value of each column of a double matrix
# (rows "min" and "max"), without a copy of a column (the package's C
# routine).
column_ranges <- function(M) {
  if (!is.double(M)) storage.mode(M) <- "double"
  ranges <- .Call("spatsa_column_ranges", M, PACKAGE = "spatsa")
  dimnames(ranges) <- list(c("min", "max"), colnames(M))
  ranges
}

# The largest |value| of a vector, without a vector of the magnitudes.
largest_magnitude <- function(v) max(-min(v), max(v))

# Rows taken at a time by trend_factor(): a few MiB of scratch a block.
block_rows <- 2^17

# The least-squares fit of the trend, taken without an n-long matrix.  The
# covariates' centres (means) and scales (standard deviations), and a
# (k + 2) x (k + 2) matrix M with M'M = A'A for the n x (k + 2) matrix
# A = [1, (X_j - centre_j) / scale_j, y / y_size] (y_size the largest
# |y|, so that no square overflows or underflows): M is the triangular
# factor of the QR decomposition of A, formed block by block -- the
# factor of the rows so far stacked on the next block and factorised
# again, which leaves M'M the cross-product of all rows while every
# step keeps the accuracy of a QR decomposition.  The trend's rank
# (trend_rank) and its residual norm (site_scaling) are read off M.  A
# constant covariate enters as the zero column it is once centred; one
# whose spread overflows is divided by its largest |value| instead.
trend_factor <- function(X, y) {
  n <- length(y)
  k <- ncol(X)
  # colMeans(X) and spread() of each column, by their own arithmetic to
  # the bit, without a copy of a column (the package's C routine).
  if (!is.double(X)) storage.mode(X) <- "double"
  moments <- .Call("spatsa_column_moments", X, PACKAGE = "spatsa")
  center <- stats::setNames(moments[1L, ], colnames(X))
  scale <- stats::setNames(moments[2L, ], colnames(X))
  shift <- center
  divisor <- scale
  divisor[scale == 0] <- 1
  wide <- !is.finite(scale)
  shift[wide] <- 0
  box <- column_ranges(X)
  divisor[wide] <- pmax(-box["min", wide], box["max", wide])
  y_size <- largest_magnitude(y)
  if (!is.finite(y_size) || y_size == 0) y_size <- 1
  # Each block's factor keeps its columns in their own order: not
  # triangular where the decomposition pivoted a column of the block
  # aside, but still with M'M = A'A, all the next block needs.  Formed by
  # the package's C routine with R's own QR decomposition, block by block,
  # in one block of scratch.
  if (!is.double(y)) y <- as.double(y)
  M <- .Call("spatsa_trend_factor", X, y, as.double(shift), as.double(divisor),
             as.double(y_size), as.integer(block_rows), PACKAGE = "spatsa")
  list(center = center, scale = scale, y_size = y_size, M = M, n = n)
}

# The rank of the trend's design [1, standardised covariates], judged as
# qr() judges the design itself (the columns' norms and the parts of them
# the earlier columns leave are those of M's columns).
trend_rank <- function(factor) {
  p <- length(factor$center) + 1L
  qr(factor$M[, seq_len(p), drop = FALSE])$rank
}

site_scaling <- function(xy, y, X, factor = trend_factor(X, y)) {
  n <- length(y)
  k <- ncol(X)
  x_center <- factor$center
  x_scale <- factor$scale
  names(x_center) <- names(x_scale) <- colnames(X)
  wide <- !is.finite(x_scale)
  if (any(wide))
    fail("covariate '", colnames(X)[which(wide)[1L]], "' spreads beyond ",
         "what double precision can represent; rescale it")

  # The residual standard deviation of the least-squares fit of y on the
  # standardised covariates, n - k - 1 degrees of freedom: the norm of
  # the residuals, y_size |M's last pivot|, taken without forming them.
  d <- ncol(factor$M)
  y_scale <- factor$y_size * abs(qr.R(qr(factor$M))[d, d]) / sqrt(n - k - 1L)
  if (!is.finite(y_scale))
    fail("the response spreads beyond what double precision can represent ",
         "(largest |value| ", format(largest_magnitude(y), digits = 3L), "); ",
         "rescale it")
  if (y_scale <= 0 || y_scale <= 1e-12 * largest_magnitude(y))
    fail("the response is constant or fitted exactly by the covariates ",
         "(residual standard deviation 0): there is no spatial variation ",
         "left to model")
  # The variances are reported in the response's units squared.
  if (!is.finite(y_scale^2) || y_scale^2 < .Machine$double.xmin)
    fail("the response's residual standard deviation, ",
         format(y_scale, digits = 3L), ", is too ",
         if (y_scale > 1) "large" else "small", " for its square, the ",
         "scale of the variances, to be represented in double precision; ",
         "rescale the response (measure it in other units)")

  box <- column_ranges(xy)
  lower <- box["min", ]
  sides <- box["max", ] - lower
  if (!all(is.finite(sides)))
    fail("'coords': the sites spread beyond what double precision can ",
         "represent (the bounding box's side overflows); rescale them")
  if (max(sides) <= 0)
    fail("'coords': every site has the same coordinates, so distances ",
         "between sites are all zero")

  list(standardized = TRUE,
       coord_origin = lower, coord_scale = max(sides) / 100,
       y_center = mean(y), y_scale = y_scale,
       x_center = x_center, x_scale = x_scale)
}

scale_columns <- function(X, center, scale) {
  if (ncol(X) == 0L) return(X)
  sweep(sweep(X, 2L, center, "-"), 2L, scale, "/")
}

# The sites in the units the fit runs in.
scale_sites <- function(scaling, xy, y, X) {
  list(xy = sweep(sweep(xy, 2L, scaling$coord_origin, "-"), 2L,
                  scaling$coord_scale, "/"),
       y = (y - scaling$y_center) / scaling$y_scale,
       X = scale_columns(X, scaling$x_center, scaling$x_scale))
}

# The site table the estimation runs on: the scaled coordinates, response
# and covariates of every site.  by_rows: the sites row by row, a
# (k + 3) x n double matrix whose column i is site i, which the design's
# entry reads in place; otherwise the n x (k + 3) column-major table (the
# engine's).  Filled in one allocation with the arithmetic of scale_sites,
# value for value, by the package's C routine (no temporary of the
# table's length).  'order' lays the sites out in that order (row r holds
# site order[r]); NULL keeps theirs.  The table's attribute "whole" says
# which columns of the sites held whole numbers only (store_sites()).
# 'sources' may give the same columns another way: a list of double
# vectors and matrices whose columns, one after another, are x, z, y and
# the covariates (the data's own columns, so that xy and X need not be
# held while the table is made); xy, y and X are then not read.
standardized_table <- function(scaling, xy, y, X, by_rows = TRUE,
                               order = NULL, sources = list(xy, y, X)) {
  centre <- c(scaling$coord_origin, scaling$y_center, scaling$x_center)
  scale <- c(rep(scaling$coord_scale, 2L), scaling$y_scale, scaling$x_scale)
  as_double <- function(v) if (is.double(v)) v else { storage.mode(v) <- "double"; v }
  sources <- lapply(sources, as_double)
  .Call("spatsa_standardized_table", sources, as.integer(NROW(sources[[1L]])),
        as.double(centre), as.double(scale),
        if (!is.null(order)) as.integer(order), by_rows, PACKAGE = "spatsa")
}

# Rows of estimates in the data's own units from rows in the fit's units:
# 'rows' is a matrix with one iterate per row, the coefficients
# (intercept first) then phi, sigma2 and tau2.  The intercept's sum over
# the covariates is taken one covariate at a time, in order, so that a
# single estimate and the rows of a trace are mapped by the same
# arithmetic, to the bit.
unscale_rows <- function(scaling, rows) {
  rows <- as.matrix(rows)
  k <- length(scaling$x_scale)
  sy <- scaling$y_scale
  out <- rows
  intercept <- scaling$y_center + sy * rows[, 1L]
  shift <- numeric(nrow(rows))
  for (j in seq_len(k)) {
    slope <- sy * rows[, j + 1L] / scaling$x_scale[j]
    out[, j + 1L] <- slope
    shift <- shift + slope * scaling$x_center[j]
  }
  out[, 1L] <- intercept - shift
  out[, k + 2L] <- rows[, k + 2L] * scaling$coord_scale
  out[, k + 3L] <- rows[, k + 3L] * sy^2
  out[, k + 4L] <- rows[, k + 4L] * sy^2
  out
}

# Estimates in the data's own units from estimates in the fit's units.
# 'est' is a list with coefficients (intercept first), phi, sigma2, tau2.
unscale_estimates <- function(scaling, est) {
  row <- unscale_rows(scaling, matrix(c(est$coefficients, est$phi, est$sigma2,
                                        est$tau2), nrow = 1L))
  k <- length(est$coefficients)
  list(coefficients = unname(row[1L, seq_len(k)]),
       phi = row[1L, k + 1L],
       sigma2 = row[1L, k + 2L],
       tau2 = row[1L, k + 3L])
}

# The inverse map: estimates in the data's units to the fit's units.
scale_estimates <- function(scaling, est) {
  sy <- scaling$y_scale
  slopes <- est$coefficients[-1L]
  intercept <- (est$coefficients[1L] + sum(slopes * scaling$x_center) -
                  scaling$y_center) / sy
  list(coefficients = unname(c(intercept, slopes * scaling$x_scale / sy)),
       phi = est$phi / scaling$coord_scale,
       sigma2 = est$sigma2 / sy^2,
       tau2 = est$tau2 / sy^2)
}
