# Sites given as spatial objects: coordinates from the POINT geometry, a
# geographic CRS refused, coordinates that look like degrees warned about.

skip_if_not_installed("sf")

spatial_sites <- function() {
  s <- simulate_sites(80, phi = 8, sigma2 = 1, tau2 = 0.25, beta = c(1, 0.5),
                      seed = 31L)
  # Metres in UTM zone 33N, well inside the zone.
  transform(s, easting = 400000 + 1000 * easting,
            northing = 5000000 + 1000 * northing)
}
as_points <- function(sites, crs = 32633)
  sf::st_as_sf(sites, coords = c("easting", "northing"), crs = crs)
same_fit <- function(a, b) {
  expect_identical(coef(a, covariance = TRUE), coef(b, covariance = TRUE))
  expect_identical(a$trace, b$trace)
  expect_identical(unname(spatsa:::sites_coords(a)), unname(spatsa:::sites_coords(b)))
}
spatial_fit <- function(data, ...)
  spatsa_fit(y ~ x1, data, ..., m = 60, t0 = 50, niter = 150, seed = 4,
             method = "design")

test_that("an sf or sp object with a projected CRS gives the data frame's fit", {
  sites <- spatial_sites()
  plain <- spatial_fit(sites, coords = c("easting", "northing"))
  points <- as_points(sites)
  from_sf <- spatial_fit(points)
  same_fit(from_sf, plain)
  expect_identical(from_sf$crs, sf::st_crs(32633))
  skip_if_not_installed("sp")
  same_fit(spatial_fit(methods::as(points, "Spatial")), plain)
})

test_that("a geographic CRS is refused with the reason and the remedy", {
  points <- as_points(spatial_sites())
  lonlat <- sf::st_transform(points, 4326)
  for (data in list(lonlat, if (requireNamespace("sp", quietly = TRUE))
                              methods::as(lonlat, "Spatial")))
    if (!is.null(data))
      expect_error(spatial_fit(data),
                   "geographic CRS \\(longitude/latitude.*degrees are not planar.*sf::st_transform")
})

test_that("other geometries, 'coords' beside a geometry and empty points are handled", {
  sites <- spatial_sites()
  points <- as_points(sites)
  areas <- sf::st_buffer(points, 10)
  expect_error(spatial_fit(areas), "POLYGON geometry in 80 rows.*one POINT each.*st_centroid")
  expect_error(spatial_fit(points, coords = c("easting", "northing")),
               "'coords' must not be given with a spatial 'data'")
  # An empty point is a site without coordinates: an error by default,
  # dropped with na.omit.
  holed <- points
  sf::st_geometry(holed)[c(2, 7)] <- sf::st_sfc(sf::st_point(), sf::st_point())
  expect_error(spatial_fit(holed),
               "the geometry \\(an empty POINT\\) has missing values in 2 rows \\(row 2, 7\\)")
  expect_message(dropped <- spatial_fit(holed, na.action = na.omit),
                 "dropped 2 of 80 sites")
  same_fit(dropped, spatial_fit(sites[-c(2, 7), ], coords = c("easting", "northing")))
})

test_that("coordinates that look like degrees are warned about", {
  sites <- simulate_sites(80, phi = 0.1, sigma2 = 1, tau2 = 0.25,
                          beta = c(1, 0.5), side = 2, seed = 32L)
  sites <- transform(sites, easting = 10 + easting, northing = 45 + northing)
  renamed <- function(a, b) setNames(sites, replace(names(sites), 1:2, c(a, b)))
  # x and y (what sf::st_coordinates() calls longitude and latitude) passed
  # without a word.
  warns <- list(c("lon", "lat"), c("Longitude", "Latitude"), c("lng", "v"),
                c("u", "v"), c("X", "Y"), c("x", "v"))
  for (pair in warns)
    expect_warning(spatial_fit(renamed(pair[1], pair[2]), coords = pair),
                   "like longitude and latitude.*sf::st_transform",
                   label = paste(pair, collapse = "/"))
  # Named as planar coordinates, or beyond the range of degrees: quiet.
  expect_warning(spatial_fit(sites, coords = c("easting", "northing")), NA)
  far <- transform(renamed("u", "v"), u = 1000 * u)
  expect_warning(spatial_fit(far, coords = c("u", "v")), NA)
  xy <- setNames(sites, replace(names(sites), 1:3, c("x", "y", "z")))
  expect_warning(spatsa_fit(z ~ x1, xy, c("x", "y"), m = 60, t0 = 50, niter = 150,
                            seed = 4, method = "design"),
                 "'x' and 'y' lie within -180..180 and -90..90")
  # Nor in the unit square, where simulated sites lie.
  unit <- transform(xy, x = (x - 10) / 2, y = (y - 45) / 2)
  expect_warning(spatsa_fit(z ~ x1, unit, c("x", "y"), m = 60, t0 = 50, niter = 150,
                            seed = 4, method = "design"), NA)
  # The matrix form is checked by its column names as well.
  expect_warning(spatsa_fit(coords = cbind(lon = sites$easting, lat = sites$northing),
                            y = sites$y, m = 60, t0 = 50, niter = 100, seed = 1,
                            method = "design", progress = FALSE),
                 "'lon' and 'lat' are named like longitude")
  # An sf object without a CRS whose coordinates look like degrees.
  bare <- sf::st_as_sf(sites, coords = c("easting", "northing"))
  expect_warning(spatial_fit(bare), "has no CRS.*st_set_crs")
})

test_that("new sites come from an sf object in the fit's CRS, or are refused", {
  sites <- spatial_sites()
  fit <- spatial_fit(as_points(sites))
  new <- spatsa:::new_sites(fit, as_points(sites[5:9, ]))
  expect_equal(unname(new$xy), unname(as.matrix(sites[5:9, c("easting", "northing")])))
  expect_equal(unname(new$X[, "x1"]), sites$x1[5:9])
  # The message gives the code that fixes it, and that code works.
  other <- as_points(sites[5:9, ], crs = 32632)
  expect_error(spatsa:::new_sites(fit, other),
               "'newdata' is in EPSG:32632 but the fit was made in EPSG:32633.*sf::st_transform\\(newdata, sf::st_crs\\(fit\\)\\)$")
  lonlat <- sf::st_transform(as_points(sites[5:9, ]), 4326)
  expect_error(spatsa:::new_sites(fit, lonlat),
               "'newdata' has a geographic CRS.*sf::st_transform\\(newdata, sf::st_crs\\(fit\\)\\)$")
  expect_identical(sf::st_crs(fit), sf::st_crs(32633))
  newdata <- lonlat
  back <- spatsa:::new_sites(fit, sf::st_transform(newdata, sf::st_crs(fit)))
  expect_equal(unname(back$xy), unname(new$xy), tolerance = 1e-6)
  plain <- spatial_fit(sites, coords = c("easting", "northing"))
  expect_true(is.na(sf::st_crs(plain)))
  expect_error(spatsa:::new_sites(plain, lonlat), "geographic CRS.*project it")
  expect_error(spatsa:::new_sites(fit, sites[5:9, ]), "give 'newdata' as an sf object")
  by_columns <- spatsa:::new_sites(fit, sites[5:9, ], coords = c("easting", "northing"))
  expect_identical(unname(by_columns$xy), unname(new$xy))
})
