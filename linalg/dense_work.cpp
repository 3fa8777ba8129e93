// dense_work.cpp -- the working blocks of the factorisation and the inverse:
// one heap request each, carved into aligned parts.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "linalg/dense_work.h"

#include <cstdint>
#include <cstdlib>

#include "arrays/offset_storage.h"


namespace spatsa {

// Rounds n up to a multiple of 8 doubles, so in a 64-byte aligned block every row starts on a
// cache line. Strides that are multiples of 128 get 8 more, because rows a large power of two
// apart compete for the same cache sets: 100 gives 104, but 121 to 128 give 136.
int block_stride(int n) {
  int ld = (n + 7) / 8 * 8;
  if (ld >= 128 && ld % 128 == 0) ld += 8;
  return ld;
}

namespace {

constexpr std::size_t kAlignment = 64;

// Doubles needed for `count` ints, rounded up to whole cache lines.
std::size_t doubles_for_ints(std::size_t count) {
  // With 4-byte ints, 10 of them take 40 bytes, so 5 doubles, which the next line rounds to 8.
  const std::size_t doubles = (count * sizeof(int) + sizeof(double) - 1) / sizeof(double);
  return (doubles + 7) / 8 * 8;
}

std::size_t rounded_to_lines(std::size_t doubles) { return (doubles + 7) / 8 * 8; }

}  // namespace

// The extra 64 bytes leave room to move data_ up to an aligned address; block_ keeps the address
// malloc returned, the one free needs. If the size would overflow or malloc fails, data_ stays
// null.
AlignedDoubles::AlignedDoubles(std::size_t count) : block_(nullptr), data_(nullptr) {
  const std::size_t bytes = count * sizeof(double) + kAlignment;
  if (count > (SIZE_MAX - kAlignment) / sizeof(double)) return;
  block_ = std::malloc(bytes);
  if (block_ == nullptr) return;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block_);
  data_ = reinterpret_cast<double*>((address + kAlignment - 1) / kAlignment * kAlignment);
}

AlignedDoubles::~AlignedDoubles() { std::free(block_); }

namespace {

// The terms must match, in size and rounding, the steps by which the FactorWork constructor
// advances through the block.
std::size_t factor_doubles(int n, int ld) {
  return rounded_to_lines(static_cast<std::size_t>(n) * ld) + rounded_to_lines(n) + doubles_for_ints(n) +
         rounded_to_lines(gemm_pack_doubles(n)) +
         static_cast<std::size_t>(FactorWork::kNarrowColumns) * rounded_to_lines(n);
}

std::size_t inverse_doubles(int n, int ld) {
  return rounded_to_lines(static_cast<std::size_t>(n) * ld) + 2 * doubles_for_ints(n) +
         rounded_to_lines(back_strip_doubles(n));
}

}  // namespace

// The storage_ size uses ld_, so ld_ must be declared before storage_ in the class.
FactorWork::FactorWork(int n)
    : n_(n),
      ld_(block_stride(n)),
      panel_stride_(static_cast<int>(rounded_to_lines(n))),
      storage_(factor_doubles(n, ld_)),
      lu_(nullptr),
      row_scale_(nullptr),
      pivots_(nullptr),
      pack_(nullptr),
      panel_(nullptr) {
  double* p = storage_.data();
  if (p == nullptr) return;
  lu_ = p;
  p += rounded_to_lines(static_cast<std::size_t>(n) * ld_);
  row_scale_ = p;
  p += rounded_to_lines(n);
  pivots_ = reinterpret_cast<int*>(p);
  p += doubles_for_ints(n);
  pack_ = p;
  p += rounded_to_lines(gemm_pack_doubles(n));
  panel_ = p;
}

InverseWork::InverseWork(int n)
    : storage_(inverse_doubles(n, block_stride(n))),
      block_(nullptr),
      order_(nullptr),
      position_(nullptr),
      strip_(nullptr) {
  double* p = storage_.data();
  if (p == nullptr) return;
  block_ = p;
  p += rounded_to_lines(static_cast<std::size_t>(n) * block_stride(n));
  order_ = reinterpret_cast<int*>(p);
  p += doubles_for_ints(n);
  position_ = reinterpret_cast<int*>(p);
  p += doubles_for_ints(n);
  strip_ = p;
}

InverseWorkspace::InverseWorkspace(int n)
    : pivot_rows_(new_offset_vector<int>(1, n)), inverse_(n), factor_(n) {}

// The lower bound 1 must match the one given at allocation.
InverseWorkspace::~InverseWorkspace() { delete_offset_vector(pivot_rows_, 1); }

namespace {
// Blocks of at most this many rows are solved by the small-solve kernel.
constexpr int kShortSolve = 16;
}  // namespace

// Forward substitution by halves, overwriting b; l and b share the stride ld. A single row needs
// no work, since the diagonal is an implied 1.
void solve_unit_lower_block(const OrderedKernels& kernels, int m, int ncols,
                            const double* l, double* b, int ld, double* pack) {
  if (m <= 1 || ncols <= 0) return;
  if (m <= kShortSolve) {
    kernels.unit_lower_solve_small(m, ncols, l, ld, b, ld);
    return;
  }
  // The split is a multiple of 4: m = 40 gives 20 and 20, then each 20 gives 8 and 12.
  const int top = m / 2 / 4 * 4;
  const std::ptrdiff_t down = static_cast<std::ptrdiff_t>(top) * ld;
  solve_unit_lower_block(kernels, top, ncols, l, b, ld, pack);
  // The lower rows must lose the solved top rows' multiples before their own triangle is solved,
  // which keeps the subtractions in ascending order.
  kernels.gemm_sub(m - top, ncols, top, l + down, ld, b, ld, false, b + down, ld, pack);
  solve_unit_lower_block(kernels, m - top, ncols, l + down + top, b + down, ld, pack);
}

}  // namespace spatsa
