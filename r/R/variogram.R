# The empirical semivariogram of a fit's trend residuals beside the fitted
# exponential model: gamma(d) = tau2 + sigma2 (1 - exp(-d / phi)) for
# d > 0, the nugget tau2 at distances just above zero, the sill
# sigma2 + tau2 far away, and the correlation down to exp(-3), about 5%,
# at the effective range 3 phi.

# Semivariance of the exponential model with a nugget, for d > 0.
exponential_semivariance <- function(d, phi, sigma2, tau2)
  tau2 + sigma2 * (1 - exp(-d / phi))

# The same for any family (model.R), 'values' its named parameters.
model_semivariance <- function(d, family, values) {
  nu <- if ("smoothness" %in% names(values)) values[["smoothness"]] else 0.5
  values[["tau2"]] + values[["sigma2"]] *
    (1 - family_correlation(family, d / values[["phi"]], nu))
}

# The fitted model a variogram is drawn with: the family and every
# parameter (an exponential for fits of the engine or the design).
variogram_model <- function(fit) {
  if (is_polished(fit))
    return(list(family = fit$model$family, values = fit$covariance,
                anisotropic = fit$model$anisotropic,
                sphere = fit$model$distance == "sphere"))
  list(family = "exponential",
       values = c(phi = fit$phi, sigma2 = fit$sigma2, tau2 = fit$tau2),
       anisotropic = FALSE, sphere = FALSE)
}

# Distances of site pairs: planar, or chordal in km on the sphere.
pair_distances <- function(xy, i, j, sphere) {
  if (!sphere)
    return(sqrt((xy[i, 1L] - xy[j, 1L])^2 + (xy[i, 2L] - xy[j, 2L])^2))
  r <- pi / 180
  p <- cbind(cos(xy[, 2L] * r) * cos(xy[, 1L] * r),
             cos(xy[, 2L] * r) * sin(xy[, 1L] * r), sin(xy[, 2L] * r))
  earth_radius_km * sqrt(rowSums((p[i, , drop = FALSE] - p[j, , drop = FALSE])^2))
}

# The site pairs a variogram is formed from: all n (n - 1) / 2 of them, or,
# when there are more than max_pairs, max_pairs pairs drawn at random
# with replacement from R's generator (each pair of distinct sites equally
# likely), so the cost stays bounded whatever the number of sites.
variogram_pairs <- function(n, max_pairs) {
  total <- as.numeric(n) * (n - 1) / 2
  if (total <= max_pairs) {
    first <- rep.int(seq_len(n - 1L), (n - 1L):1L)
    return(list(i = first, j = first + sequence((n - 1L):1L), sampled = FALSE,
                total = total))
  }
  k <- as.integer(max_pairs)
  i <- sample.int(n, k, replace = TRUE)
  # j uniform over the n - 1 sites other than i.
  j <- sample.int(n - 1L, k, replace = TRUE)
  j <- j + (j >= i)
  list(i = i, j = j, sampled = TRUE, total = total)
}

spatsa_variogram <- function(fit, bins = 15, cutoff = NULL, max_pairs = 2e6) {
  if (!inherits(fit, "spatsa_fit"))
    fail("'fit' must be a fit made by spatsa_fit() (got ", class(fit)[1L], ")")
  bins <- as_count(bins, "bins", 1L)
  max_pairs <- as_count(max_pairs, "max_pairs", 1L)
  xy <- sites_coords(fit)
  residual <- sites_residuals(fit)
  n <- nrow(xy)
  model <- variogram_model(fit)
  if (is.null(cutoff)) {
    # Half the diagonal of the bounding box: beyond it few pairs remain
    # and those are the sites at the edges (on the sphere, half the
    # largest distance from the first site, a bound of the same order).
    cutoff <- if (model$sphere)
      max(pair_distances(xy, rep(1L, n), seq_len(n), TRUE)) / 2 else {
        sides <- apply(xy, 2L, function(v) diff(range(v)))
        sqrt(sum(sides^2)) / 2
      }
  }
  if (!is.numeric(cutoff) || length(cutoff) != 1L || !is.finite(cutoff) ||
      cutoff <= 0)
    fail("'cutoff' must be a single positive distance, in the units of the ",
         "coordinates")

  pairs <- variogram_pairs(n, max_pairs)
  d <- pair_distances(xy, pairs$i, pairs$j, model$sphere)
  half_square <- 0.5 * (residual[pairs$i] - residual[pairs$j])^2
  breaks <- seq(0, cutoff, length.out = bins + 1L)
  inside <- d <= cutoff
  bin <- findInterval(d[inside], breaks, rightmost.closed = TRUE,
                      all.inside = TRUE)
  counts <- tabulate(bin, nbins = bins)
  mean_by_bin <- function(v) {
    sums <- vapply(split(v, factor(bin, levels = seq_len(bins))), sum, 0)
    ifelse(counts > 0, sums / counts, NA_real_)
  }
  structure(
    data.frame(lower = breaks[-(bins + 1L)], upper = breaks[-1L],
               distance = mean_by_bin(d[inside]), pairs = counts,
               gamma = mean_by_bin(half_square[inside])),
    class = c("spatsa_variogram", "data.frame"),
    cutoff = cutoff, sites = n, pairs_total = pairs$total,
    pairs_used = length(d), pairs_binned = sum(inside), sampled = pairs$sampled,
    model = c(phi = fit$phi, sigma2 = fit$sigma2, tau2 = fit$tau2),
    covariance = model,
    units = distance_units(fit))
}

# The unit of distances where the fit knows it (the linear unit of its
# sites' CRS, such as "m"), else NULL.
distance_units <- function(fit) {
  crs <- fit$crs
  if (is.null(crs) || !requireNamespace("sf", quietly = TRUE) || is.na(crs))
    return(NULL)
  units <- sf::st_crs(crs)$units
  if (is.null(units) || is.na(units) || !nzchar(units)) NULL else units
}

# The side of a label at x = 'at' (graphics::text's pos: 4 right, 2 left)
# that keeps a label 'width' wide inside the plot region 'usr' (its x
# range), the preferred side when both do; NULL when neither does.
label_side <- function(at, width, usr, prefer = 4L) {
  fits <- c(`4` = at + width <= usr[2L], `2` = at - width >= usr[1L])
  sides <- c(prefer, setdiff(c(4L, 2L), prefer))
  side <- sides[fits[as.character(sides)]]
  if (length(side)) side[1L] else NULL
}

# A label beside the vertical line at x = 'at', on the side where it fits
# inside the plot (both text() offsets included), or centred on the line
# and shrunk until it fits.
label_line <- function(at, y, text, col, cex = 0.8) {
  usr <- graphics::par("usr")
  offset <- graphics::strwidth("m", cex = cex) / 2
  width <- graphics::strwidth(text, cex = cex) + offset
  side <- label_side(at, width, usr)
  if (!is.null(side))
    return(graphics::text(at, y, text, pos = side, cex = cex, col = col))
  span <- usr[2L] - usr[1L]
  cex <- cex * min(1, 0.95 * span / width)
  centre <- min(max(at, usr[1L] + 0.5 * span), usr[2L] - 0.5 * span)
  graphics::text(centre, y, text, cex = cex, col = col)
}

# "all 1124250 site pairs" or "1000000 site pairs drawn at random from
# 2.5e9".
# The pairs beyond the cutoff fall in no bin, which the description says
# (a 2-site fit's one pair lies beyond the default cutoff).
describe_pairs <- function(x) {
  used <- attr(x, "pairs_used")
  binned <- attr(x, "pairs_binned") %||% used
  which <- if (attr(x, "sampled"))
    paste0(format(used, big.mark = ","), " site pairs drawn ",
           "at random (with replacement) from the ",
           format(attr(x, "pairs_total"), big.mark = ",", scientific = 9L),
           " of ", format(attr(x, "sites"), big.mark = ","), " sites")
  else
    paste0("all ", format(attr(x, "pairs_total"), big.mark = ","),
           " pairs of ", format(attr(x, "sites"), big.mark = ","), " sites")
  if (binned < used)
    which <- paste0(which, " (", format(binned, big.mark = ","),
                    " of them within the cutoff)")
  which
}

print.spatsa_variogram <- function(x, digits = max(3L, getOption("digits") - 3L),
                                   ...) {
  refuse_dots("print()", ..., of = "a spatsa variogram")
  cat("Empirical semivariogram of the trend residuals\n",
      "from ", describe_pairs(x), ", in ", nrow(x), " bins up to distance ",
      format(attr(x, "cutoff"), digits = digits), "\n\n", sep = "")
  print(as.data.frame(unclass(x)[c("lower", "upper", "distance", "pairs", "gamma")]),
        digits = digits, row.names = FALSE)
  m <- attr(x, "model")
  fitted <- attr(x, "covariance")
  if (is.null(fitted) || fitted$family == "exponential" && !fitted$anisotropic) {
    cat("\nFitted exponential model: nugget + partial sill * (1 - exp(-d / range))\n")
    print(covariance_labels(m[["phi"]], m[["sigma2"]], m[["tau2"]]),
          digits = digits)
  } else {
    cat("\nFitted ", fitted$family, " model: nugget + partial sill * (1 - ",
        "correlation(d / range))\n", sep = "")
    print(model_labels(fitted$values), digits = digits)
  }
  invisible(x)
}

plot.spatsa_variogram <- function(x, model = TRUE, ...) {
  m <- attr(x, "model")
  fitted <- attr(x, "covariance") %||%
    list(family = "exponential", values = m, anisotropic = FALSE)
  cutoff <- attr(x, "cutoff")
  phi <- m[["phi"]]
  sill <- m[["sigma2"]] + m[["tau2"]]
  model <- as_flag(model, "model")
  # The practical range: the correlation down to 5 %, 3 phi for the
  # exponential (its "effective range").
  nu <- if ("smoothness" %in% names(fitted$values)) fitted$values[["smoothness"]] else 0.5
  units <- practical_range_units(fitted$family, nu)
  reach <- units * phi
  reach_label <- if (fitted$family == "exponential") "effective range 3 phi" else
    paste0("practical range ", format(units, digits = 3L), " phi")
  # The practical range is drawn when it is not far beyond the bins.
  effective_shown <- model && reach <= 2 * cutoff
  right <- if (effective_shown) max(cutoff, 1.08 * reach) else cutoff
  shown <- x$pairs > 0
  top <- 1.15 * max(x$gamma[shown], if (model) sill, 0)
  args <- list(...)
  units <- attr(x, "units")
  defaults <- list(x = x$distance[shown], y = x$gamma[shown], pch = 19,
                   col = "grey30", xlim = c(0, right), ylim = c(0, top),
                   xlab = if (is.null(units)) "distance" else
                     paste0("distance (", units, ")"),
                   ylab = "semivariance",
                   main = "Semivariogram of the trend residuals",
                   sub = paste("from", describe_pairs(x)))
  do.call(graphics::plot, utils::modifyList(defaults, args))
  # The pairs behind each bin, above its point.
  graphics::text(x$distance[shown], x$gamma[shown], x$pairs[shown], pos = 3,
                 cex = 0.6, col = "grey50", offset = 0.4)
  if (!model) return(invisible(x))

  h <- seq(0, right, length.out = 400L)[-1L]
  graphics::lines(c(0, h), c(m[["tau2"]], model_semivariance(
    h, fitted$family, fitted$values)), col = "firebrick", lwd = 2)
  if (fitted$anisotropic) {
    # Along the minor axis the range is phi / ratio.
    across <- fitted$values
    across[["phi"]] <- phi / across[["ratio"]]
    graphics::lines(c(0, h), c(m[["tau2"]], model_semivariance(h, fitted$family, across)),
                    col = "firebrick", lwd = 2, lty = 2)
  }
  graphics::abline(h = sill, lty = 3, col = "grey50")
  graphics::abline(v = phi, lty = 2, col = "steelblue")
  if (effective_shown)
    graphics::abline(v = reach, lty = 2, col = "darkorange")
  label <- function(v) format(signif(v, 3L), big.mark = ",")
  # Beside their lines, on a side where they stay inside the plot (the
  # effective range's above the legend).
  label_line(phi, 0.04 * top, paste("range phi =", label(phi)), "steelblue")
  if (effective_shown)
    label_line(reach, 0.17 * top,
               paste(reach_label, "=", label(reach)), "darkorange")
  graphics::text(0, sill, paste("sill =", label(sill)), adj = c(0, -0.5),
                 cex = 0.8, col = "grey40")
  graphics::points(0, m[["tau2"]], pch = 1, col = "firebrick")
  graphics::text(0, m[["tau2"]], paste("nugget =", label(m[["tau2"]])),
                 pos = 4, cex = 0.8, col = "firebrick")
  key <- list(x = "bottomright", bty = "n", cex = 0.85,
              pch = c(19, NA), lty = c(NA, 1), lwd = c(NA, 2),
              col = c("grey30", "firebrick"),
              legend = c(sprintf(paste("empirical (%s pairs a bin on average;",
                                       "each bin's count above it)"),
                                 label(mean(x$pairs[shown]))),
                         if (fitted$family == "exponential" && !fitted$anisotropic)
                           sprintf("fitted: nugget %s + partial sill %s (1 - exp(-d / %s))",
                                   label(m[["tau2"]]), label(m[["sigma2"]]), label(phi))
                         else sprintf("fitted %s: nugget %s, partial sill %s, range %s%s",
                                      fitted$family, label(m[["tau2"]]),
                                      label(m[["sigma2"]]), label(phi),
                                      if (fitted$anisotropic)
                                        " (major axis; dashed: minor axis)" else "")))
  # Shrunk on a small device so that it stays inside the plot.
  usr <- graphics::par("usr")
  wide <- do.call(graphics::legend, c(key, plot = FALSE))$rect$w
  key$cex <- key$cex * min(1, 0.98 * (usr[2L] - usr[1L]) / wide)
  do.call(graphics::legend, key)
  if (!effective_shown)
    graphics::mtext(paste(reach_label, "=", label(reach),
                          "lies beyond the plot"), side = 3, line = 0.2,
                    cex = 0.8, col = "darkorange")
  invisible(x)
}
