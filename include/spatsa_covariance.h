/*
 * spatsa_covariance.h -- the covariance models every entry beyond the
 * one-call estimation takes: the family of the process's correlation, its
 * geometry (planar or on the sphere, isotropic or geometrically
 * anisotropic), the parameters and which of them are held fixed.
 *
 * Model.  y_i = x_i' beta + w(s_i) + e_i, w a zero-mean Gaussian process
 * with cov(w(s), w(s')) = sigma2 rho(h(s, s') / phi), e_i independent with
 * variance tau2 / w_i (w_i a known relative precision of site i, 1 when no
 * weights are given).  Families, with u = h / phi:
 *   EXPONENTIAL  rho(u) = exp(-u)
 *   MATERN       rho(u) = 2^(1 - nu) / Gamma(nu) u^nu K_nu(u), smoothness
 *                nu > 0 (nu = 0.5 is the exponential with the same phi;
 *                closed forms at nu = 0.5, 1.5, 2.5, the modified Bessel
 *                function of the second kind otherwise)
 *   GAUSSIAN     rho(u) = exp(-u^2)
 *   SPHERICAL    rho(u) = 1 - 1.5 u + 0.5 u^3 for u < 1, 0 beyond (phi is
 *                the distance where the correlation reaches 0; positive
 *                definite in up to three dimensions)
 * Distances h:
 *   PLANAR  Euclidean distance of the two coordinate pairs, in the table's
 *           units; with anisotropy, the difference is turned by -angle and
 *           its second component multiplied by ratio before the length is
 *           taken: phi is the range along the major axis (direction
 *           `angle` degrees from the first coordinate's axis, counter-
 *           clockwise, in [0, 180)), phi / ratio the range along the minor
 *           axis, ratio >= 1.
 *   SPHERE  the coordinates are longitude and latitude in degrees; h is the
 *           chordal distance in km through a sphere of radius
 *           SPATSA_EARTH_RADIUS_KM (2 R sin(great-circle angle / 2)), which
 *           keeps every family above positive definite on the sphere; phi
 *           is then in km.  No anisotropy on the sphere.
 *
 * Working scale.  Estimated parameters are moved on the working scale: log
 * phi, log sigma2, log tau2, log nu, the angle in radians, log ratio.  The
 * free parameters form the working vector in slot order (below), skipping
 * the slots the model does not use and those held fixed.
 */
#ifndef SPATSA_COVARIANCE_H
#define SPATSA_COVARIANCE_H

#include "spatsa_export.h"

SPATSA_BEGIN_DECLS

/* Families. */
#define SPATSA_COVARIANCE_EXPONENTIAL 0
#define SPATSA_COVARIANCE_MATERN 1
#define SPATSA_COVARIANCE_GAUSSIAN 2
#define SPATSA_COVARIANCE_SPHERICAL 3

/* Distances. */
#define SPATSA_DISTANCE_PLANAR 0
#define SPATSA_DISTANCE_SPHERE 1

/* The radius of the sphere that longitude/latitude sites lie on, km. */
#define SPATSA_EARTH_RADIUS_KM 6371.0

/* Parameter slots, in the order of every parameter vector below. */
#define SPATSA_PARAMETER_RANGE 0        /* phi > 0 */
#define SPATSA_PARAMETER_PARTIAL_SILL 1 /* sigma2 > 0 */
#define SPATSA_PARAMETER_NUGGET 2       /* tau2 >= 0 (0 only when fixed) */
#define SPATSA_PARAMETER_SMOOTHNESS 3   /* nu, MATERN only */
#define SPATSA_PARAMETER_ANGLE 4        /* degrees, [0, 180), anisotropic only */
#define SPATSA_PARAMETER_RATIO 5        /* >= 1, anisotropic only */
#define SPATSA_PARAMETER_COUNT 6

/* Limits of the smoothness. */
#define SPATSA_SMOOTHNESS_MIN 0.05
#define SPATSA_SMOOTHNESS_MAX 25.0

/* Statuses of spatsa_covariance_check. */
#define SPATSA_COVARIANCE_OK 0
#define SPATSA_COVARIANCE_INVALID (-1)

/* A covariance model.  parameter[] holds every slot on its natural scale
 * (slots the model does not use are not read); fixed[j] nonzero holds slot
 * j at parameter[j] instead of estimating it (for an entry that estimates
 * nothing, such as prediction, fixed[] is not read). */
typedef struct spatsa_covariance_model {
  int family;      /* SPATSA_COVARIANCE_* */
  int distance;    /* SPATSA_DISTANCE_* */
  int anisotropic; /* 0 or 1; PLANAR only */
  double parameter[SPATSA_PARAMETER_COUNT];
  int fixed[SPATSA_PARAMETER_COUNT];
} spatsa_covariance_model;

/*
 * spatsa_covariance_check -- whether `model` is one the entries take:
 * known family and distance, anisotropy only in the plane, every used
 * parameter finite and within its limits (tau2 = 0 only when fixed).
 *   reason  out  char[reason_size], why not ("" when it is), cut to fit and
 *                NUL-terminated; may be null.
 * Returns SPATSA_COVARIANCE_OK or SPATSA_COVARIANCE_INVALID.
 */
SPATSA_API int spatsa_covariance_check(const spatsa_covariance_model *model,
                                       char *reason, int reason_size) SPATSA_NOEXCEPT;

/*
 * spatsa_covariance_values -- the process covariance sigma2 rho(h / phi)
 * (no nugget) of `count` pairs of sites: pair i joins (a[2i], a[2i+1]) and
 * (b[2i], b[2i+1]) (x, z, or longitude, latitude in degrees), written to
 * value[i].  The model is checked as by spatsa_covariance_check except
 * that fixed[] is not read (nothing is estimated) and tau2 = 0 is taken.
 * A pair with a non-finite coordinate, or on the sphere a latitude outside
 * [-90, 90], gets NaN.  Returns SPATSA_COVARIANCE_OK, or
 * SPATSA_COVARIANCE_INVALID (model refused, count < 0, a null pointer with
 * count > 0; nothing written).  For hosts that draw or check a fitted
 * model.
 */
SPATSA_API int spatsa_covariance_values(const spatsa_covariance_model *model,
                                        const double *a, const double *b, int count,
                                        double *value) SPATSA_NOEXCEPT;

SPATSA_END_DECLS

#endif /* SPATSA_COVARIANCE_H */
