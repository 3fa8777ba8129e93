// Offset vectors, matrices and row views: bounds, empty shapes, aliasing
// views and releases.  Under AddressSanitizer every out-of-block index or
// leaked block fails these tests.
#include <gtest/gtest.h>

#include <cstdint>

#include "spatsa_arrays.h"

namespace {

TEST(OffsetVector, EveryBoundIndexesItsOwnBlock) {
  struct Case { int lo, hi; };
  // The ranges start at 1, at 0, below 0 and far above 0, and {5, 5} holds a single element, for
  // which the address span checked below is 0 bytes.
  for (Case c : {Case{1, 10}, Case{0, 4}, Case{-2, 2}, Case{5, 5}, Case{100, 103}}) {
    double* d = dvector(c.lo, c.hi);
    int* iv = ivector(c.lo, c.hi);
    float* f = vector(c.lo, c.hi);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(iv, nullptr);
    ASSERT_NE(f, nullptr);
    for (int i = c.lo; i <= c.hi; ++i) {
      d[i] = i + 0.5;
      iv[i] = -i;
      f[i] = static_cast<float>(i) * 2.0f;
    }
    // Reading back starts only after all writes are done, so two indices that shared storage would
    // show up as an overwritten value.
    for (int i = c.lo; i <= c.hi; ++i) {
      EXPECT_EQ(d[i], i + 0.5);
      EXPECT_EQ(iv[i], -i);
      EXPECT_EQ(f[i], static_cast<float>(i) * 2.0f);
    }
    // Consecutive elements are adjacent: one block per vector.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&d[c.hi]) -
                  reinterpret_cast<std::uintptr_t>(&d[c.lo]),
              sizeof(double) * static_cast<std::size_t>(c.hi - c.lo));
    free_dvector(d, c.lo, c.hi);
    free_ivector(iv, c.lo, c.hi);
    free_vector(f, c.lo, c.hi);
  }
}

TEST(OffsetVector, EmptyVectorIsAHandleThatCanBeReleased) {
  // An upper bound one below the lower is a count of hi - lo + 1 = 0. The handle must still be
  // non-null, because null is the answer to a refused request.
  double* d = dvector(1, 0);
  int* iv = ivector(0, -1);
  float* f = vector(1, 0);
  EXPECT_NE(d, nullptr);
  EXPECT_NE(iv, nullptr);
  EXPECT_NE(f, nullptr);
  free_dvector(d, 1, 0);
  free_ivector(iv, 0, -1);
  free_vector(f, 1, 0);
}

TEST(OffsetVector, RefusedRequestsGiveNullAndNullReleasesAreHarmless) {
  // Reversed by more than one, and counts that do not fit a 32-bit int.
  EXPECT_EQ(dvector(5, 2), nullptr);
  // INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit an int. The count is
  // 2^32, which would wrap to 0 in 32 bits and pass for an empty vector.
  EXPECT_EQ(ivector(-2147483647 - 1, 2147483647), nullptr);
  // Columns 4..1 count -2 here and rows 3..1 count -1 in the next call: one bad dimension is
  // enough for a refusal.
  EXPECT_EQ(dmatrix(1, 3, 4, 1), nullptr);
  EXPECT_EQ(dmatrix(3, 1, 1, 3), nullptr);
  // Every release accepts a null handle.
  free_dvector(nullptr, 1, 10);
  free_ivector(nullptr, 1, 10);
  free_vector(nullptr, 1, 10);
  free_dmatrix(nullptr, 1, 3, 1, 3);
  free_imatrix(nullptr, 1, 3, 1, 3);
  free_matrix(nullptr, 1, 3, 1, 3);
  free_submatrix(nullptr, 1, 3, 1, 3);
  free_convert_matrix(nullptr, 1, 3, 1, 3);
}

TEST(OffsetVector, ReleaseIgnoresTheUpperBound) {
  double* d = dvector(1, 8);
  ASSERT_NE(d, nullptr);
  free_dvector(d, 1, 12345);
  int** m = imatrix(1, 3, 1, 3);
  ASSERT_NE(m, nullptr);
  // Just the upper column bound is wrong. The row bounds match the allocation, so this promises
  // nothing about releasing with a wrong row count.
  free_imatrix(m, 1, 3, 1, -7);
}

TEST(OffsetMatrix, RowsAreSeparateBlocksOverTheirBounds) {
  double** m = dmatrix(1, 3, 1, 4);
  ASSERT_NE(m, nullptr);
  // 10 * i + j gives every cell its own value, 11 to 34, so swapped or overlapping rows cannot go
  // unnoticed.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) m[i][j] = 10 * i + j;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(m[i][j], 10 * i + j);
  free_dmatrix(m, 1, 3, 1, 4);

  int** im = imatrix(0, 2, -1, 1);
  ASSERT_NE(im, nullptr);
  for (int i = 0; i <= 2; ++i)
    for (int j = -1; j <= 1; ++j) im[i][j] = i * j;
  EXPECT_EQ(im[2][-1], -2);
  free_imatrix(im, 0, 2, -1, 1);

  float** fm = matrix(1, 2, 1, 2);
  ASSERT_NE(fm, nullptr);
  fm[2][2] = 1.5f;
  EXPECT_EQ(fm[2][2], 1.5f);
  free_matrix(fm, 1, 2, 1, 2);
}

TEST(OffsetMatrix, EmptyShapes) {
  // No rows: the table alone.
  double** none = dmatrix(1, 0, 1, 5);
  ASSERT_NE(none, nullptr);
  free_dmatrix(none, 1, 0, 1, 5);
  // Rows of no columns: each row is an empty block, each released.
  double** thin = dmatrix(1, 4, 1, 0);
  ASSERT_NE(thin, nullptr);
  for (int i = 1; i <= 4; ++i) EXPECT_NE(thin[i], nullptr);
  free_dmatrix(thin, 1, 4, 1, 0);
}

TEST(RowView, SubmatrixAliasesItsSource) {
  float** a = matrix(1, 4, 1, 4);
  ASSERT_NE(a, nullptr);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) a[i][j] = static_cast<float>(10 * i + j);
  // The view covers rows 2..3 and columns 2..4 of a, renumbered from (1, 1): w[i][j] is a[i + 1][j
  // + 1], so w[2][3] is a[3][4].
  float** w = submatrix(a, 2, 3, 2, 4, 1, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(&w[1][1], &a[2][2]);
  EXPECT_EQ(&w[2][3], &a[3][4]);
  w[1][2] = -1.0f;
  EXPECT_EQ(a[2][3], -1.0f);
  // The release takes the view's own bounds, not those of the source, and must leave the elements
  // alone, since they belong to a.
  free_submatrix(w, 1, 2, 1, 3);
  // The source is whole and usable after the view is gone.
  EXPECT_EQ(a[4][4], 44.0f);
  a[3][4] = 7.0f;
  free_matrix(a, 1, 4, 1, 4);
}

TEST(RowView, SubmatrixWithOtherIndexOrigins) {
  float** a = matrix(1, 3, 1, 3);
  ASSERT_NE(a, nullptr);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a[i][j] = static_cast<float>(10 * i + j);
  // Here w[i][j] is a[i + 1][j - 3]: w[0][5] is a[1][2] = 12 and w[1][6] is a[2][3] = 23.
  float** w = submatrix(a, 1, 2, 2, 3, 0, 5);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0][5], 12.0f);
  EXPECT_EQ(w[1][6], 23.0f);
  free_submatrix(w, 0, 1, 5, 6);
  free_matrix(a, 1, 3, 1, 3);
}

TEST(RowView, ConvertMatrixReadsRowMajor) {
  float x[6] = {0, 1, 2, 3, 4, 5};
  // The row length, 3, follows from the column bounds, so c[i][j] is x[(i - 1) * 3 + j - 1] and
  // c[2][1] is x[3].
  float** c = convert_matrix(x, 1, 2, 1, 3);
  ASSERT_NE(c, nullptr);
  for (int j = 1; j <= 3; ++j) {
    EXPECT_EQ(c[1][j], x[j - 1]);
    EXPECT_EQ(c[2][j], x[j + 2]);
  }
  EXPECT_EQ(&c[2][1], &x[3]);
  free_convert_matrix(c, 1, 2, 1, 3);
  // x is a local array that the view merely points into, so its values must survive the release.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(x[k], static_cast<float>(k));
}

TEST(ErrorHook, DoesNothing) {
  // The check is that both calls return: a hook that ended the process or read the null message
  // would never reach SUCCEED.
  nrerror("ignored");
  nrerror(nullptr);
  SUCCEED();
}

}  // namespace
