// vectors.cpp -- offset vectors of float, int and double.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_arrays.h"

#include "offset_storage.h"

using spatsa::delete_offset_vector;
using spatsa::new_offset_vector;

extern "C" {

float* vector(int lo, int hi) noexcept { return new_offset_vector<float>(lo, hi); }
int* ivector(int lo, int hi) noexcept { return new_offset_vector<int>(lo, hi); }
double* dvector(int lo, int hi) noexcept { return new_offset_vector<double>(lo, hi); }

void free_vector(float* v, int lo, int /*hi*/) noexcept { delete_offset_vector(v, lo); }
void free_ivector(int* v, int lo, int /*hi*/) noexcept { delete_offset_vector(v, lo); }
void free_dvector(double* v, int lo, int /*hi*/) noexcept { delete_offset_vector(v, lo); }

}  // extern "C"
