# Argument checks.  Every failure is a stop() whose message names the
# argument, so a user can see at once which input to change.

fail <- function(...) stop(paste0(...), call. = FALSE)

# A single whole number in lower..upper, returned as an integer.
as_count <- function(value, name, lower, upper = .Machine$integer.max,
                     upper_why = NULL) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) ||
      !is.finite(value) || value != round(value))
    fail("'", name, "' must be a single whole number")
  if (value < lower)
    fail("'", name, "' must be at least ", lower, " (got ", format(value), ")")
  if (value > upper)
    fail("'", name, "' must be at most ", upper, " (got ", format(value), ")",
         upper_why)
  as.integer(value)
}

as_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    fail("'", name, "' must be TRUE or FALSE")
  value
}

# Rows of a column (or matrix) that hold NA/NaN or an infinite value,
# described for an error message.
describe_bad_rows <- function(bad) {
  rows <- which(bad)
  shown <- paste(utils::head(rows, 5L), collapse = ", ")
  if (length(rows) > 5L) shown <- paste0(shown, ", ...")
  paste0(length(rows), if (length(rows) == 1L) " row" else " rows",
         " (row ", shown, ")")
}

# With allow_missing, only the infinite values are refused (the missing
# ones are left to the na.action of the formula form).
# Whether a numeric vector holds only finite values, told without a
# logical vector of its length: integers have no infinite values, and
# doubles are all finite when their sum is (R sums in extended precision,
# so finite values overflow it only beyond about 1e4900; a sum that is
# not finite leaves the answer to a look at every value).
all_finite <- function(values)
  is.numeric(values) && length(values) > 0L &&
    (if (is.integer(values)) !anyNA(values)
     else is.finite(sum(values)) || all(is.finite(values)))

check_finite_column <- function(values, label, allow_missing = FALSE) {
  # Every value finite, told without a mask per row (the common case of a
  # large table).
  if (all_finite(values)) return(invisible(values))
  missing_rows <- is.na(values)
  if (any(missing_rows) && !allow_missing)
    fail(label, " has missing values in ", describe_bad_rows(missing_rows),
         "; remove or impute those sites first")
  infinite_rows <- !is.finite(values) & !missing_rows
  if (any(infinite_rows))
    fail(label, " has infinite values in ", describe_bad_rows(infinite_rows))
  invisible(values)
}

# The coordinates as an n x 2 double matrix.  'coords' is either two
# column names of 'data' or a two-column numeric matrix or data frame.
# With allow_missing, missing values are left in place.
site_coordinates <- function(coords, data = NULL, allow_missing = FALSE) {
  by_name <- is.character(coords) && is.null(dim(coords))
  if (by_name) {
    if (is.null(data))
      fail("'coords' names columns, but there is no 'data' to take them from")
    if (length(coords) != 2L || anyNA(coords))
      fail("'coords' must name exactly two columns of 'data' ",
           "(e.g. coords = c(\"easting\", \"northing\")); got ",
           length(coords))
    if (coords[1L] == coords[2L])
      fail("'coords' names the column '", coords[1L], "' twice: the two ",
           "coordinates must be two different columns of 'data'")
    absent <- setdiff(coords, names(data))
    if (length(absent))
      fail("'coords': ", paste0("'", absent, "'", collapse = ", "),
           if (length(absent) == 1L) " is not a column" else " are not columns",
           " of 'data'")
    columns <- list(data[[coords[1L]]], data[[coords[2L]]])
    labels <- paste0("'coords' column '", coords, "'")
  } else {
    if (is.data.frame(coords)) {
      columns <- as.list(coords)
    } else if (is.matrix(coords)) {
      columns <- lapply(seq_len(ncol(coords)), function(j) coords[, j])
    } else {
      fail("'coords' must be two numeric columns: a two-column matrix or ",
           "data frame, or two column names of 'data'")
    }
    if (length(columns) != 2L)
      fail("'coords' must be two numeric columns (got ", length(columns), ")")
    labels <- paste0("'coords' column ", 1:2)
  }
  for (j in 1:2) {
    if (!is.numeric(columns[[j]]) || is.object(columns[[j]]))
      fail("'coords' must be two numeric columns: ", labels[j], " is ",
           class(columns[[j]])[1L])
    check_finite_column(columns[[j]], labels[j], allow_missing)
  }
  if (length(columns[[1L]]) != length(columns[[2L]]))
    fail("'coords': the two columns differ in length")
  xy <- cbind(as.double(columns[[1L]]), as.double(columns[[2L]]))
  colnames(xy) <- if (by_name) coords else colnames(coords)
  xy
}

# The covariates of the matrix form as an n x k double matrix (k may be 0).
covariate_matrix <- function(X, n) {
  if (is.null(X)) return(matrix(0, nrow = n, ncol = 0L))
  if (is.data.frame(X)) {
    not_numeric <- !vapply(X, function(v) is.numeric(v) && !is.object(v),
                           logical(1))
    if (any(not_numeric))
      fail("'X' must be numeric: column ",
           paste0("'", names(X)[not_numeric], "'", collapse = ", "),
           " is not")
    X <- as.matrix(X)
  }
  if (is.numeric(X) && is.null(dim(X))) X <- matrix(X, ncol = 1L)
  if (!is.matrix(X) || !is.numeric(X))
    fail("'X' must be a numeric matrix or data frame of covariates ",
         "(one row per site, no intercept column)")
  if (nrow(X) != n)
    fail("'X' has ", nrow(X), " rows but there are ", n, " sites")
  names_x <- colnames(X)
  if (is.null(names_x)) names_x <- paste0("X", seq_len(ncol(X)))
  names_x[names_x == ""] <- paste0("X", which(names_x == ""))
  for (j in seq_len(ncol(X)))
    check_finite_column(X[, j], paste0("'X' column '", names_x[j], "'"))
  storage.mode(X) <- "double"
  colnames(X) <- names_x
  X
}

response_vector <- function(y, n, label = "'y'") {
  if (is.matrix(y) && ncol(y) == 1L) y <- y[, 1L]
  if (!is.numeric(y) || is.object(y) || !is.null(dim(y)))
    fail(label, " must be a numeric vector")
  if (length(y) != n)
    fail(label, " has length ", length(y), " but there are ", n, " sites")
  check_finite_column(y, label)
  as.double(y)
}

# The design (intercept first) must have full column rank: a constant
# covariate repeats the intercept and collinear covariates leave the trend
# without a unique answer.
check_design <- function(X, n, factor = trend_factor(X, numeric(n))) {
  k <- ncol(X)
  box <- column_ranges(X)
  for (j in seq_len(k)) {
    if (box["min", j] == box["max", j])
      fail("covariate '", colnames(X)[j], "' is constant: the intercept is ",
           "always included, so a constant column (such as a column of ones) ",
           "must not be passed")
  }
  if (n <= k + 1L)
    fail("too few sites for the trend: ", n, " sites for ", k + 1L,
         " coefficients (the intercept and ", k, " covariates); ",
         "there must be more sites than coefficients")
  # The intercept beside the standardised covariates (standardize.R): a
  # covariate in units of 1e200 or 1e-200 is not collinear for having
  # squares that overflow or underflow.
  if (k > 0L && trend_rank(factor) < k + 1L)
    fail("the covariates are collinear (with each other or with the ",
         "intercept): the trend has no unique coefficients")
  invisible(X)
}
