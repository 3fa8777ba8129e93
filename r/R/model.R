# The covariance model of a fit (include/spatsa_covariance.h): the family
# of the process's correlation, its geometry (planar or on the sphere,
# isotropic or geometrically anisotropic), the parameters held fixed and
# the sites' relative precisions, checked as spatsa_fit() takes them, and
# mapped between the data's units and the standardised units the module
# runs in.

covariance_families <- c(exponential = 0L, matern = 1L, gaussian = 2L,
                         spherical = 3L)
distance_codes <- c(planar = 0L, sphere = 1L)

# The parameter slots of every model, in the module's order, with the
# words a geostatistician reads them by.
parameter_slots <- c("phi", "sigma2", "tau2", "smoothness", "angle", "ratio")
parameter_words <- c(phi = "range phi", sigma2 = "partial sill sigma2",
                     tau2 = "nugget tau2", smoothness = "smoothness nu",
                     angle = "anisotropy angle (degrees)",
                     ratio = "anisotropy ratio")

# Limits of the smoothness (SPATSA_SMOOTHNESS_MIN / _MAX).
smoothness_limits <- c(0.05, 25)

earth_radius_km <- 6371

# values[[name]], or NULL when 'values' has no such entry.
slot_value <- function(values, name)
  if (name %in% names(values)) unname(values[[name]]) else NULL

# The slots a model uses: phi, sigma2, tau2, the smoothness of the Matérn,
# the angle and ratio of an anisotropic one.
model_slots <- function(model)
  c("phi", "sigma2", "tau2", if (model$family == "matern") "smoothness",
    if (model$anisotropic) c("angle", "ratio"))

# The estimated slots: those used and not fixed.
free_slots <- function(model) setdiff(model_slots(model), names(model$fixed))

# The correlation rho(u), u = h / phi, of each family as
# spatsa_covariance.h defines it (the Matérn normalised to 1 at u = 0).
family_correlation <- function(family, u, smoothness = 0.5) {
  switch(family,
         exponential = exp(-u),
         gaussian = exp(-u^2),
         spherical = ifelse(u < 1, 1 - 1.5 * u + 0.5 * u^3, 0),
         matern = {
           nu <- smoothness
           out <- rep(1, length(u))
           pos <- u > 0
           # besselK(expon.scaled) keeps K_nu(u) e^u finite far out; the
           # product is formed on the log scale.
           k <- besselK(u[pos], nu, expon.scaled = TRUE)
           out[pos] <- exp((1 - nu) * log(2) - lgamma(nu) + nu * log(u[pos]) +
                             log(k) - u[pos])
           out[pos][!is.finite(out[pos])] <- 0
           out
         })
}

# The distance, in units of phi, where the family's correlation falls to
# exp(-3), about 5 %: the practical range.  3 for the exponential (its
# effective range 3 phi), sqrt(3) for the Gaussian, about 0.81 for the
# spherical, 4.74 for the Matérn with nu = 1.5.  Used to map an
# exponential estimate to another family with the same practical range.
practical_range_units <- function(family, smoothness = 0.5) {
  if (family == "exponential") return(3)
  if (family == "gaussian") return(sqrt(3))
  upper <- if (family == "spherical") 1 else 10 + 4 * smoothness
  stats::uniroot(function(u) family_correlation(family, u, smoothness) - exp(-3),
                 c(1e-8, upper), tol = 1e-10)$root
}

# Checks of the arguments that choose the model.  'n' the sites, 'sphere'
# whether the sites are longitude/latitude.  Returns the model: family,
# distance, anisotropic, fixed (named, data's units), start (named, data's
# units; covariance parameters only), weights (NULL or n positive values).
model_settings <- function(covariance, smoothness, anisotropy, fixed, start,
                           weights, distance, n, coefficient_names) {
  if (!is.character(covariance) || anyNA(covariance) || !length(covariance))
    fail("'covariance' must name the family of the covariance: one of ",
         paste0("\"", names(covariance_families), "\"", collapse = ", "))
  if (length(covariance) > 1L) {
    if (!identical(covariance, names(covariance_families)))
      fail("'covariance' must be one family, one of ",
           paste0("\"", names(covariance_families), "\"", collapse = ", "))
    covariance <- covariance[1L]
  }
  family <- pmatch(tolower(covariance), names(covariance_families))
  if (is.na(family))
    fail("'covariance' = \"", covariance, "\" is not a family spatsa fits: ",
         "choose one of ",
         paste0("\"", names(covariance_families), "\"", collapse = ", "))
  family <- names(covariance_families)[family]

  anisotropic <- as_flag(anisotropy, "anisotropy")
  if (anisotropic && distance == "sphere")
    fail("'anisotropy' = TRUE is not available on the sphere: geometric ",
         "anisotropy turns planar coordinates, and longitude/latitude sites ",
         "are fitted with the chordal distance; project the sites for an ",
         "anisotropic fit")

  if (!is.null(smoothness)) {
    if (family != "matern")
      fail("'smoothness' belongs to covariance = \"matern\" (the ", family,
           " family has no smoothness parameter)")
    if (!is.numeric(smoothness) || length(smoothness) != 1L ||
        !is.finite(smoothness))
      fail("'smoothness' must be NULL (estimated) or a single number")
    check_smoothness(smoothness, "smoothness")
  }
  model <- list(family = family, distance = distance, anisotropic = anisotropic)

  fixed <- named_parameters(fixed, "fixed", model)
  if (!is.null(smoothness)) {
    if ("smoothness" %in% names(fixed))
      fail("give the smoothness once: 'smoothness' = ", smoothness, " or ",
           "fixed = c(smoothness = ...)")
    fixed <- c(fixed, smoothness = smoothness)
  }
  for (name in names(fixed)) check_parameter(name, fixed[[name]], "fixed")
  if (length(fixed) && all(model_slots(model) %in% names(fixed)))
    fail("'fixed' holds every covariance parameter; at least one must be ",
         "estimated")
  if (identical(slot_value(fixed, "tau2"), 0) && family == "gaussian")
    warning("the Gaussian covariance without a nugget is nearly singular ",
            "for close sites; the fit may fail to factor it", call. = FALSE)

  start <- start_values(start, model, coefficient_names)
  clash <- intersect(names(start$covariance), names(fixed))
  if (length(clash))
    fail("'start' gives ", paste0("'", clash, "'", collapse = ", "),
         ", held by 'fixed': a fixed parameter is its value throughout")

  model$fixed <- fixed[intersect(parameter_slots, names(fixed))]
  model$start <- start
  model$weights <- site_weights(weights, n)
  model
}

check_smoothness <- function(value, label) {
  if (value < smoothness_limits[1L] || value > smoothness_limits[2L])
    fail("'", label, "': the smoothness must lie in ", smoothness_limits[1L],
         "..", smoothness_limits[2L], " (got ", format(value), "); above ",
         "about 25 the Mat\u00e9rn is the Gaussian covariance for every practical ",
         "purpose, covariance = \"gaussian\"")
}

# One parameter's limits, on the data's scale.
check_parameter <- function(name, value, label) {
  where <- paste0("'", label, "': ", name, " = ", format(value))
  if (!is.finite(value)) fail(where, " must be finite")
  switch(name,
         phi = if (value <= 0) fail(where, ": the range must be positive"),
         sigma2 = if (value <= 0) fail(where, ": the partial sill must be positive"),
         tau2 = if (value < 0) fail(where, ": the nugget cannot be negative"),
         smoothness = check_smoothness(value, label),
         angle = if (value < 0 || value >= 180)
           fail(where, ": the angle of the major axis is in degrees, 0 <= angle < 180"),
         ratio = if (value < 1)
           fail(where, ": the ratio of the major to the minor range is at least 1"))
  if (name == "tau2" && value == 0 && label == "start")
    fail(where, ": a nugget estimated from 0 cannot move on the log ",
         "scale; start it above 0, or hold it there with fixed = c(tau2 = 0)")
}

# A named numeric vector of covariance parameters the model uses (or
# NULL), for 'fixed'.
named_parameters <- function(values, label, model) {
  if (is.null(values) || !length(values)) return(stats::setNames(numeric(0), character(0)))
  if (is.list(values)) values <- unlist(values)
  if (!is.numeric(values) || is.null(names(values)) ||
      any(!nzchar(names(values))) || anyNA(values))
    fail("'", label, "' must be a named numeric vector such as ",
         "c(tau2 = 0), naming parameters among ",
         paste(model_slots(model), collapse = ", "))
  if (anyDuplicated(names(values)))
    fail("'", label, "' names ", names(values)[anyDuplicated(names(values))],
         " twice")
  unknown <- setdiff(names(values), model_slots(model))
  if (length(unknown))
    fail("'", label, "' names ", paste0("'", unknown, "'", collapse = ", "),
         ", not a parameter of this model (",
         paste(model_slots(model), collapse = ", "), ")",
         if (any(unknown %in% c("angle", "ratio")) && !model$anisotropic)
           "; angle and ratio belong to anisotropy = TRUE",
         if ("smoothness" %in% unknown && model$family != "matern")
           "; the smoothness belongs to covariance = \"matern\"")
  values
}

# 'start': covariance parameters and trend coefficients by name.
start_values <- function(start, model, coefficient_names) {
  if (is.null(start) || !length(start))
    return(list(covariance = stats::setNames(numeric(0), character(0)),
                coefficients = stats::setNames(numeric(0), character(0))))
  if (is.list(start)) start <- unlist(start)
  known <- c(model_slots(model), coefficient_names)
  if (!is.numeric(start) || is.null(names(start)) ||
      any(!nzchar(names(start))) || anyNA(start) || any(!is.finite(start)))
    fail("'start' must be a named numeric vector of finite values such as ",
         "c(phi = 10, tau2 = 0.1), naming parameters among ",
         paste(known, collapse = ", "))
  if (anyDuplicated(names(start)))
    fail("'start' names ", names(start)[anyDuplicated(names(start))], " twice")
  unknown <- setdiff(names(start), known)
  if (length(unknown))
    fail("'start' names ", paste0("'", unknown, "'", collapse = ", "),
         ", not among ", paste(known, collapse = ", "))
  covariance <- start[names(start) %in% model_slots(model)]
  for (name in names(covariance)) check_parameter(name, covariance[[name]], "start")
  list(covariance = covariance,
       coefficients = start[names(start) %in% coefficient_names])
}

# Known relative precisions: site i's nugget is tau2 / w_i.
site_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !is.null(dim(weights)) && length(dim(weights)) > 1L &&
      ncol(weights) != 1L)
    fail("'weights' must be a numeric vector, one relative precision a site")
  weights <- as.double(weights)
  if (length(weights) != n)
    fail("'weights' has ", length(weights), " values but there are ", n,
         " sites: one relative precision a site (site i's nugget is ",
         "tau2 / weights[i])")
  bad <- !is.finite(weights) | weights <= 0
  if (any(bad))
    fail("'weights' must be positive and finite (the relative precision of ",
         "each site's measurement): ", describe_bad_rows(bad), " not")
  weights
}

# The fixed and start values in the units the module runs in: phi by the
# coordinate scale (1 on the sphere, where phi stays in km), the variances
# by the response scale squared; the smoothness, angle and ratio have no
# units.
scale_parameters <- function(values, scaling) {
  out <- values
  sy2 <- scaling$y_scale^2
  if ("phi" %in% names(out)) out[["phi"]] <- out[["phi"]] / scaling$coord_scale
  for (v in intersect(c("sigma2", "tau2"), names(out))) out[[v]] <- out[[v]] / sy2
  out
}
unscale_parameters <- function(values, scaling) {
  out <- values
  sy2 <- scaling$y_scale^2
  if ("phi" %in% names(out)) out[["phi"]] <- out[["phi"]] * scaling$coord_scale
  for (v in intersect(c("sigma2", "tau2"), names(out))) out[[v]] <- out[[v]] * sy2
  out
}

# The start of the model from the exponential engine's estimate (phi,
# sigma2, tau2 in the same units): another family gets the range with the
# same practical range (the distance where the correlation falls to 5 %),
# a Matérn with estimated smoothness starts at nu = 0.5 (the exponential
# itself) unless 'start' says otherwise, an anisotropic model at ratio 1.5
# about the engine's range (a geometric mean of the axes' ranges equal to
# it) in the direction 'angle' (the caller tries several).  The user's
# start values and the fixed values are imposed last.
model_start <- function(model, engine, angle = 0) {
  slots <- model_slots(model)
  value <- stats::setNames(rep(NA_real_, length(slots)), slots)
  value[["sigma2"]] <- engine[["sigma2"]]
  value[["tau2"]] <- engine[["tau2"]]
  nu <- slot_value(model$fixed, "smoothness") %||%
    slot_value(model$start$covariance, "smoothness") %||% 0.5
  if (model$family == "matern") value[["smoothness"]] <- nu
  reach <- practical_range_units("exponential") * engine[["phi"]]
  value[["phi"]] <- reach / practical_range_units(model$family, nu)
  if (model$anisotropic) {
    value[["ratio"]] <- 1.5
    value[["angle"]] <- angle
    value[["phi"]] <- value[["phi"]] * sqrt(value[["ratio"]])
  }
  # A nugget estimated on the log scale cannot start at 0.
  if (!"tau2" %in% names(model$fixed) && !(value[["tau2"]] > 0))
    value[["tau2"]] <- 1e-3 * value[["sigma2"]]
  given <- model$start$covariance
  value[names(given)] <- given
  value[names(model$fixed)] <- model$fixed
  value
}

# Every used slot, named, from a model's parameter values: what
# coef(fit, covariance = TRUE) lists after the coefficients.
model_parameters <- function(model, values) values[model_slots(model)]

# The model as the glue takes it: 'vector', the family and distance
# codes, anisotropy and the six slots (unused ones at their neutral
# values) as one double vector (the layout of simulate.R's
# covariance_vector), and the fixed flags.
model_codes <- function(model, values) {
  slots <- stats::setNames(c(1, 1, 0, 0.5, 0, 1), parameter_slots)
  slots[names(values)] <- values
  codes <- c(covariance_families[[model$family]], distance_codes[[model$distance]],
             as.integer(model$anisotropic))
  list(codes = codes, parameter = unname(as.double(slots)),
       vector = as.double(c(codes, slots)),
       fixed = as.integer(parameter_slots %in% names(model$fixed)))
}

# A one-line description of the model, as print() and summary() head it.
describe_model <- function(model, values, digits = 4L) {
  family <- switch(model$family,
    exponential = "Exponential covariance: partial sill * exp(-d / range)",
    gaussian = "Gaussian covariance: partial sill * exp(-(d / range)^2)",
    spherical = paste0("Spherical covariance: partial sill * (1 - 1.5 u + ",
                       "0.5 u^3), u = d / range < 1, 0 beyond the range"),
    matern = paste0("Mat\u00e9rn covariance with smoothness nu = ",
                    format(values[["smoothness"]], digits = digits),
                    if ("smoothness" %in% names(model$fixed)) " (fixed)" else
                      " (estimated)"))
  geometry <- c(
    if (model$anisotropic)
      paste0("geometrically anisotropic: range phi along the major axis at ",
             format(values[["angle"]], digits = digits), " degrees, phi / ",
             format(values[["ratio"]], digits = digits), " across it"),
    if (model$distance == "sphere")
      "on the sphere: chordal distances between longitude/latitude sites, the range in km",
    if (!is.null(model$weights))
      "nugget tau2 / weight at each site")
  paste0(family, ", plus a nugget",
         if (length(geometry)) paste0("\n", paste(geometry, collapse = "; ")),
         "\n")
}

# The covariance parameters as print() and summary() label them.
model_labels <- function(values) {
  stats::setNames(values, parameter_words[names(values)])
}
