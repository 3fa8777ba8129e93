# How a fit keeps its sites, and the one way to read them.
#
# A fit stores its sites once: the standardised n x (p + 2) table the
# module's entries read (column by column: x, z, the response, then the
# covariates, in the units the fit ran in; standardize.R), for the engine
# with its sites in Z-order (fit$order: row r of the table holds site
# order[r]).  Everything else about the sites is derived from it on
# request, in the data's units and order:
#
#   sites_table(fit)       the standardised table itself
#   sites_coords(fit)      the n x 2 coordinates
#   sites_response(fit)    the response
#   sites_covariates(fit)  the n x k covariates (no intercept column)
#   sites_design(fit)      the n x p design, intercept first (model.matrix)
#   sites_trend(fit)       the trend x_i' beta at every site (the fitted values)
#   sites_residuals(fit)   the response minus that trend
#   sites_rows(fit)        which rows of the data were fitted
#
# Every R file reads the sites through these, never through the fit's
# elements, so that what is stored can change underneath.  The map back
# is centre + scale * value; a column that held whole numbers only (an
# indicator of a factor level, a count, coordinates on a grid of whole
# units) is rounded back to them, so it comes back exactly as it was.  A
# column of other values comes back within a few units in the last place.

# The storage of a fit's sites: the elements spatsa_fit() puts into the
# fit.  'table' is the standardised n x (p + 2) table
# (standardized_table(by_rows = FALSE), whose attribute "whole" says which
# columns held whole numbers below 2^50 in size: they come back exactly);
# 'labels' the names of the coordinates and of the covariates (list(coords,
# covariates)); 'order' the order of the table's rows (NULL: the sites'
# own).
store_sites <- function(table, labels, order = NULL) {
  # The attribute stays: removing it would copy the table.
  list(sites = table, order = order, whole_columns = attr(table, "whole"),
       coord_labels = labels$coords, covariate_labels = labels$covariates)
}

# The standardised table the entries read, n x (p + 2), column by column,
# its rows in the order sites_order() gives.
sites_table <- function(fit) {
  table <- fit$sites
  if (is.null(table))
    fail("this fit does not carry its site table; fit it again with this ",
         "version of spatsa")
  table
}

# Which site each row of the table holds (1..n when the table keeps the
# sites' own order).
sites_order <- function(fit) fit$order %||% seq_len(fit$n)

# Values given for the rows of the table, put into the sites' order: a
# vector, or a matrix with a row for each row of the table.
in_site_order <- function(fit, v) {
  if (is.null(fit$order)) return(v)
  out <- v
  if (is.matrix(v)) out[fit$order, ] <- v else out[fit$order] <- v
  out
}

# Column j of the table in the data's units and the sites' order:
# centre + scale * value, rounded for a column of whole numbers.
site_column <- function(fit, j) {
  s <- fit$scaling
  centre_scale <- if (j <= 2L) c(s$coord_origin[j], s$coord_scale)
    else if (j == 3L) c(s$y_center, s$y_scale)
    else c(s$x_center[j - 3L], s$x_scale[j - 3L])
  v <- sites_table(fit)[, j]
  if (s$standardized) v <- centre_scale[1L] + centre_scale[2L] * v
  if (isTRUE(fit$whole_columns[j])) v <- round(v)
  in_site_order(fit, v)
}

sites_coords <- function(fit) {
  xy <- cbind(site_column(fit, 1L), site_column(fit, 2L))
  colnames(xy) <- fit$coord_labels
  xy
}

sites_response <- function(fit) site_column(fit, 3L)

sites_covariates <- function(fit) {
  k <- ncol(sites_table(fit)) - 3L
  X <- matrix(0, fit$n, k)
  for (j in seq_len(k)) X[, j] <- site_column(fit, j + 3L)
  colnames(X) <- fit$covariate_labels %||% names(fit$coefficients)[-1L]
  X
}

# The design as model.matrix() gives it: the intercept column first, with
# the terms' assign and the contrasts of a formula fit.
sites_design <- function(fit) {
  design <- cbind("(Intercept)" = 1, sites_covariates(fit))
  attr(design, "assign") <- fit$assign
  if (!is.null(fit$contrasts)) attr(design, "contrasts") <- fit$contrasts
  design
}

# The trend at every site for the coefficients (by default the fit's),
# summed one covariate at a time, so that no copy of the covariates is
# made.
sites_trend <- function(fit, coefficients = fit$coefficients) {
  coefficients <- unname(coefficients)
  trend <- rep(coefficients[1L], fit$n)
  for (j in seq_along(coefficients)[-1L])
    trend <- trend + coefficients[j] * site_column(fit, j + 2L)
  trend
}

sites_residuals <- function(fit, coefficients = fit$coefficients)
  sites_response(fit) - sites_trend(fit, coefficients)

# The rows of the data that were fitted (1..n when every one was).
sites_rows <- function(fit) fit$rows %||% seq_len(fit$n)
