// fuzz_arrays.cpp -- the offset-array allocators and views at bounds from
// anywhere in the int range (INT_MIN, INT_MAX and reversed bounds
// included), with element counts kept small enough to fill.
//
// A request that the header refuses (count not fitting an int, bounds
// reversed by more than one) must give NULL; every other one a handle whose
// elements lo..hi can all be written and read back, and which its free_
// routine releases (a leak or a wild free is a sanitizer report).  Views
// must alias exactly the elements they describe.
#include <climits>
#include <cstdint>

#include "spatsa_arrays.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;

namespace {

constexpr long long kMaxFilled = 1 << 12;

// A lower bound anywhere in the int range and an upper bound within a few
// thousand of it (or, now and then, anywhere at all).
void bounds(FuzzInput& in, int& lo, int& hi) {
  lo = in.any_int();
  if (in.byte() % 8 == 0) {
    hi = in.any_int();
    return;
  }
  long long h = static_cast<long long>(lo) + in.integer(-3, 300);
  if (h > INT_MAX) h = INT_MAX;
  if (h < INT_MIN) h = INT_MIN;
  hi = static_cast<int>(h);
}

long long count_of(int lo, int hi) { return static_cast<long long>(hi) - lo + 1; }

void vectors(FuzzInput& in) {
  int lo, hi;
  bounds(in, lo, hi);
  const long long count = count_of(lo, hi);
  if (count > INT_MAX) {
    FUZZ_CHECK(dvector(lo, hi) == nullptr, "a count beyond an int is refused");
    return;
  }
  if (count > kMaxFilled) return;  // a real request of gigabytes
  double* d = dvector(lo, hi);
  int* iv = ivector(lo, hi);
  float* f = vector(lo, hi);
  if (count < 0) {
    FUZZ_CHECK(d == nullptr && iv == nullptr && f == nullptr,
               "reversed bounds are refused");
    return;
  }
  FUZZ_CHECK(d != nullptr && iv != nullptr && f != nullptr, "small request granted");
  for (long long k = lo; k <= hi; ++k) {
    d[k] = static_cast<double>(k);
    iv[k] = static_cast<int>(k);
    f[k] = 1.5f;
  }
  for (long long k = lo; k <= hi; ++k)
    FUZZ_CHECK(d[k] == static_cast<double>(k) && iv[k] == k && f[k] == 1.5f,
               "elements read back");
  free_dvector(d, lo, hi);
  free_ivector(iv, lo, hi);
  free_vector(f, lo, hi);
}

void matrices(FuzzInput& in) {
  int rlo, rhi, clo, chi;
  bounds(in, rlo, rhi);
  bounds(in, clo, chi);
  const long long rows = count_of(rlo, rhi), cols = count_of(clo, chi);
  if (rows > 64 || cols > 64) return;
  double** d = dmatrix(rlo, rhi, clo, chi);
  int** im = imatrix(rlo, rhi, clo, chi);
  float** f = matrix(rlo, rhi, clo, chi);
  if (rows < 0 || cols < 0) {
    FUZZ_CHECK(d == nullptr && im == nullptr && f == nullptr,
               "reversed bounds are refused");
    return;
  }
  FUZZ_CHECK(d != nullptr && im != nullptr && f != nullptr, "small request granted");
  for (long long i = rlo; i <= rhi; ++i)
    for (long long j = clo; j <= chi; ++j) {
      d[i][j] = static_cast<double>(i * 1000 + j);
      im[i][j] = static_cast<int>(j);
      f[i][j] = 2.5f;
    }
  for (long long i = rlo; i <= rhi; ++i)
    for (long long j = clo; j <= chi; ++j)
      FUZZ_CHECK(d[i][j] == static_cast<double>(i * 1000 + j) && im[i][j] == j &&
                     f[i][j] == 2.5f,
                 "elements read back");

  // A row view of the float matrix, re-based anywhere.
  if (rows > 0 && cols > 0) {
    const int first_row = static_cast<int>(rlo + in.integer(0, static_cast<int>(rows - 1)));
    const int last_row = static_cast<int>(first_row + in.integer(0, static_cast<int>(rhi - first_row)));
    const int first_col = static_cast<int>(clo + in.integer(0, static_cast<int>(cols - 1)));
    int new_rlo, new_clo, ignored;
    bounds(in, new_rlo, ignored);
    bounds(in, new_clo, ignored);
    const long long view_rows = static_cast<long long>(last_row) - first_row + 1;
    const long long view_cols = static_cast<long long>(chi) - first_col + 1;
    float** view = submatrix(f, first_row, last_row, first_col, chi, new_rlo, new_clo);
    if (static_cast<long long>(new_rlo) + view_rows - 1 <= INT_MAX &&
        static_cast<long long>(new_clo) + view_cols - 1 <= INT_MAX) {
      FUZZ_CHECK(view != nullptr, "a view that fits is made");
      for (long long k = 0; k < view_rows; ++k)
        for (long long j = 0; j < view_cols; ++j) {
          view[new_rlo + k][new_clo + j] = static_cast<float>(k + j);
          FUZZ_CHECK(f[first_row + k][first_col + j] == static_cast<float>(k + j),
                     "the view aliases the matrix");
        }
    }
    free_submatrix(view, new_rlo, 0, 0, 0);
  }
  free_dmatrix(d, rlo, rhi, clo, chi);
  free_imatrix(im, rlo, rhi, clo, chi);
  free_matrix(f, rlo, rhi, clo, chi);
}

void converted(FuzzInput& in) {
  int rlo, rhi, clo, chi;
  bounds(in, rlo, rhi);
  bounds(in, clo, chi);
  const long long rows = count_of(rlo, rhi), cols = count_of(clo, chi);
  if (rows > 64 || cols > 64) return;
  if (rows < 0 || cols < 0) {
    float dummy = 0.0f;
    FUZZ_CHECK(convert_matrix(&dummy, rlo, rhi, clo, chi) == nullptr,
               "reversed bounds are refused");
    return;
  }
  float block[64 * 64 + 1];
  float** view = convert_matrix(block, rlo, rhi, clo, chi);
  FUZZ_CHECK(view != nullptr, "small request granted");
  for (long long i = 0; i < rows; ++i)
    for (long long j = 0; j < cols; ++j) view[rlo + i][clo + j] = static_cast<float>(i * cols + j);
  for (long long k = 0; k < rows * cols; ++k)
    FUZZ_CHECK(block[k] == static_cast<float>(k), "row-major over the block");
  free_convert_matrix(view, rlo, rhi, clo, chi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  switch (in.byte() % 3) {
    case 0: vectors(in); break;
    case 1: matrices(in); break;
    default: converted(in); break;
  }
  return 0;
}
