// ordered_kernels_base.cpp -- the portable kernel set: two lanes, which is
// SSE2 on x86-64 and NEON on 64-bit ARM; elsewhere the compiler splits the
// vectors into scalars.  Same results as every other set.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#define SPATSA_KERNEL_NAMESPACE kernels_base
#include "linalg/ordered_kernels_impl.h"

namespace spatsa {

std::size_t gemm_pack_doubles(int n) { return kernels_base::pack_doubles_for(n); }
std::size_t back_strip_doubles(int n) { return kernels_base::back_strip_doubles_for(n); }

const OrderedKernels& baseline_kernels() {
  static const OrderedKernels set = {
      "baseline",
      kernels_base::gemm_sub<2>,
      kernels_base::unit_lower_solve_small<2>,
      kernels_base::factor_narrow<2>,
      kernels_base::distances<2>,
      kernels_base::covariances<2>,
      kernels_base::back_substitute<2>,
  };
  return set;
}

}  // namespace spatsa
