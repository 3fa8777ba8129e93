/* A plain C11 host: includes every public header, links against
 * libspatsa.so and calls a few routines through the shared library. */
#include "spatsa.h"

#include <stdio.h>

int main(void) {
  int failures = 0;
  double *v = dvector(1, 4);
  double **m = dmatrix(1, 2, 1, 3);
  float x[6] = {0, 1, 2, 3, 4, 5};
  float **c = convert_matrix(x, 1, 2, 1, 3);
  int i;

  if (v == NULL || m == NULL || c == NULL) {
    fprintf(stderr, "allocation failed\n");
    return 1;
  }
  for (i = 1; i <= 4; ++i) v[i] = i * 1.5;
  m[2][3] = v[4];
  if (m[2][3] != 6.0) ++failures;
  if (c[2][1] != 3.0f) ++failures;
  nrerror("unused");

  {
    /* Three observed sites (x, z, y); one new site far beyond the range
     * predicts the intercept with variance sigma2 + tau2. */
    const double table[9] = {0, 1, 2, 0, 0, 1, 0.5, 1.5, -1.0};
    const double beta[1] = {0.25};
    const double site[2] = {1e6, 1e6};
    double mean = 0, variance = 0, signal = 0;
    if (spatsa_predict(table, 3, 3, beta, 1.0, 2.0, 0.5, site, 1, 2, 1, &mean,
                       &variance, &signal) != SPATSA_PREDICT_OK ||
        mean != 0.25 || variance != 2.5 || signal != 2.0)
      ++failures;
  }

  free_convert_matrix(c, 1, 2, 1, 3);
  free_dmatrix(m, 1, 2, 1, 3);
  free_dvector(v, 1, 4);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures != 0;
}
