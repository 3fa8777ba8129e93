# Where the sites are: the coordinates of a plain data frame (two named
# columns or a two-column matrix) or of a spatial object (sf with POINT
# geometry; sp through sf::st_as_sf), and the checks that the distances
# between them are planar.

# Names of coordinate columns that say longitude or latitude, and names
# that say planar coordinates.  "x" and "y" say neither: they are what
# sf::st_coordinates() calls longitude and latitude too.
degree_names <- c("lon", "long", "lng", "longitude", "lat", "latitude")
planar_names <- c("easting", "northing", "east", "north")

# Everything but the "how" of the advice about degrees.
degrees_why <- paste0(
  "distances in degrees are not planar distances (a degree of longitude ",
  "shrinks towards the poles), so the range and every distance of the fit ",
  "would be wrong")

project_how <- paste0(
  "project the sites first, e.g. sf::st_transform(data, crs) with a ",
  "projected CRS for the area, such as its UTM zone")

# TRUE when two coordinate columns hold only values in -180..180 and
# -90..90: longitude and latitude are possible.
within_degrees <- function(xy) {
  first <- range(xy[, 1L], na.rm = TRUE, finite = TRUE)
  second <- range(xy[, 2L], na.rm = TRUE, finite = TRUE)
  all(is.finite(c(first, second))) && all(abs(first) <= 180) &&
    all(abs(second) <= 90)
}

# TRUE when every site lies in the unit square, where simulated sites
# usually lie (and where, read as degrees, there is only the Gulf of
# Guinea): such coordinates are not taken for degrees.
within_unit_square <- function(xy) {
  extent <- range(xy, na.rm = TRUE, finite = TRUE)
  all(is.finite(extent)) && extent[1L] >= 0 && extent[2L] <= 1
}

# Warns when the coordinates of a data frame or matrix look like
# longitude and latitude: by their names, or, when they are not named as
# planar coordinates, by their values (outside the unit square).
warn_if_degrees <- function(xy, names) {
  lowered <- tolower(names)
  by_name <- length(lowered) == 2L && any(lowered %in% degree_names)
  by_value <- length(lowered) == 2L && !any(lowered %in% planar_names) &&
    !any(lowered == "") && is.numeric(xy) && within_degrees(xy) &&
    !within_unit_square(xy)
  if (by_name || by_value)
    warning("the coordinates ", paste0("'", names, "'", collapse = " and "),
            if (by_name) " are named like longitude and latitude"
            else " lie within -180..180 and -90..90, like longitude and latitude",
            ": if they are degrees, ", degrees_why, "; ", project_how,
            ", or fit them on the sphere with distance = \"sphere\"",
            call. = FALSE)
}

require_sf <- function(what) {
  if (!requireNamespace("sf", quietly = TRUE))
    fail(what, " needs the sf package to read its coordinates: ",
         "install.packages(\"sf\")")
}

# How new sites are brought into the fit's CRS, as code to run.
transform_how <- "sf::st_transform(newdata, sf::st_crs(fit))"

# Refuses a spatial object in a geographic CRS.  'fit_crs' is the CRS of
# the fit new sites are predicted from (NULL for the fit's own data, NA
# for a fit whose sites had no CRS).
refuse_geographic <- function(object, label, fit_crs = NULL) {
  if (!isTRUE(sf::st_is_longlat(object))) return(invisible())
  how <- if (is.null(fit_crs)) paste0(project_how, ", and fit again") else
    if (!is.na(fit_crs)) paste0("transform it to the fit's CRS first: ",
                                transform_how) else
      paste0("project it into the coordinates the fit's sites are in")
  fail(label, " has a geographic CRS (longitude/latitude, ",
       describe_crs(sf::st_crs(object)), "): ", degrees_why, "; ", how)
}

describe_crs <- function(crs) {
  if (is.na(crs)) return("no CRS")
  label <- crs$input
  if (is.null(label) || is.na(label) || !nzchar(label)) label <- format(crs)
  label
}

# The sites of a spatial object: its attribute table and the coordinates
# of its POINT geometry (NA for an empty point).
spatial_source <- function(data, label, fit_crs = NULL, geographic = FALSE) {
  if (inherits(data, "Spatial")) {
    require_sf(paste0(label, " (an sp object of class ", class(data)[1L], ")"))
    data <- sf::st_as_sf(data)
  }
  require_sf(paste0(label, " (an sf object)"))
  geometry <- sf::st_geometry(data)
  types <- as.character(sf::st_geometry_type(geometry, by_geometry = TRUE))
  other <- types != "POINT"
  if (any(other))
    fail(label, " has ", types[other][1L], " geometry in ",
         describe_bad_rows(other), ": the sites must be one POINT each; ",
         "reduce other geometries to points with sf::st_centroid() or ",
         "sf::st_point_on_surface()")
  longlat <- isTRUE(sf::st_is_longlat(data))
  if (!geographic) refuse_geographic(data, label, fit_crs)
  crs <- sf::st_crs(data)
  xy <- matrix(NA_real_, length(geometry), 2L)
  filled <- !sf::st_is_empty(geometry)
  if (any(filled))
    xy[filled, ] <- sf::st_coordinates(geometry[filled])[, 1:2, drop = FALSE]
  colnames(xy) <- c("X", "Y")
  if (is.na(crs) && within_degrees(xy))
    warning(label, " has no CRS and its coordinates lie within -180..180 ",
            "and -90..90, like longitude and latitude: if they are degrees, ",
            degrees_why, "; set the CRS (sf::st_set_crs) and ", project_how,
            call. = FALSE)
  list(data = as.data.frame(sf::st_drop_geometry(data)), coords = xy,
       crs = crs, spatial = TRUE, longlat = longlat)
}

is_spatial <- function(data) inherits(data, c("sf", "Spatial"))

# The attribute table and the coordinates of the sites: a spatial object
# gives both (and 'coords' must not be given); a data frame gives the
# table and 'coords' names two of its columns or is a two-column matrix.
# The coordinates are checked for type later, not for missing values.
# 'geographic': a spatial object in a geographic CRS is taken (its
# longitude and latitude; the fit is then on the sphere) instead of
# refused; 'degrees': coordinate columns are longitude and latitude, not
# warned about.
site_source <- function(data, coords, label = "'data'", fit_crs = NULL,
                        geographic = FALSE, degrees = FALSE) {
  if (is_spatial(data)) {
    if (!is.null(coords))
      fail("'coords' must not be given with a spatial ", label, ": the ",
           "coordinates come from its POINT geometry")
    return(spatial_source(data, label, fit_crs, geographic))
  }
  if (is.matrix(data)) data <- as.data.frame(data)
  if (!is.data.frame(data) && !is.list(data))
    fail(label, " must be a data frame or an sf object with POINT geometry ",
         "(got ", class(data)[1L], ")")
  data <- as.data.frame(data, stringsAsFactors = FALSE, optional = TRUE)
  if (is.null(coords))
    fail("'coords' is missing: name the two coordinate columns of ", label,
         ", e.g. coords = c(\"easting\", \"northing\"), or give ", label,
         " as an sf object with POINT geometry")
  names <- if (is.character(coords) && is.null(dim(coords))) coords else
    colnames(coords)
  if (length(names) == 2L) {
    values <- if (is.character(coords) && all(coords %in% names(data)))
      data[coords] else coords
    numeric <- (is.matrix(values) && is.numeric(values)) ||
      (is.data.frame(values) && all(vapply(values, is.numeric, logical(1))))
    if (numeric && !degrees) warn_if_degrees(as.matrix(values), names)
  }
  list(data = data, coords = coords, crs = NULL, spatial = FALSE, longlat = FALSE)
}

# Refuses new sites whose CRS differs from the fit's.
check_same_crs <- function(fit_crs, new_crs) {
  if (is.null(fit_crs) || is.null(new_crs) || is.na(fit_crs) || is.na(new_crs))
    return(invisible())
  if (fit_crs != new_crs)
    fail("'newdata' is in ", describe_crs(new_crs), " but the fit was made ",
         "in ", describe_crs(fit_crs), ": transform it to the fit's CRS ",
         "first: ", transform_how)
}

# sf::st_crs(fit): the CRS of the fit's sites (NA when they came from
# coordinate columns), so that new data can be transformed to it.
st_crs.spatsa_fit <- function(x, ...) {
  refuse_dots("st_crs()", ...)
  if (is.null(x$crs)) sf::NA_crs_ else x$crs
}

# Longitude/latitude sites for a fit on the sphere: degrees within
# -180..360 and -90..90.
check_degrees <- function(xy, label = "'coords'") {
  lon <- range(xy[, 1L], na.rm = TRUE)
  lat <- range(xy[, 2L], na.rm = TRUE)
  if (lon[1L] < -180 || lon[2L] > 360 || lat[1L] < -90 || lat[2L] > 90)
    fail(label, ": on the sphere the coordinates are longitude and latitude ",
         "in degrees (longitude first, within -180..360, latitude within ",
         "-90..90); these lie in ", format(lon[1L]), "..", format(lon[2L]),
         " and ", format(lat[1L]), "..", format(lat[2L]))
  invisible(xy)
}
