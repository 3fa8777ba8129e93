# Predictions as maps: the sf result of predict() for sf new data, a
# prediction grid over the sites' region (spatsa_grid()), and plot() of
# either, a filled map of the prediction beside one of its standard error.

# The predictions (a vector, or the matrix fit/lwr/upr of an interval), their
# standard errors (or NULL) or draws (a matrix, or NULL), as columns of an
# sf object with the geometry of 'newdata'.
prediction_sf <- function(newdata, fit, se, type, draws = NULL) {
  require_sf("an sf result of predict()")
  columns <- if (!is.null(draws)) as.data.frame(draws) else
    if (is.matrix(fit)) as.data.frame(fit) else data.frame(fit = unname(fit))
  if (!is.null(se)) columns$se.fit <- unname(se)
  row.names(columns) <- row.names(newdata)
  out <- sf::st_sf(columns, geometry = sf::st_geometry(newdata))
  attr(out, "type") <- type
  class(out) <- c("spatsa_prediction", class(out))
  out
}

# The cells of the grid along each axis: 'cells' along the longer side of
# the region and proportionally many along the other, or c(nx, nz).
grid_cells <- function(cells, extent) {
  if (!is.numeric(cells) || !(length(cells) %in% 1:2) || anyNA(cells) ||
      any(cells < 2) || any(cells > 5000) || any(cells != round(cells)))
    fail("'cells' must be one whole number, or two, between 2 and 5000: the ",
         "cells along the region's longer side, or along each axis")
  if (length(cells) == 2L) return(as.integer(cells))
  as.integer(pmax(2, round(cells * extent / max(extent))))
}

spatsa_grid <- function(object, cells = 100, covariates = NULL,
                        type = c("signal", "response", "trend"),
                        neighbours = 50, level = 0.95, cores = 1) {
  if (!inherits(object, "spatsa_fit"))
    fail("'object' must be a fit of spatsa_fit()")
  type <- match.arg(type)
  cores <- as_count(cores, "cores", 1L)
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1)
    fail("'level' must be a single number between 0 and 1")
  scaling <- object$scaling
  sites <- sites_table(object)
  names_x <- names(object$coefficients)[-1L]
  # The covariates of every cell: the sites' means, or the values given
  # for named columns of the trend (model.matrix(fit) names them).
  at <- if (length(names_x)) colMeans(sites[, -(1:3), drop = FALSE]) else numeric(0)
  if (!is.null(covariates)) {
    if (!is.numeric(covariates) || is.null(names(covariates)) ||
        anyNA(covariates) || !all(names(covariates) %in% names_x))
      fail("'covariates' must be a named numeric vector of values for the ",
           "trend's columns: ", if (length(names_x)) paste(names_x, collapse = ", ")
           else "(the trend is the intercept alone)")
    given <- match(names(covariates), names_x)
    at[given] <- (covariates - scaling$x_center[given]) / scaling$x_scale[given]
  }
  range_x <- range(sites[, 1L])
  range_z <- range(sites[, 2L])
  n_cells <- grid_cells(cells, c(diff(range_x), diff(range_z)))
  scaled_x <- seq(range_x[1L], range_x[2L], length.out = n_cells[1L])
  scaled_z <- seq(range_z[1L], range_z[2L], length.out = n_cells[2L])
  cell_xz <- as.matrix(expand.grid(scaled_x, scaled_z))
  scaled <- cbind(cell_xz, matrix(at, nrow(cell_xz), length(at), byrow = TRUE),
                  deparse.level = 0L)
  dimnames(scaled) <- NULL
  est <- scale_estimates(scaling, prediction_parameters(object, NULL))
  if (type == "trend") {
    value <- drop(cbind(1, scaled[, -(1:2), drop = FALSE]) %*% est$coefficients)
    se <- rep(NA_real_, length(value))
  } else {
    est$covariance <- scale_parameters(prediction_parameters(object, NULL)$covariance,
                                       scaling)
    kriged <- krige_sites(sites, est, scaled,
                          as_neighbours(neighbours, nrow(sites)), cores,
                          model = if (needs_model_prediction(object)) table_model(object))
    value <- kriged[, 1L]
    se <- sqrt(kriged[, if (type == "response") 2L else 3L])
  }
  origin <- scaling$coord_origin
  out <- data.frame(origin[1L] + scaling$coord_scale * cell_xz[, 1L],
                    origin[2L] + scaling$coord_scale * cell_xz[, 2L])
  names(out) <- object$coord_names %||% object$coord_labels %||% c("x", "z")
  z <- stats::qnorm((1 + level) / 2)
  out$fit <- scaling$y_center + scaling$y_scale * value
  out$se.fit <- scaling$y_scale * se
  out$lwr <- out$fit - z * out$se.fit
  out$upr <- out$fit + z * out$se.fit
  structure(out, class = c("spatsa_prediction", "data.frame"), type = type,
            cells = n_cells, level = level)
}

# A filled map of 'values' at the points xy (a regular grid as image cells,
# other points as coloured dots) with a colour bar along its right side.
map_panel <- function(xy, values, palette, title, legend_title, sites, ...) {
  ok <- is.finite(values)
  breaks <- pretty(range(values[ok]), 20L)
  colours <- grDevices::hcl.colors(length(breaks) - 1L, palette,
                                   rev = palette != "viridis")
  ux <- sort(unique(xy[, 1L]))
  uz <- sort(unique(xy[, 2L]))
  graphics::par(mar = c(4, 4, 3, 6))
  if (length(ux) * length(uz) == nrow(xy) && length(ux) > 1L && length(uz) > 1L) {
    surface <- matrix(NA_real_, length(ux), length(uz))
    surface[cbind(match(xy[, 1L], ux), match(xy[, 2L], uz))] <- values
    graphics::image(ux, uz, surface, breaks = breaks, col = colours, asp = 1,
                    main = title, useRaster = TRUE, ...)
  } else {
    graphics::plot(xy[, 1L], xy[, 2L], type = "n", asp = 1, main = title, ...)
    graphics::points(xy[ok, 1L], xy[ok, 2L], pch = 15, cex = 0.6,
                     col = colours[findInterval(values[ok], breaks,
                                                all.inside = TRUE)])
  }
  if (!is.null(sites))
    graphics::points(sites[, 1L], sites[, 2L], pch = 20, cex = 0.35, col = "grey10")
  # The bar spans the points' extent, to the right of the drawing.
  usr <- graphics::par("usr")
  bar_x <- usr[2L] + c(0.03, 0.06) * diff(usr[1:2])
  extent <- range(xy[, 2L])
  levels <- seq(extent[1L], extent[2L], length.out = length(colours) + 1L)
  graphics::rect(bar_x[1L], utils::head(levels, -1L), bar_x[2L], levels[-1L],
                 col = colours, border = NA, xpd = TRUE)
  labelled <- pretty(breaks, 5L)
  labelled <- labelled[labelled >= min(breaks) & labelled <= max(breaks)]
  at <- extent[1L] + (labelled - min(breaks)) / diff(range(breaks)) * diff(extent)
  graphics::text(bar_x[2L], at, labelled, pos = 4, cex = 0.75, xpd = TRUE)
  graphics::text(mean(bar_x), extent[2L], legend_title, pos = 3, cex = 0.75, xpd = TRUE)
}

# The coordinates of the sites to overlay: a fit's, or a two-column table.
overlay_sites <- function(sites) {
  if (is.null(sites)) return(NULL)
  if (inherits(sites, "spatsa_fit")) return(sites_coords(sites))
  if (inherits(sites, "sf")) return(sf::st_coordinates(sites)[, 1:2, drop = FALSE])
  xy <- as.matrix(sites)
  if (!is.numeric(xy) || ncol(xy) != 2L)
    fail("'sites' must be a fit, an sf object of points or a two-column ",
         "table of coordinates")
  xy
}

plot.spatsa_prediction <- function(x, which = c("fit", "se.fit"), sites = NULL,
                                   main = NULL, ...) {
  xy <- if (inherits(x, "sf")) sf::st_coordinates(sf::st_centroid(sf::st_geometry(x)))[, 1:2, drop = FALSE]
    else as.matrix(as.data.frame(x)[, 1:2])
  columns <- as.data.frame(x)
  which <- intersect(match.arg(which, several.ok = TRUE), names(columns))
  if (!length(which))
    fail("there is nothing to draw: the object has no column 'fit' or ",
         "'se.fit' (predict() with se.fit = TRUE gives both)")
  which <- which[vapply(which, function(w) any(is.finite(columns[[w]])), NA)]
  if (!length(which))
    fail("there is nothing to draw: every prediction is NA")
  sites <- overlay_sites(sites)
  type <- attr(x, "type") %||% "response"
  titles <- c(fit = paste("Predicted", type), se.fit = "Standard error")
  if (!is.null(main)) titles[which] <- rep_len(main, length(which))
  old <- graphics::par(mfrow = c(1L, length(which)))
  on.exit(graphics::par(old))
  # Axis labels: the coordinates' names unless given.
  graphical <- list(...)
  labels <- if (inherits(x, "sf")) colnames(xy) %||% c("x", "z") else names(columns)[1:2]
  graphical$xlab <- graphical$xlab %||% labels[1L]
  graphical$ylab <- graphical$ylab %||% labels[2L]
  for (w in which)
    do.call(map_panel, c(list(xy, columns[[w]], if (w == "fit") "viridis" else "YlOrRd",
                              titles[[w]], if (w == "fit") type else "std. error",
                              sites), graphical))
  invisible(x)
}
