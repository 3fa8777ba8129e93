# covariance_models.R -- the covariance models of spatsa_fit() against
# peers and a dense reference, on fields simulated exactly (one Cholesky
# factor of the full covariance a site set; sites uniform in a square of
# side 100, two standard normal covariates, trend 1 + 0.5 x1 - 0.25 x2,
# partial sill 1, nugget 0.2).
#
#   matern      Matérn with nu = 1.5, range 5, at n = 2000: spatsa with the
#               smoothness fixed at 1.5 against GpGp's matern15_isotropic,
#               and with the smoothness estimated against GpGp's
#               matern_isotropic (same parametrisation): RMSE of every
#               parameter and the ratio to GpGp's.
#   anisotropy  exponential with major-axis range 15 at 30 degrees, ratio
#               3, at n = 4000: spatsa with anisotropy = TRUE against GpGp's
#               exponential_anisotropic2D (its matrix L mapped to range,
#               angle and ratio: distances |L x|, so L'L has eigenvalues
#               1 / phi^2 along the major axis and ratio^2 / phi^2 across).
#   aic         fields of a Matérn with nu = 2.5 (range 4) and of the
#               exponential (range 10), at n = 2000, each fitted by the
#               exponential and by the Matérn with nu estimated: how often
#               AIC() picks the family the field was drawn from (target 90
#               %), GpGp's AIC beside it, and on the exponential's fields
#               the likelihood gained by nu against its chi-squared law.
#   fixed       fixed = c(tau2 = 0.2) at n = 1000 against a dense optimiser
#               of the exact profile likelihood (optim over log phi and
#               log sigma2, the trend by GLS): the largest relative
#               difference of the estimates and the log-likelihood gap.
#   speed       the time of a fit with the Matérn's smoothness estimated
#               against the exponential's fit of the same data (target:
#               at most 2x), fields of the Matérn with nu = 1.5, range 5,
#               at n = 1500 and 10^4 (drawn exactly up to 4000 sites, by
#               GpGp's Vecchia simulation above), 3 fields each; GpGp's
#               matern_isotropic and exponential_isotropic times beside.
#
# Environment (all optional):
#   MODELS_PARTS    any of matern, anisotropy, aic, fixed, speed (default all)
#   MODELS_FIELDS   fields of each part (default 10)
#   MODELS_SIZES    n of matern, anisotropy, aic, fixed (default
#                   2000,4000,2000,1000)
#   MODELS_CORES    threads of spatsa's fits (default 1)
#   MODELS_SPEED_SIZES  n of the speed part (default 1500,10000)
#   VALIDATE_SMOKE=1  tiny sizes and 2 fields, for `make check`: it fails
#                   when a fit gives no finite estimate
# Every estimate goes to covariance_models.csv in VALIDATE_RESULTS.

validate_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else "validate"
})
source(file.path(validate_dir, "simulate.R"))
# The dense reference the package's tests use.
source(file.path(validate_dir, "..", "r", "tests", "testthat", "helper-dense.R"))
suppressPackageStartupMessages(library(spatsa))

smoke <- env_flag("VALIDATE_SMOKE")
all_parts <- c("matern", "anisotropy", "aic", "fixed", "speed")
parts <- env_words("MODELS_PARTS", all_parts, all_parts)
fields <- as.integer(env_numbers("MODELS_FIELDS", if (smoke) 2 else 10))
sizes <- stats::setNames(rep_len(env_numbers("MODELS_SIZES",
                                             if (smoke) c(200, 300, 200, 150)
                                             else c(2000, 4000, 2000, 1000)), 4L),
                         c("matern", "anisotropy", "aic", "fixed"))
cores <- as.integer(env_numbers("MODELS_CORES", 1))
speed_sizes <- env_numbers("MODELS_SPEED_SIZES", if (smoke) 300 else c(1500, 10000))
out_file <- file.path(results_dir(),
                      if (smoke) "covariance_models_smoke.csv" else "covariance_models.csv")
with_gpgp <- gpgp_available()
if (!with_gpgp && !smoke) require_gpgp("covariance_models.R")
beta <- validation_truth()$beta
records <- list()
finite <- TRUE

# A numeric table printed through the report's cells.
print_cells <- function(m) print_table(`dimnames<-`(matrix(cell(m), nrow(m)), dimnames(m)))

# Fields of 'model' with parameters 'values' on one site set of n sites:
# exact up to 4000 sites (one Cholesky factor), above that (isotropic
# Matérn only) GpGp's Vecchia simulation with 30 neighbours.
model_fields <- function(n, k, model, values, seed) {
  sites <- simulate_sites(n, seed)
  if (n <= 4000) {
    C <- dense_covariance(sites$coords, model, values)
    R <- chol(C)
    noise <- with_seed(seed + 1L, matrix(stats::rnorm(n * k), n, k))
    fields <- crossprod(R, noise)
  } else {
    stopifnot(model$family == "matern", !isTRUE(model$anisotropic))
    require_gpgp("the Matérn fields above 4000 sites")
    covparms <- c(values[["sigma2"]], values[["phi"]], values[["smoothness"]],
                  values[["tau2"]] / values[["sigma2"]])
    fields <- with_seed(seed + 1L, vapply(seq_len(k), function(i)
      GpGp::fast_Gp_sim(covparms, "matern_isotropic", sites$coords, 30L), numeric(n)))
  }
  y <- drop(cbind(1, sites$X) %*% beta) + fields
  c(sites, list(y = matrix(y, n, k)))
}

spatsa_model_fit <- function(data, field, ...) {
  fit <- spatsa_fit(coords = data$coords, y = data$y[, field], X = data$X,
                    seed = field, cores = cores, progress = FALSE, trace = FALSE, ...)
  finite <<- finite && all(is.finite(coef(fit, covariance = TRUE)))
  fit
}

gpgp_model_fit <- function(data, field, covfun) {
  out <- NULL
  utils::capture.output(out <- with_seed(field, GpGp::fit_model(
    data$y[, field], data$coords, cbind(1, data$X), covfun_name = covfun,
    silent = TRUE)))
  out
}

report_rmse <- function(label, spatsa_est, gpgp_est, truth) {
  r_s <- vapply(names(truth), function(p) rmse(spatsa_est[, p], truth[[p]]), 0)
  r_g <- vapply(names(truth), function(p) rmse(gpgp_est[, p], truth[[p]]), 0)
  cat(label, "\n")
  print_cells(rbind("RMSE spatsa" = r_s, "RMSE GpGp" = r_g, ratio = r_s / r_g))
  cat("\n")
}

keep <- function(part, field, est)
  records[[length(records) + 1L]] <<- data.frame(part = part, field = field,
                                                 parameter = names(est),
                                                 estimate = unname(est))

if ("matern" %in% parts) {
  n <- sizes[["matern"]]
  model <- list(family = "matern", distance = "planar", anisotropic = FALSE)
  truth <- c(beta, phi = 5, sigma2 = 1, tau2 = 0.2, smoothness = 1.5)
  data <- model_fields(n, fields, model, truth, seed = 31L)
  cat(sprintf("Matérn nu = 1.5, range 5, n = %s, %d fields\n", size_label(n), fields))
  shapes <- list(fixed = list(args = list(smoothness = 1.5), gpgp = "matern15_isotropic",
                              names = setdiff(names(truth), "smoothness")),
                 estimated = list(args = list(), gpgp = "matern_isotropic",
                                  names = names(truth)))
  for (shape in names(shapes)) {
    s <- shapes[[shape]]
    est_s <- est_g <- matrix(NA_real_, fields, length(s$names),
                             dimnames = list(NULL, s$names))
    for (field in seq_len(fields)) {
      fit <- do.call(spatsa_model_fit, c(list(data, field, covariance = "matern"), s$args))
      est_s[field, ] <- coef(fit, covariance = TRUE)[s$names]
      keep(paste0("matern_", shape), field, est_s[field, ])
      if (with_gpgp) {
        g <- gpgp_model_fit(data, field, s$gpgp)
        cp <- g$covparms
        est_g[field, ] <- c(g$betahat, phi = cp[2], sigma2 = cp[1],
                            tau2 = cp[1] * cp[length(cp)],
                            if (shape == "estimated") c(smoothness = cp[3]))
      }
    }
    report_rmse(paste0("  smoothness ", shape, " (GpGp ", s$gpgp, ")"),
                est_s, est_g, truth[s$names])
  }
}

# Range, angle and ratio of GpGp's anisotropic L (covparms 2..4).
from_gpgp_anisotropy <- function(L) {
  Lm <- matrix(c(L[1], L[2], 0, L[3]), 2L)
  e <- eigen(crossprod(Lm), symmetric = TRUE)
  major <- e$vectors[, 2L]
  angle <- (atan2(major[2L], major[1L]) * 180 / pi) %% 180
  c(phi = 1 / sqrt(e$values[2L]), angle = angle,
    ratio = sqrt(e$values[1L] / e$values[2L]))
}

# Angles differ modulo 180 degrees.
angle_error <- function(a, b) ((a - b + 90) %% 180) - 90

if ("anisotropy" %in% parts) {
  n <- sizes[["anisotropy"]]
  model <- list(family = "exponential", distance = "planar", anisotropic = TRUE)
  truth <- c(beta, phi = 15, sigma2 = 1, tau2 = 0.2, angle = 30, ratio = 3)
  data <- model_fields(n, fields, model, truth, seed = 41L)
  cat(sprintf("Anisotropic exponential, range 15 at 30 degrees, ratio 3, n = %s, %d fields\n",
              size_label(n), fields))
  est_s <- est_g <- matrix(NA_real_, fields, length(truth), dimnames = list(NULL, names(truth)))
  for (field in seq_len(fields)) {
    fit <- spatsa_model_fit(data, field, anisotropy = TRUE)
    est_s[field, ] <- coef(fit, covariance = TRUE)[names(truth)]
    keep("anisotropy", field, est_s[field, ])
    if (with_gpgp) {
      g <- gpgp_model_fit(data, field, "exponential_anisotropic2D")
      cp <- g$covparms
      est_g[field, ] <- c(stats::setNames(g$betahat, names(beta)), sigma2 = cp[1],
                          tau2 = cp[1] * cp[5], from_gpgp_anisotropy(cp[2:4]))[names(truth)]
    }
  }
  # The angle's error taken modulo 180 degrees.
  est_s[, "angle"] <- truth[["angle"]] + angle_error(est_s[, "angle"], truth[["angle"]])
  est_g[, "angle"] <- truth[["angle"]] + angle_error(est_g[, "angle"], truth[["angle"]])
  report_rmse("  anisotropy = TRUE (GpGp exponential_anisotropic2D)", est_s, est_g, truth)
}

if ("aic" %in% parts) {
  n <- sizes[["aic"]]
  cat(sprintf("Model choice by AIC, n = %s, %d fields of each family\n", size_label(n), fields))
  drawn <- list(
    matern = list(model = list(family = "matern", distance = "planar", anisotropic = FALSE),
                  values = c(phi = 4, sigma2 = 1, tau2 = 0.2, smoothness = 2.5)),
    exponential = list(model = list(family = "exponential", distance = "planar",
                                    anisotropic = FALSE),
                       values = c(phi = 10, sigma2 = 1, tau2 = 0.2)))
  # GpGp's AIC from its own Vecchia log-likelihood: 2 (p + 3) - 2 loglik for
  # the exponential, one parameter more for the Matérn.
  gpgp_aic <- function(data, field, covfun, parameters)
    2 * parameters - 2 * gpgp_model_fit(data, field, covfun)$loglik
  # Twice the log-likelihood the smoothness gains on the exponential's
  # fields (AIC of the exponential minus the Matérn's, plus 2).
  report_gain <- function(who, lr)
    cat(sprintf(paste0("    %s: twice the log-likelihood gained by nu above 2 in %d of %d ",
                       "fields (chi-squared on 1 df: %.1f); quantiles 50/75/90%%: %s ",
                       "(chi-squared %s)\n"),
                who, sum(lr > 2), length(lr), length(lr) * stats::pchisq(2, 1, lower.tail = FALSE),
                paste(sprintf("%.2f", stats::quantile(lr, c(0.5, 0.75, 0.9))), collapse = " / "),
                paste(sprintf("%.2f", stats::qchisq(c(0.5, 0.75, 0.9), 1)), collapse = " / ")))
  right <- c(spatsa = 0L, GpGp = 0L)
  for (family in names(drawn)) {
    data <- model_fields(n, fields, drawn[[family]]$model, drawn[[family]]$values,
                         seed = if (family == "matern") 51L else 61L)
    chosen <- c(spatsa = 0L, GpGp = 0L)
    lr <- list(spatsa = numeric(fields), GpGp = numeric(fields))
    for (field in seq_len(fields)) {
      aic <- c(exponential = AIC(spatsa_model_fit(data, field, covariance = "exponential")),
               matern = AIC(spatsa_model_fit(data, field, covariance = "matern")))
      chosen[["spatsa"]] <- chosen[["spatsa"]] + (names(which.min(aic)) == family)
      lr$spatsa[field] <- aic[["exponential"]] - aic[["matern"]] + 2
      keep(paste0("aic_", family), field, aic)
      if (with_gpgp) {
        p <- ncol(data$X) + 1L
        g <- c(exponential = gpgp_aic(data, field, "exponential_isotropic", p + 3L),
               matern = gpgp_aic(data, field, "matern_isotropic", p + 4L))
        chosen[["GpGp"]] <- chosen[["GpGp"]] + (names(which.min(g)) == family)
        lr$GpGp[field] <- g[["exponential"]] - g[["matern"]] + 2
        keep(paste0("aic_gpgp_", family), field, g)
      }
    }
    cat(sprintf("  fields of the %s: AIC chose it %d times of %d%s\n", family,
                chosen[["spatsa"]], fields,
                if (with_gpgp) sprintf(" (GpGp's AIC: %d)", chosen[["GpGp"]]) else ""))
    if (family == "exponential") {
      # The families are nested (the Matérn at nu = 0.5 is the exponential):
      # on the exponential's fields the gain is about chi-squared on 1 df,
      # and AIC picks the Matérn when it exceeds 2, with probability
      # 1 - pchisq(2, 1) = 0.157, whatever n.
      report_gain("spatsa", lr$spatsa)
      if (with_gpgp) report_gain("GpGp", lr$GpGp)
    }
    right <- right + chosen
  }
  cat(sprintf("  the family drawn chosen in %d of %d fields (%.0f %%; target >= 90 %%: %s)%s\n\n",
              right[["spatsa"]], 2L * fields, 50 * right[["spatsa"]] / fields,
              if (right[["spatsa"]] >= 0.9 * 2L * fields) "met" else "NOT met",
              if (with_gpgp) sprintf("; GpGp's AIC %d", right[["GpGp"]]) else ""))
}

if ("fixed" %in% parts) {
  n <- sizes[["fixed"]]
  model <- list(family = "exponential", distance = "planar", anisotropic = FALSE)
  truth <- c(phi = 10, sigma2 = 1, tau2 = 0.2)
  data <- model_fields(n, fields, model, truth, seed = 71L)
  cat(sprintf("fixed = c(tau2 = 0.2) against a dense optimiser, n = %s, %d fields\n",
              size_label(n), fields))
  # spatsa's default fit (Vecchia's likelihood with 30 neighbours above 100
  # sites): its estimate against the exact maximum, and the exact
  # log-likelihood lost at its estimate.
  worst <- gap <- numeric(fields)
  for (field in seq_len(fields)) {
    fit <- spatsa_model_fit(data, field, fixed = c(tau2 = 0.2))
    est <- coef(fit, covariance = TRUE)
    dense <- dense_ml(data$coords, data$y[, field], data$X, model,
                      start = est[c("phi", "sigma2", "tau2")], fixed = c(tau2 = 0.2))
    ref <- c(dense$beta, dense$values)
    free <- c(1:3, 4:5)
    worst[field] <- max(abs(est[free] - ref[free]) / abs(ref[free]))
    at_spatsa <- dense_profile(data$coords, data$y[, field], data$X, model,
                               est[c("phi", "sigma2", "tau2")])$loglik
    gap[field] <- dense$loglik - at_spatsa
    if (est[["tau2"]] != 0.2) finite <- FALSE
    keep("fixed", field, est)
  }
  cat(sprintf(paste0("  largest relative difference of an estimate from the exact maximum: %.2e;\n",
                     "  exact log-likelihood at the maximum minus at spatsa's estimate: %.2e .. %.2e\n\n"),
              max(worst), min(gap), max(gap)))
}

if ("speed" %in% parts) {
  model <- list(family = "matern", distance = "planar", anisotropic = FALSE)
  values <- c(phi = 5, sigma2 = 1, tau2 = 0.2, smoothness = 1.5)
  k <- min(fields, 3L)
  cat(sprintf("Time of a fit: Matérn with nu estimated against the exponential, %d fields each, %d core(s)\n",
              k, cores))
  rows <- list()
  for (n in speed_sizes) {
    data <- model_fields(n, k, model, values, seed = 81L)
    seconds <- matrix(NA_real_, k, 4L, dimnames = list(NULL, c("exp", "matern", "GpGp exp",
                                                               "GpGp matern")))
    for (field in seq_len(k)) {
      seconds[field, 1L] <- timed(spatsa_model_fit(data, field, covariance = "exponential"))$seconds
      seconds[field, 2L] <- timed(spatsa_model_fit(data, field, covariance = "matern"))$seconds
      if (with_gpgp) {
        seconds[field, 3L] <- timed(gpgp_model_fit(data, field, "exponential_isotropic"))$seconds
        seconds[field, 4L] <- timed(gpgp_model_fit(data, field, "matern_isotropic"))$seconds
      }
      keep("speed", field, c(n = n, seconds[field, ]))
    }
    total <- colSums(seconds)
    rows[[size_label(n)]] <- c(total / k, ratio = total[[2L]] / total[[1L]],
                               "GpGp ratio" = total[[4L]] / total[[3L]])
  }
  print_cells(do.call(rbind, rows))
  ratios <- vapply(rows, function(r) r[["ratio"]], 0)
  cat(sprintf("  (mean seconds a fit; ratio = matern / exp, target <= 2: %s)\n\n",
              if (all(ratios <= 2)) "met" else "NOT met"))
}

dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
utils::write.csv(do.call(rbind, records), out_file, row.names = FALSE)
if (smoke && !finite)
  stop("a fit gave no finite estimate, or a fixed parameter moved", call. = FALSE)
