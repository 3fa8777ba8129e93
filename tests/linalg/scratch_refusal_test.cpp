// Heap refusal of the scratch arrays: every request that a routine makes is
// refused in turn, and the routine must return its sentinel (NaN for the
// routines returning a double, 1 for choldc and matrix_inverse_diag), leave
// every output exactly as it came in, release whatever it did get (the
// sanitizer build reports leaks) and not crash.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "spatsa_linalg.h"
#include "support/failing_heap.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;
using spatsa_test::DVector;
using spatsa_test::HeapRefusal;
using spatsa_test::IVector;

constexpr double kGuard = -7777.25;

// The inputs of one call, rebuilt fresh for every refusal.
struct Operands {
  DMatrix a{{4, 2, 1}, {2, 5, 3}, {1, 3, 6}};
  DMatrix second{{kGuard, kGuard, kGuard}, {kGuard, kGuard, kGuard}, {kGuard, kGuard, kGuard}};
  DVector vec{kGuard, kGuard, kGuard};
  IVector pivots{-5, -5, -5};
  double parity = kGuard;
  double result = 0.0;  // the routine's result, as a double
};

struct RefusalCase {
  const char* name;
  long long expected_requests;  // in a call that gets everything
  std::function<void(Operands&)> call;
  // Checks the sentinel and the untouched outputs after a refusal.
  std::function<void(Operands&)> after_refusal;
};

bool untouched(const DMatrix& m, const DMatrix& original) {
  return spatsa_test::same_entries(m, original);
}
bool all_guard(const DMatrix& m) { return spatsa_test::all_equal_to(m, kGuard); }
bool all_guard(DVector& v) { return spatsa_test::all_equal_to(v, kGuard); }

TEST(ScratchRefusal, EveryRequestRefusedInTurnLeavesOutputsUnwritten) {
  const DMatrix original = Operands().a;
  RefusalCase cases[] = {
      {"matrix_inverse", 3,  // pivot record, the inverse's block, the factorisation's
       [](Operands& o) { o.result = matrix_inverse(o.a, o.second, 3); },
       [&](Operands& o) {
         EXPECT_TRUE(std::isnan(o.result));
         EXPECT_TRUE(untouched(o.a, original));
         EXPECT_TRUE(all_guard(o.second));
       }},
      {"matrix_inverse_diag", 3,
       [](Operands& o) { o.result = matrix_inverse_diag(o.a, o.second, o.vec, 3); },
       [&](Operands& o) {
         EXPECT_EQ(o.result, 1.0);
         EXPECT_TRUE(untouched(o.a, original));
         EXPECT_TRUE(all_guard(o.second));
         EXPECT_TRUE(all_guard(o.vec));
       }},
      {"matrix_logdet", 2,  // pivot record, the factorisation's block
       [](Operands& o) { o.result = matrix_logdet(o.a, 3); },
       [&](Operands& o) {
         EXPECT_TRUE(std::isnan(o.result));
         EXPECT_TRUE(untouched(o.a, original));
       }},
      {"choldc", 1,  // the factor's diagonal
       [](Operands& o) { o.result = choldc(o.a, 3, o.second); },
       [&](Operands& o) {
         EXPECT_EQ(o.result, 1.0);
         EXPECT_TRUE(untouched(o.a, original));
         EXPECT_TRUE(all_guard(o.second));
       }},
      {"ludcmp", 1,  // the factorisation's block
       [](Operands& o) { ludcmp(o.a, 3, o.pivots, &o.parity); },
       [&](Operands& o) {
         // a as it came in, the identity exchange record, a NaN parity.
         EXPECT_TRUE(untouched(o.a, original));
         EXPECT_TRUE(std::isnan(o.parity));
         for (int j = 1; j <= 3; ++j) EXPECT_EQ(o.pivots[j], j);
       }},
  };
  for (RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Operands o;
      long long requests;
      {
        HeapRefusal count_only(0);
        c.call(o);
        requests = count_only.requests();
      }
      EXPECT_EQ(requests, c.expected_requests);
      EXPECT_FALSE(std::isnan(o.result));
    }
    for (long long k = 1; k <= c.expected_requests; ++k) {
      SCOPED_TRACE(k);
      Operands o;
      bool refused;
      {
        HeapRefusal refusal(k);
        c.call(o);
        refused = refusal.refused();
      }
      ASSERT_TRUE(refused);
      c.after_refusal(o);
    }
  }
}

TEST(ScratchRefusal, LudcmpWithoutScratchStillLetsLubksbRunInRange) {
  DMatrix a{{0, 1}, {1, 0}};
  IVector pivots{77, -77};  // out of range unless rewritten
  double parity = 0.0;
  {
    HeapRefusal refusal(1);
    ludcmp(a, 2, pivots, &parity);
  }
  EXPECT_EQ(pivots[1], 1);
  EXPECT_EQ(pivots[2], 2);
  DVector b{1, 2};
  lubksb(a, 2, pivots, b);  // garbage numbers, but no wild index
  EXPECT_TRUE(std::isnan(parity));
}

TEST(ScratchRefusal, SubstitutionAndKernelsTakeNoHeap) {
  DMatrix a{{2, 1}, {1, 3}};
  DMatrix b{{1, 0}, {0, 1}};
  DMatrix c(2, 2);
  DVector x{1, 2};
  DVector y(2);
  IVector pivots{1, 2};
  long long requests;
  {
    HeapRefusal count_only(0);
    lubksb(a, 2, pivots, x);
    matrix_trace(a, 2);
    matrix_sum(a, b, c, 2, 2);
    matrix_multiply(a, b, c, 2, 2, 2);
    matrix_vector_prod(a, x, y, 2, 2);
    vector_matrix_vector(x, a, y, 2, 2);
    copy_vector(x, y, 2);
    copy_matrix(a, c, 2, 2);
    requests = count_only.requests();
  }
  EXPECT_EQ(requests, 0);
}

TEST(ScratchRefusal, OrderZeroRequestsNothing) {
  DMatrix a{{1}};
  DMatrix inv{{1}};
  DVector diag{1};
  IVector pivots{1};
  double parity = 0.0;
  double inverse_result, logdet_result;
  int diag_result, cholesky_result;
  bool refused;
  {
    HeapRefusal refuse_first(1);
    inverse_result = matrix_inverse(a, inv, 0);
    diag_result = matrix_inverse_diag(a, inv, diag, 0);
    logdet_result = matrix_logdet(a, 0);
    cholesky_result = choldc(a, 0, inv);
    ludcmp(a, 0, pivots, &parity);
    refused = refuse_first.refused();
  }
  EXPECT_FALSE(refused);
  EXPECT_EQ(inverse_result, 0.0);
  EXPECT_EQ(diag_result, 0);
  EXPECT_EQ(logdet_result, 0.0);
  EXPECT_EQ(cholesky_result, 0);
  EXPECT_EQ(parity, 1.0);
}

}  // namespace
