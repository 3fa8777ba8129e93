# simulate_sites.R -- writes the bundled example data sites.csv, and the
# parameters it was drawn with to sites_truth.csv.  Run once, from any
# folder:  Rscript examples/simulate_sites.R
#
# 1500 sites scattered uniformly over a 60 km x 40 km rectangle, planar
# coordinates in metres; two covariates drawn independently of the sites;
# the response is a linear trend in the covariates plus a Gaussian field
# with exponential covariance sigma2 * exp(-d / phi) plus a nugget tau2,
# drawn exactly through the Cholesky factor of the full covariance.

here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else getwd()
})

truth <- c("(Intercept)" = 12, elevation = 0.02, slope = -0.15,
           phi = 6000, sigma2 = 4, tau2 = 1)

set.seed(20240611)
n <- 1500
sites <- data.frame(easting = runif(n, 430000, 490000),
                    northing = runif(n, 5100000, 5140000),
                    elevation = rnorm(n, 400, 80),
                    slope = runif(n, 0, 30))
distance <- as.matrix(dist(sites[c("easting", "northing")]))
upper <- chol(truth[["sigma2"]] * exp(-distance / truth[["phi"]]))
field <- drop(crossprod(upper, rnorm(n)))
nugget <- rnorm(n, sd = sqrt(truth[["tau2"]]))
trend <- truth[["(Intercept)"]] + truth[["elevation"]] * sites$elevation +
  truth[["slope"]] * sites$slope
sites$y <- trend + field + nugget

out <- data.frame(easting = round(sites$easting, 1),
                  northing = round(sites$northing, 1),
                  y = round(sites$y, 4),
                  elevation = round(sites$elevation, 2),
                  slope = round(sites$slope, 3))
write.csv(out, file.path(here, "sites.csv"), row.names = FALSE)
write.csv(data.frame(parameter = names(truth), value = unname(truth)),
          file.path(here, "sites_truth.csv"), row.names = FALSE)
cat("wrote", nrow(out), "sites to", file.path(here, "sites.csv"), "\n")
