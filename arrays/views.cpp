// views.cpp -- row views over float storage that the view does not own,
// and the error hook.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "spatsa_arrays.h"

#include "offset_storage.h"

using spatsa::delete_offset_vector;
using spatsa::new_offset_vector;
using spatsa::shift_handle;

extern "C" {

float** submatrix(float** a, int rlo, int rhi, int clo, int /*chi*/,
                  int new_rlo, int new_clo) noexcept {
  long long nrow = static_cast<long long>(rhi) - rlo + 1;
  if (nrow < 0 || static_cast<long long>(new_rlo) + nrow - 1 > INT_MAX)
    return nullptr;
  float** view = new_offset_vector<float*>(
      new_rlo, static_cast<int>(new_rlo + nrow - 1));
  if (view == nullptr) return nullptr;
  // view[new_rlo + k][new_clo + j] is a[rlo + k][clo + j].
  for (long long k = 0; k < nrow; ++k)
    view[new_rlo + k] =
        shift_handle(a[rlo + k], static_cast<long long>(clo) - new_clo);
  return view;
}

float** convert_matrix(float* a, int rlo, int rhi, int clo, int chi) noexcept {
  long long nrow = static_cast<long long>(rhi) - rlo + 1;
  long long ncol = static_cast<long long>(chi) - clo + 1;
  if (nrow < 0 || ncol < 0) return nullptr;
  float** view = new_offset_vector<float*>(rlo, rhi);
  if (view == nullptr) return nullptr;
  // Row-major from a[0]: view[rlo + i][clo + j] is a[i * ncol + j].
  for (long long i = 0; i < nrow; ++i)
    view[rlo + i] = shift_handle(a, i * ncol - clo);
  return view;
}

void free_submatrix(float** b, int rlo, int /*rhi*/, int /*clo*/,
                    int /*chi*/) noexcept {
  delete_offset_vector(b, rlo);
}

void free_convert_matrix(float** b, int rlo, int /*rhi*/, int /*clo*/,
                         int /*chi*/) noexcept {
  delete_offset_vector(b, rlo);
}

void nrerror(const char* /*error_text*/) noexcept {}

}  // extern "C"
