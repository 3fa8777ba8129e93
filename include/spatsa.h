/*
 * spatsa.h -- the whole public interface of the spatsa module.
 */
#ifndef SPATSA_H
#define SPATSA_H

#include "spatsa_arrays.h"
#include "spatsa_covariance.h"
#include "spatsa_crossvalidation.h"
#include "spatsa_densities.h"
#include "spatsa_engine.h"
#include "spatsa_estimation.h"
#include "spatsa_linalg.h"
#include "spatsa_polish.h"
#include "spatsa_prediction.h"
#include "spatsa_random.h"
#include "spatsa_simulation.h"
#include "spatsa_stats.h"
#include "spatsa_uncertainty.h"

#endif /* SPATSA_H */
