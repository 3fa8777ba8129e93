// ordered_kernels_avx2.cpp -- the AVX2 kernel set: four lanes.  Compiled
// for AVX2 alone, without the fused multiply-add instructions, so every
// product is rounded before it is subtracted, as in the other sets.  Used
// only where the processor reports AVX2 (selected_kernels() below).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "linalg/ordered_kernels.h"

// The standard headers come first, outside the target region, so that no
// library function is compiled for AVX2 here and shared with other code.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SPATSA_HAVE_AVX2_KERNELS 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define SPATSA_KERNEL_NAMESPACE kernels_avx2
// The correctly rounded square root of four lanes (vsqrtpd).
#define SPATSA_KERNEL_SQRT4(v) _mm256_sqrt_pd(v)
#include "linalg/ordered_kernels_impl.h"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace spatsa {

const OrderedKernels* avx2_kernels() {
#ifdef SPATSA_HAVE_AVX2_KERNELS
  static const OrderedKernels set = {
      "avx2",
      kernels_avx2::gemm_sub<4>,
      kernels_avx2::unit_lower_solve_small<4>,
      kernels_avx2::factor_narrow<4>,
      kernels_avx2::distances<4>,
      kernels_avx2::covariances<4>,
      kernels_avx2::back_substitute<4>,
  };
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &set;
#endif
  return nullptr;
}

const OrderedKernels& selected_kernels() {
  static const OrderedKernels* const chosen = avx2_kernels();
  return chosen != nullptr ? *chosen : baseline_kernels();
}

}  // namespace spatsa
