// inverse.h -- internal: the inverse and log-determinant routines with a
// chosen kernel set (every set gives the same bits; the exported routines
// use selected_kernels()).
#ifndef SPATSA_LINALG_INVERSE_H
#define SPATSA_LINALG_INVERSE_H

#include "linalg/ordered_kernels.h"

namespace spatsa {

double matrix_inverse_with(const OrderedKernels& kernels, double** a, double** inv, int n);
int matrix_inverse_diag_with(const OrderedKernels& kernels, double** a, double** inv, double* diag, int n);
double matrix_logdet_with(const OrderedKernels& kernels, double** a, int n);

}  // namespace spatsa

#endif  // SPATSA_LINALG_INVERSE_H
