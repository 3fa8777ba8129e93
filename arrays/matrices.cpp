// matrices.cpp -- offset matrices of float, int and double: a row table and
// one heap block per row.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_arrays.h"

#include "offset_storage.h"

using spatsa::delete_offset_matrix;
using spatsa::new_offset_matrix;

extern "C" {

float** matrix(int rlo, int rhi, int clo, int chi) noexcept {
  return new_offset_matrix<float>(rlo, rhi, clo, chi);
}
int** imatrix(int rlo, int rhi, int clo, int chi) noexcept {
  return new_offset_matrix<int>(rlo, rhi, clo, chi);
}
double** dmatrix(int rlo, int rhi, int clo, int chi) noexcept {
  return new_offset_matrix<double>(rlo, rhi, clo, chi);
}

void free_matrix(float** m, int rlo, int rhi, int clo, int /*chi*/) noexcept {
  delete_offset_matrix(m, rlo, rhi, clo);
}
void free_imatrix(int** m, int rlo, int rhi, int clo, int /*chi*/) noexcept {
  delete_offset_matrix(m, rlo, rhi, clo);
}
void free_dmatrix(double** m, int rlo, int rhi, int clo, int /*chi*/) noexcept {
  delete_offset_matrix(m, rlo, rhi, clo);
}

}  // extern "C"
