// The linear-algebra routines when the real allocator refuses their
// scratch: in a child process whose address space is capped and whose heap
// has been drained, each routine must return its sentinel, leave its
// outputs as they came in, give back every block it did get (the heap's
// in-use total is the same before and after), and not crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "spatsa_linalg.h"
#include "support/address_space.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;
using spatsa_test::IVector;

constexpr int kOrder = 300;
constexpr double kGuard = -4242.5;

// Reports a failed check on stderr (shown by EXPECT_EXIT) and fails.
bool check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "failed: %s\n", what);
  return ok;
}

DMatrix dominant(int n) {
  DMatrix a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a[i][j] = i == j ? 2.0 * n : 1.0 / (i + j);
  return a;
}

bool all_equal(const DMatrix& m, const DMatrix& original) {
  return spatsa_test::same_entries(m, original);
}
bool all_guard(const DMatrix& m) { return spatsa_test::all_equal_to(m, kGuard); }

struct Operands {
  DMatrix original = dominant(kOrder);
  DMatrix a = original;
  DMatrix out = DMatrix(kOrder, kOrder);
  IVector pivots = IVector(kOrder);
  std::vector<double> diag = std::vector<double>(kOrder + 1, kGuard);
  Operands() {
    for (int i = 1; i <= kOrder; ++i)
      for (int j = 1; j <= kOrder; ++j) out[i][j] = kGuard;
  }
};

struct DryHeapCase {
  const char* name;
  // Runs the routine on o with the heap dry and checks what it left.
  std::function<bool(Operands& o)> call_and_check;
};

const DryHeapCase kDryHeapCases[] = {
    {"matrix_inverse",
     [](Operands& o) {
       const double r = matrix_inverse(o.a, o.out, kOrder);
       return check(std::isnan(r), "NaN result") && check(all_equal(o.a, o.original), "a as it came") &&
              check(all_guard(o.out), "inv unwritten");
     }},
    {"matrix_inverse_diag",
     [](Operands& o) {
       const int r = matrix_inverse_diag(o.a, o.out, o.diag.data(), kOrder);
       bool diag_unwritten = true;
       for (int i = 1; i <= kOrder; ++i) diag_unwritten = diag_unwritten && o.diag[i] == kGuard;
       return check(r == 1, "result 1") && check(all_equal(o.a, o.original), "a as it came") &&
              check(all_guard(o.out), "inv unwritten") && check(diag_unwritten, "diag unwritten");
     }},
    {"matrix_logdet",
     [](Operands& o) {
       const double r = matrix_logdet(o.a, kOrder);
       return check(std::isnan(r), "NaN result") && check(all_equal(o.a, o.original), "a as it came");
     }},
    {"ludcmp",
     [](Operands& o) {
       double parity = kGuard;
       ludcmp(o.a, kOrder, o.pivots, &parity);
       bool identity = true;
       for (int j = 1; j <= kOrder; ++j) identity = identity && o.pivots[j] == j;
       return check(std::isnan(parity), "NaN parity") && check(identity, "identity exchanges") &&
              check(all_equal(o.a, o.original), "a as it came");
     }},
    {"choldc",
     [](Operands& o) {
       const int r = choldc(o.a, kOrder, o.out);
       return check(r == 1, "result 1") && check(all_equal(o.a, o.original), "a as it came") &&
              check(all_guard(o.out), "lower unwritten");
     }},
};

// Every request refused: the first scratch array already cannot be had.
[[noreturn]] void dry_heap_child(const DryHeapCase& c) {
  Operands o;
  spatsa_test::exit_after_capped(0, [&] {
    spatsa_test::fill_heap_caches();
    spatsa_test::drain_heap();
    const std::size_t before = spatsa_test::heap_in_use();
    const bool ok = c.call_and_check(o);
    return ok && check(spatsa_test::heap_in_use() == before, "every block given back");
  });
}

TEST(AddressSpaceLimit, DryHeapGivesEachSentinelAndTouchesNothing) {
  if (const char* why = spatsa_test::address_space_caps_unavailable()) GTEST_SKIP() << why;
  for (const DryHeapCase& c : kDryHeapCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(dry_heap_child(c), ::testing::ExitedWithCode(0), "");
  }
}

// matrix_inverse gets its own two arrays (the heap keeps exactly one block
// for each) and is refused the factorisation's row scales: the two it got
// must be given back on the way out.
[[noreturn]] void inverse_refused_late_child() {
  Operands o;
  void* pivot_sized = spatsa_test::set_aside(sizeof(int) * kOrder);
  spatsa_test::set_aside(64);  // keeps the two from merging when handed back
  void* column_sized = spatsa_test::set_aside(sizeof(double) * kOrder);
  spatsa_test::exit_after_capped(0, [&] {
    spatsa_test::fill_heap_caches();
    spatsa_test::drain_heap();
    spatsa_test::hand_back(pivot_sized);
    spatsa_test::hand_back(column_sized);
    const std::size_t before = spatsa_test::heap_in_use();
    const double r = matrix_inverse(o.a, o.out, kOrder);
    return check(std::isnan(r), "NaN result") && check(all_equal(o.a, o.original), "a as it came") &&
           check(all_guard(o.out), "inv unwritten") &&
           check(spatsa_test::heap_in_use() == before, "both granted arrays given back");
  });
}

TEST(AddressSpaceLimit, InverseGivesBackWhatItGotWhenTheFactorisationIsRefused) {
  if (const char* why = spatsa_test::address_space_caps_unavailable()) GTEST_SKIP() << why;
  EXPECT_EXIT(inverse_refused_late_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
