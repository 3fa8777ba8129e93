# Simulation from a fit: simulate() at the observed sites (unconditional
# draws of the fitted model, as simulate.lm gives) and conditional draws at
# new sites for predict(nsim =), through the module's simulation entries
# (spatsa_simulation.h), on the fit's standardised scale.

# Up to this many sites a draw is exact (one Cholesky factor, about 1 s
# at 1500 sites, 8 s at 3000); above, sequential from the 30 nearest
# earlier sites.
exact_simulation_sites <- 1500L
simulation_neighbours <- 30L

# The neighbour count of a simulation: NULL chooses as above; a number,
# Inf or anything >= n means exact.
simulation_k <- function(neighbours, n) {
  if (is.null(neighbours))
    return(if (n <= exact_simulation_sites) n else simulation_neighbours)
  as_neighbours(neighbours, n)
}

# The covariance model as the module's entries take it from R (family,
# distance, anisotropic, then the parameters in slot order: phi, sigma2,
# tau2, nu, angle, ratio): the fit's exponential, planar and isotropic,
# with the parameters 'est' on the fit's scale.
# A polished fit gives its own model (model.R), on the fit's scale.
covariance_vector <- function(est, object = NULL) {
  if (is.null(object) || !needs_model_prediction(object))
    return(c(0, 0, 0, est$phi, est$sigma2, est$tau2, 0.5, 0, 1))
  model_codes(object$model, scale_parameters(object$covariance, object$scaling))$vector
}

# The weights of a polished fit's nuggets in the table's order, or NULL.
table_weights <- function(object)
  if (is_polished(object) && !is.null(object$model$weights))
    as.double(table_model(object)$weights)

# Runs the entry and maps the draws back to the response's units: an
# nsites x nsim matrix.  'table' is the observed table (conditional draws)
# or NULL.
draw_sites <- function(object, table, sites, k, type, nsim, seed, cores) {
  scaling <- object$scaling
  est <- scale_estimates(scaling, prediction_parameters(object, NULL))
  draws <- .Call("spatsa_simulate_call", table,
                 if (!is.null(table)) table_weights(object),
                 as.double(est$coefficients),
                 covariance_vector(est, object), sites,
                 c(as.integer(k), as.integer(type == "response"),
                   as.integer(nsim), seed, as.integer(cores)),
                 PACKAGE = "spatsa")
  status <- attr(draws, "status")
  if (status == -2L)
    fail("simulation could not get the memory it needs",
         if (is.null(table) && k >= nrow(sites))
           paste0(": an exact draw holds the covariance of all ", nrow(sites),
                  " sites; give fewer 'neighbours' for sequential draws"))
  if (status == -3L)
    fail("the sites' covariance is singular to working precision (distinct ",
         "sites lie too close together for the fitted range",
         if (est$tau2 == 0) ", or observed sites repeat without nugget", ")")
  if (status != 0L)
    fail("the simulation entry refused its arguments (status ", status,
         "); this is a fault of spatsa, please report it")
  attr(draws, "status") <- NULL
  scaling$y_center + scaling$y_scale * draws
}

simulate.spatsa_fit <- function(object, nsim = 1, seed = NULL,
                                type = c("response", "signal"),
                                neighbours = NULL, cores = 1, ...) {
  if (...length())
    fail("simulate() of a spatsa fit takes nsim, seed, type, neighbours and ",
         "cores; unused: ", paste(names(list(...)) %||% "(unnamed)",
                                  collapse = ", "))
  type <- match.arg(type)
  nsim <- as_count(nsim, "nsim", 1L)
  cores <- as_count(cores, "cores", 1L)
  seed <- choose_seed(seed)
  # Draws at the sites take one nugget for all of them.
  if (type == "response" && !is.null(table_weights(object)))
    fail("this fit has weights on its nuggets: simulate() draws the ",
         "response with one nugget at every site; type = \"signal\" ",
         "draws without it")
  sites <- sites_table(object)[, -3L, drop = FALSE]
  k <- simulation_k(neighbours, nrow(sites))
  # The model was fitted to the response minus the offset: added back.
  # Drawn for the rows of the table, put into the sites' order.
  draws <- in_site_order(object, draw_sites(object, NULL, sites, k, type, nsim,
                                            seed, cores)) + sites_offset(object)
  out <- as.data.frame(draws)
  names(out) <- paste0("sim_", seq_len(nsim))
  attr(out, "seed") <- seed
  attr(out, "exact") <- k >= nrow(sites)
  out
}
