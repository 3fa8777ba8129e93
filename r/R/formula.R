# The formula form: the sites' model frame built the way lm() builds it --
# factor, logical and character covariates become indicator columns
# (model.matrix with the default contrasts, the intercept kept), 'subset'
# picks sites and 'na.action' says what a missing value does -- and the
# same columns for new sites (new_sites), with the fit's terms, factor
# levels and contrasts.

`%||%` <- function(a, b) if (is.null(a)) b else a

# What a missing value does: "fail", "omit" or "exclude".
na_action_kind <- function(na.action) {
  fun <- if (is.character(na.action) && length(na.action) == 1L)
    get0(na.action, envir = asNamespace("stats"), mode = "function") else
      na.action
  if (identical(fun, stats::na.fail)) return("fail")
  if (identical(fun, stats::na.omit)) return("omit")
  if (identical(fun, stats::na.exclude)) return("exclude")
  fail("'na.action' must be na.fail (the default: a missing value is an ",
       "error), na.omit or na.exclude (sites with a missing value are ",
       "dropped); the fit itself cannot take missing values")
}

# The sites 'subset' keeps, as a logical vector over the n rows of the
# data: a logical vector (NA counts as FALSE) or row numbers.
subset_mask <- function(value, n) {
  if (is.null(value)) return(rep(TRUE, n))
  if (is.logical(value) && length(value) %in% c(1L, n))
    return(rep_len(!is.na(value) & value, n))
  if (is.numeric(value) && !is.object(value) && !anyNA(value) &&
      all(value == round(value)) && all(abs(value) <= n) &&
      (all(value >= 0) || all(value <= 0))) {
    keep <- rep(FALSE, n)
    keep[value] <- TRUE
    if (length(value) && all(value <= 0)) keep <- !(seq_len(n) %in% -value)
    return(keep)
  }
  fail("'subset' must be a logical vector with one value per site of ",
       "'data' (", n, ") or row numbers of 'data'")
}

# Columns of the formula's variables a covariate may be: numeric, factor,
# logical or character.
is_covariate_type <- function(v)
  (is.numeric(v) && !is.object(v)) || is.factor(v) || is.logical(v) ||
  is.character(v)

# Rows with a missing value in a column of a model frame (a matrix column,
# such as one of poly(), counts a row once).
missing_rows <- function(column) {
  if (is.matrix(column)) rowSums(is.na(column)) > 0 else is.na(column)
}

infinite_rows <- function(column) {
  if (!is.numeric(column)) return(FALSE)
  if (is.matrix(column)) rowSums(is.infinite(column)) > 0 else is.infinite(column)
}

# The sites of the formula form: coordinates, response and covariate
# matrix (indicator columns for factors, no intercept column), with the
# terms, factor levels and contrasts that rebuild the columns for new
# sites, and which rows of 'data' were used.  'subset' is the unevaluated
# expression (or NULL), evaluated in the data and then in 'env' (the
# formula's environment, as model.frame() does).
formula_sites <- function(formula, data, coords, subset = NULL,
                          na.action = stats::na.fail, env = parent.frame(),
                          geographic = FALSE, degrees = FALSE) {
  na_kind <- na_action_kind(na.action)
  source <- site_source(data, coords, geographic = geographic, degrees = degrees)
  data <- source$data
  if (length(formula) != 3L)
    fail("'formula' needs a response on its left side, as in y ~ x1 + x2")

  xy <- site_coordinates(source$coords, data, allow_missing = TRUE)
  if (nrow(xy) != nrow(data))
    fail("'coords' has ", nrow(xy), " rows but 'data' has ", nrow(data))
  coord_labels <- if (source$spatial) rep("the geometry (an empty POINT)", 2L)
    else if (is.character(source$coords)) paste0("'coords' column '", source$coords, "'")
    else paste0("'coords' column ", 1:2)
  coord_names <- if (!source$spatial && is.character(source$coords))
    source$coords
  candidates <- setdiff(names(data), coord_names)
  response_name <- all.vars(formula[[2L]])
  as_coordinate <- intersect(response_name, coord_names)
  if (length(as_coordinate))
    fail("the response '", as_coordinate[1L], "' is also a coordinate ",
         "('coords'): the model takes the response at each site's ",
         "position, so it must be a column other than the two coordinates")
  dot_columns <- setdiff(candidates, response_name)

  tt <- stats::terms(formula, data = data[dot_columns])
  variables <- setdiff(all.vars(tt), ".")
  absent <- setdiff(variables, names(data))
  if (length(absent))
    fail("'formula': ", paste0("'", absent, "'", collapse = ", "),
         if (length(absent) == 1L) " is not a column" else " are not columns",
         " of 'data'")
  for (v in variables) {
    column <- data[[v]]
    if (v %in% response_name) {
      if (!is.numeric(column) || is.object(column))
        fail("'data' column '", v, "' is ", class(column)[1L], ", not ",
             "numeric: the response must be numeric")
    } else if (!is_covariate_type(column)) {
      fail("'data' column '", v, "' is ", class(column)[1L], ": covariates ",
           "must be numeric, factor, logical or character")
    }
  }
  if (attr(tt, "intercept") != 1L)
    fail("'formula': the trend always has an intercept; remove '- 1' or '+ 0'")
  if (attr(tt, "response") != 1L)
    fail("'formula' needs a response on its left side, as in y ~ x1 + x2")

  n_data <- nrow(data)
  keep <- subset_mask(if (!is.null(subset)) eval(subset, data, env), n_data)

  # Missing values: in the coordinates, then in each column of the model
  # frame (a variable of 'data', or a term such as log(x1) formed from it).
  whole <- stats::model.frame(tt, data = data, na.action = stats::na.pass,
                              drop.unused.levels = TRUE)
  labels <- c(coord_labels, ifelse(names(whole) %in% names(data),
                                   paste0("'data' column '", names(whole), "'"),
                                   paste0(ifelse(seq_along(whole) == 1L,
                                                 "the response '", "the covariate '"),
                                          names(whole), "'")))
  # The coordinates, then each column of the frame, one at a time; a
  # mask of the rows with a missing value is made only once one is seen.
  coordinates_finite <- all_finite(xy)
  column_at <- function(j) if (j <= 2L) xy[, j] else whole[[j - 2L]]
  incomplete <- FALSE
  for (j in seq_len(2L + length(whole))) {
    if (j <= 2L && coordinates_finite) next  # no copy of a coordinate
    column <- column_at(j)
    if (all_finite(column)) next  # no mask of every row to make
    bad <- missing_rows(column) & keep
    if (any(bad) && na_kind == "fail")
      fail(labels[j], " has missing values in ", describe_bad_rows(bad),
           "; remove or impute those sites first, or drop them with ",
           "na.action = na.omit")
    incomplete <- incomplete | bad
    infinite <- infinite_rows(column) & keep
    if (any(infinite))
      fail(labels[j], " has infinite values in ", describe_bad_rows(infinite))
  }
  if (exists("column", inherits = FALSE)) rm(column)
  collect_garbage(n_data)
  omitted <- NULL
  if (any(incomplete)) {
    dropped <- which(incomplete)
    message("na.action = na.", na_kind, ": dropped ", length(dropped), " of ",
            sum(keep), " sites with missing values (",
            sub("^[0-9]+ rows? \\((.*)\\)$", "\\1",
                describe_bad_rows(incomplete)), ")")
    omitted <- structure(dropped, names = rownames(data)[dropped],
                         class = na_kind)
    keep <- keep & !incomplete
  }

  # Every site kept: the frame is already made (no second copy of a large
  # table); otherwise it is made again from the sites kept, so that levels
  # found only at sites left out are dropped.
  every_site <- all(keep)
  frame <- if (every_site) whole else
    stats::model.frame(tt, data = data[keep, , drop = FALSE],
                       na.action = stats::na.pass, drop.unused.levels = TRUE)
  rm(whole)
  # The response is the frame's first column, taken as it is: model.response()
  # would name it with every row name, spelled out as a string each.
  y <- frame[[1L]]
  y <- response_vector(y, sum(keep),
                       label = "the response")
  # An offset (offset() terms of the formula) is a part of the trend with
  # its coefficient fixed at 1: the model is fitted to the response minus
  # the offset, and the offset is added back to fitted values and to
  # predictions (new_sites() forms it at new sites).
  offset <- model_offset(frame, "the offset")
  if (!is.null(offset)) y <- y - offset
  for (name in names(frame)[-1L]) {
    column <- frame[[name]]
    if ((is.factor(column) || is.character(column) || is.logical(column)) &&
        length(unique(column)) < 2L && length(column) > 0L)
      fail("covariate '", name, "' takes the single value '",
           as.character(column[1L]), "' at every site fitted: a factor ",
           "needs at least two levels to have a coefficient")
  }
  terms <- attr(frame, "terms")
  X <- covariate_columns(terms, frame)
  contrasts <- attr(X, "contrasts")
  assign <- attr(X, "assign")
  attr(X, "assign") <- attr(X, "contrasts") <- NULL
  for (j in seq_len(ncol(X)))
    check_finite_column(X[, j], paste0("the covariate '", colnames(X)[j], "'"))
  # The same sites as the data's own columns, when they are (every site
  # kept, the coordinates named columns, every term a plain column): the
  # fit makes its tables from them without holding xy and X meanwhile.
  columns <- if (every_site && !source$spatial && is.character(source$coords) &&
                 (ncol(X) == 0L || plain_terms(terms, frame)))
    c(list(data[[source$coords[1L]]], data[[source$coords[2L]]], y),
      unname(as.list(frame[colnames(X)])))
  list(xy = if (every_site) xy else xy[keep, , drop = FALSE], y = y, X = X,
       columns = columns, terms = terms,
       xlevels = stats::.getXlevels(terms, frame),
       contrasts = contrasts, assign = assign,
       na.action = omitted, rows = if (!every_site) which(keep), n_data = n_data,
       crs = source$crs, coord_names = coord_names, offset = offset,
       longlat = source$longlat)
}

# The offset of a fit at each site fitted (0 without one): the model was
# fitted to the response minus it, so sites_response() is that difference.
sites_offset <- function(fit) fit$offset %||% 0

# The sum of a model frame's offset() terms as a plain double vector, or
# NULL when the formula has none.
model_offset <- function(frame, label) {
  offset <- stats::model.offset(frame)
  if (is.null(offset)) return(NULL)
  offset <- as.double(offset)
  check_finite_column(offset, label)
  offset
}

# Whether every term is a plain numeric column of the frame.
plain_terms <- function(terms, frame) {
  labels <- attr(terms, "term.labels")
  length(labels) > 0L && all(labels %in% names(frame)) &&
    all(vapply(frame[labels], function(v)
      is.numeric(v) && !is.object(v) && is.null(dim(v)), NA))
}

# The covariate columns of the fit's terms (the design without its
# intercept column), without row names (those of a large table take more
# room than its values), with the design's "assign" and "contrasts"
# attributes.  When every term is a plain numeric column of the frame,
# the columns are copied straight into the matrix: model.matrix() takes
# several times the matrix in passing, and an intercept column to drop.
covariate_columns <- function(terms, frame) {
  labels <- attr(terms, "term.labels")
  if (!plain_terms(terms, frame)) {
    design <- stats::model.matrix(terms, frame)
    rownames(design) <- NULL
    X <- trend_columns(design)
    attr(X, "assign") <- attr(design, "assign")
    attr(X, "contrasts") <- attr(design, "contrasts")
    return(X)
  }
  X <- matrix(0, nrow(frame), length(labels), dimnames = list(NULL, labels))
  for (j in seq_along(labels)) X[, j] <- frame[[labels[j]]]
  attr(X, "assign") <- c(0L, seq_along(labels))
  X
}

# The covariate columns of a design matrix: all but the intercept.
trend_columns <- function(design) {
  X <- design[, colnames(design) != "(Intercept)", drop = FALSE]
  attr(X, "assign") <- NULL
  attr(X, "contrasts") <- NULL
  X
}

# The sites of 'newdata' in the fit's columns: their coordinates and
# covariates (no intercept column; factors coded with the fit's levels and
# contrasts) and the offset of the fit's formula there (NULL without
# one).  'newdata' is a data frame or a spatial object, as the fit's data
# was; 'coords' names its coordinate columns (by default the
# fit's) or is a two-column matrix.  For a fit of the matrix form,
# 'newdata' holds the covariates (a matrix or data frame with the fit's
# columns, or NULL when the trend is the intercept alone) and 'coords' is
# required.  Sites with a missing value are left out.  Returns list(xy,
# X, rows: the rows of newdata kept, n: the number of rows of newdata).
new_sites <- function(fit, newdata, coords = NULL) {
  names_x <- names(fit$coefficients)[-1L]
  if (is.null(fit$terms)) return(new_matrix_sites(fit, newdata, coords, names_x))
  if (is.null(coords) && !is_spatial(newdata)) {
    coords <- fit$coord_names
    if (is.null(coords))
      fail("the fit took its coordinates from the POINT geometry of an sf ",
           "object: give 'newdata' as an sf object too, or name its two ",
           "coordinate columns with 'coords'")
  }
  sphere <- identical(fit$model$distance, "sphere")
  source <- site_source(newdata, coords, label = "'newdata'",
                        fit_crs = if (is.null(fit$crs)) NA else fit$crs,
                        geographic = sphere, degrees = sphere)
  check_same_crs(fit$crs, source$crs)
  data <- source$data
  if (is.character(source$coords)) {
    absent <- setdiff(source$coords, names(data))
    if (length(absent))
      fail("'newdata' lacks the coordinate column",
           if (length(absent) > 1L) "s", " ",
           paste0("'", absent, "'", collapse = ", "))
  }
  xy <- site_coordinates(source$coords, data, allow_missing = TRUE)
  if (nrow(xy) != nrow(data))
    fail("'coords' has ", nrow(xy), " rows but 'newdata' has ", nrow(data))
  terms <- stats::delete.response(fit$terms)
  absent <- setdiff(all.vars(terms), names(data))
  if (length(absent))
    fail("'newdata' lacks the column", if (length(absent) > 1L) "s", " ",
         paste0("'", absent, "'", collapse = ", "), " of the fit's formula")
  frame <- tryCatch(
    stats::model.frame(terms, data = data, na.action = stats::na.pass,
                       xlev = fit$xlevels),
    error = function(e) fail("'newdata': ", conditionMessage(e),
                             " (the fit saw only the levels it was fitted with)"))
  complete <- !(missing_rows(xy[, 1L]) | missing_rows(xy[, 2L]))
  for (column in frame) complete <- complete & !missing_rows(column)
  design <- stats::model.matrix(terms, frame[complete, , drop = FALSE],
                                contrasts.arg = fit$contrasts)
  X <- trend_columns(design)
  # A trend of the intercept alone has no covariate columns and no names.
  if (!identical(colnames(X) %||% character(0), names_x))
    fail("'newdata' gives the covariate columns ",
         paste(colnames(X), collapse = ", "), " but the fit has ",
         paste(names_x, collapse = ", "), "; this is a fault of spatsa, ",
         "please report it")
  for (j in seq_len(ncol(X)))
    check_finite_column(X[, j], paste0("'newdata': the covariate '",
                                       colnames(X)[j], "'"))
  list(xy = xy[complete, , drop = FALSE], X = X, rows = which(complete),
       n = nrow(data),
       offset = model_offset(frame[complete, , drop = FALSE],
                             "'newdata': the offset"))
}

new_matrix_sites <- function(fit, newdata, coords, names_x) {
  if (is.null(coords))
    fail("the fit was made by the matrix form: give the new sites' ",
         "coordinates as 'coords' (a two-column matrix) and their ",
         "covariates as 'newdata'")
  xy <- site_coordinates(coords, allow_missing = TRUE)
  n <- nrow(xy)
  if (is.null(newdata)) newdata <- matrix(0, n, 0L)
  X <- if (is.data.frame(newdata)) as.matrix(newdata) else newdata
  if (is.numeric(X) && is.null(dim(X))) X <- matrix(X, ncol = 1L)
  if (!is.matrix(X) || !is.numeric(X))
    fail("'newdata' must be a numeric matrix or data frame of covariates")
  if (nrow(X) != n)
    fail("'newdata' has ", nrow(X), " rows but 'coords' has ", n)
  if (!is.null(colnames(X)) && all(names_x %in% colnames(X)))
    X <- X[, names_x, drop = FALSE]
  if (ncol(X) != length(names_x))
    fail("'newdata' has ", ncol(X), " covariate columns but the fit has ",
         length(names_x), if (length(names_x)) paste0(" (", paste(names_x, collapse = ", "), ")"))
  complete <- !(is.na(xy[, 1L]) | is.na(xy[, 2L])) &
    (if (ncol(X)) rowSums(is.na(X)) == 0 else TRUE)
  X <- X[complete, , drop = FALSE]
  storage.mode(X) <- "double"
  colnames(X) <- names_x
  for (j in seq_len(ncol(X)))
    check_finite_column(X[, j], paste0("'newdata' column '", names_x[j], "'"))
  list(xy = xy[complete, , drop = FALSE], X = X, rows = which(complete), n = n)
}
