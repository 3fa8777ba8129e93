// lu.h -- internal: the LU factorisation with its scratch outcome.
#ifndef SPATSA_LINALG_LU_H
#define SPATSA_LINALG_LU_H

#include "linalg/ordered_kernels.h"

namespace spatsa {

// The zero-pivot replacement: the double nearest to 10^-20.
constexpr double kTinyPivot = 1e-20;

// The factorisation behind ludcmp.  Sets *parity = 1.0 first, for every n.
// Returns false, with a and pivot_rows untouched, when the heap refuses the
// working block (n > 0 only); true otherwise, with a, pivot_rows and
// *parity holding the factors as ludcmp documents them.
bool lu_factor(double** a, int n, int* pivot_rows, double* parity);

// The same with a chosen kernel set (every set gives the same bits).
bool lu_factor_with(const OrderedKernels& kernels, double** a, int n, int* pivot_rows,
                    double* parity);

}  // namespace spatsa

#endif  // SPATSA_LINALG_LU_H
