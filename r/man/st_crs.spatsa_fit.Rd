\name{st_crs.spatsa_fit}
\alias{st_crs.spatsa_fit}
\title{The Coordinate Reference System of a Spatial Fit}
\description{
  \code{sf::st_crs(fit)}: the CRS of the sites a fit was made from (an
  \code{sf} object's), so that new sites can be brought into it with
  \code{sf::st_transform(newdata, sf::st_crs(fit))} before
  \code{\link{predict.spatsa_fit}}.  Registered when \pkg{sf} is loaded.
}
\usage{
\method{st_crs}{spatsa_fit}(x, ...)
}
\arguments{
  \item{x}{a fit of class \code{"spatsa_fit"}.}
  \item{\dots}{nothing: an argument given here is an error that names it.}
}
\value{
  An object of class \code{"crs"}; \code{NA} (\code{sf::NA_crs_}) for a
  fit whose coordinates came from columns of a data frame or a matrix.
}
\keyword{spatial}
