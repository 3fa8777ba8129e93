// ordered_kernels_impl.h -- internal: the kernels of ordered_kernels.h,
// written once for a vector of `Lanes` doubles and compiled once per
// instruction set (ordered_kernels_base.cpp, ordered_kernels_avx2.cpp).
//
// The matrix product is blocked as in Goto and van de Geijn's layered
// scheme (panels of b packed for the level-1 cache, blocks of rows of a
// for the level-2 cache, a 6 x (2 Lanes) register tile of c; a is read in
// place, its rows being contiguous), with one difference
// that carries the exactness: the register tile starts from c itself, and
// every term q is subtracted from it in ascending q (within a block of q,
// and blocks in ascending order), never summed on its own first.
//
// Include only from those two files, after any target pragma and with
// SPATSA_KERNEL_NAMESPACE naming a namespace of that file's own, so that no
// function compiled for one instruction set can stand in for another's.
#ifndef SPATSA_LINALG_ORDERED_KERNELS_IMPL_H
#define SPATSA_LINALG_ORDERED_KERNELS_IMPL_H

#include <algorithm>
#include <cmath>
#include <cstring>

#include "linalg/ordered_kernels.h"

#ifndef SPATSA_KERNEL_NAMESPACE
#error "define SPATSA_KERNEL_NAMESPACE before including ordered_kernels_impl.h"
#endif

namespace spatsa {
namespace SPATSA_KERNEL_NAMESPACE {

template <int Lanes>
struct VectorOf;
template <>
struct VectorOf<2> {
  typedef double type __attribute__((vector_size(16)));
};
template <>
struct VectorOf<4> {
  typedef double type __attribute__((vector_size(32)));
};

// The zero-pivot replacement: the double nearest to 10^-20.
constexpr double kTinyPivotValue = 1e-20;

// Block sizes of the product: rows of the register tile, depth of a packed
// block of q, rows of a packed block of a, columns of a packed block of b.
constexpr int kTileRows = 6;
constexpr int kDepth = 256;
constexpr int kBlockRows = 96;
constexpr int kBlockCols = 512;
// Vectors per strip of the back substitution: enough independent running
// values to keep the subtraction units busy.
constexpr int kBackVectors = 6;

template <int Lanes>
struct Ops {
  typedef typename VectorOf<Lanes>::type V;
  static V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
};

// Copies rows 0..depth-1, columns 0..cols-1 of b into strips of `width`
// columns, row after row within a strip; columns past `cols` are 0.0.
template <int Lanes>
void pack_b(int depth, int cols, const double* b, int ldb, double* packed) {
  typedef Ops<Lanes> O;
  constexpr int width = 2 * Lanes;
  for (int j0 = 0; j0 < cols; j0 += width) {
    const int w = std::min(width, cols - j0);
    const double* row = b + j0;
    if (w == width) {
      for (int q = 0; q < depth; ++q) {
        O::store(packed, O::load(row));
        O::store(packed + Lanes, O::load(row + Lanes));
        packed += width;
        row += ldb;
      }
      continue;
    }
    for (int q = 0; q < depth; ++q) {
      int l = 0;
      for (; l < w; ++l) packed[l] = row[l];
      for (; l < width; ++l) packed[l] = 0.0;
      packed += width;
      row += ldb;
    }
  }
}

// The register tile: c (kTileRows rows of 2 vectors) -= a * b-strip over
// `depth` terms, each term multiplied and then subtracted, ascending.  Row r
// of a is a[r][0..depth-1].
template <int Lanes>
inline void tile_sub(int depth, const double* const* a, const double* bp, double* c, int ldc) {
  typedef Ops<Lanes> O;
  typedef typename O::V V;
  double* r0 = c;
  double* r1 = r0 + ldc;
  double* r2 = r1 + ldc;
  double* r3 = r2 + ldc;
  double* r4 = r3 + ldc;
  double* r5 = r4 + ldc;
  const double* a0 = a[0];
  const double* a1 = a[1];
  const double* a2 = a[2];
  const double* a3 = a[3];
  const double* a4 = a[4];
  const double* a5 = a[5];
  V t00 = O::load(r0), t01 = O::load(r0 + Lanes);
  V t10 = O::load(r1), t11 = O::load(r1 + Lanes);
  V t20 = O::load(r2), t21 = O::load(r2 + Lanes);
  V t30 = O::load(r3), t31 = O::load(r3 + Lanes);
  V t40 = O::load(r4), t41 = O::load(r4 + Lanes);
  V t50 = O::load(r5), t51 = O::load(r5 + Lanes);
  for (int q = 0; q < depth; ++q) {
    const V b0 = O::load(bp);
    const V b1 = O::load(bp + Lanes);
    double x = a0[q];
    t00 -= x * b0;
    t01 -= x * b1;
    x = a1[q];
    t10 -= x * b0;
    t11 -= x * b1;
    x = a2[q];
    t20 -= x * b0;
    t21 -= x * b1;
    x = a3[q];
    t30 -= x * b0;
    t31 -= x * b1;
    x = a4[q];
    t40 -= x * b0;
    t41 -= x * b1;
    x = a5[q];
    t50 -= x * b0;
    t51 -= x * b1;
    bp += 2 * Lanes;
  }
  O::store(r0, t00);
  O::store(r0 + Lanes, t01);
  O::store(r1, t10);
  O::store(r1 + Lanes, t11);
  O::store(r2, t20);
  O::store(r2 + Lanes, t21);
  O::store(r3, t30);
  O::store(r3 + Lanes, t31);
  O::store(r4, t40);
  O::store(r4 + Lanes, t41);
  O::store(r5, t50);
  O::store(r5 + Lanes, t51);
}

inline std::size_t pack_doubles_for(int n) {
  const int depth = std::min(kDepth, std::max(n, 1));
  const int cols = std::min(kBlockCols, (std::max(n, 1) + 7) / 8 * 8);
  return static_cast<std::size_t>(depth) * cols;
}

template <int Lanes>
void gemm_sub(int m, int n, int k, const double* a, int lda, const double* b, int ldb,
              bool b_lower, double* c, int ldc, double* pack) {
  constexpr int width = 2 * Lanes;
  if (m <= 0 || n <= 0 || k <= 0) return;
  double* packed_b = pack;
  for (int jc = 0; jc < n; jc += kBlockCols) {
    const int nc = std::min(kBlockCols, n - jc);
    for (int pc = 0; pc < k; pc += kDepth) {
      const int kc = std::min(kDepth, k - pc);
      if (b_lower && pc + kc <= jc) continue;  // every term of the block is 0
      pack_b<Lanes>(kc, nc, b + static_cast<std::ptrdiff_t>(pc) * ldb + jc, ldb, packed_b);
      for (int ic = 0; ic < m; ic += kBlockRows) {
        const int mc = std::min(kBlockRows, m - ic);
        for (int jr = 0; jr < nc; jr += width) {
          const int nr = std::min(width, nc - jr);
          // With b lower, the terms before the strip's first column are 0.
          const int skip = b_lower ? std::max(0, jc + jr - pc) : 0;
          if (skip >= kc) continue;
          const double* b_strip =
              packed_b + static_cast<std::size_t>(jr / width) * kc * width + static_cast<std::size_t>(skip) * width;
          for (int ir = 0; ir < mc; ir += kTileRows) {
            const int mr = std::min(kTileRows, mc - ir);
            // Rows past mr (a partial tile) repeat row 0; their results
            // are dropped.
            const double* rows[kTileRows];
            for (int r = 0; r < kTileRows; ++r)
              rows[r] = a + static_cast<std::ptrdiff_t>(ic + ir + (r < mr ? r : 0)) * lda + pc + skip;
            double* ct = c + static_cast<std::ptrdiff_t>(ic + ir) * ldc + jc + jr;
            if (mr == kTileRows && nr == width) {
              tile_sub<Lanes>(kc - skip, rows, b_strip, ct, ldc);
            } else {
              // A partial tile works on a copy so that nothing outside
              // the block is read or written.
              double tile[kTileRows * width] = {};
              for (int r = 0; r < mr; ++r)
                for (int l = 0; l < nr; ++l) tile[r * width + l] = ct[static_cast<std::ptrdiff_t>(r) * ldc + l];
              tile_sub<Lanes>(kc - skip, rows, b_strip, tile, width);
              for (int r = 0; r < mr; ++r)
                for (int l = 0; l < nr; ++l) ct[static_cast<std::ptrdiff_t>(r) * ldc + l] = tile[r * width + l];
            }
          }
        }
      }
    }
  }
}

template <int Lanes>
void unit_lower_solve_small(int m, int n, const double* l, int ldl, double* b, int ldb) {
  typedef Ops<Lanes> O;
  typedef typename O::V V;
  constexpr int kVectors = 4;
  constexpr int width = kVectors * Lanes;
  int j0 = 0;
  // Strips of `width` columns: each row's running values stay in
  // registers while its terms are subtracted, ascending.
  for (; j0 + width <= n; j0 += width) {
    for (int i = 1; i < m; ++i) {
      double* bi = b + static_cast<std::ptrdiff_t>(i) * ldb + j0;
      const double* li = l + static_cast<std::ptrdiff_t>(i) * ldl;
      V acc[kVectors];
#pragma GCC unroll 4
      for (int v = 0; v < kVectors; ++v) acc[v] = O::load(bi + v * Lanes);
      const double* bq = b + j0;
      for (int q = 0; q < i; ++q) {
        const double lv = li[q];
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) acc[v] -= lv * O::load(bq + v * Lanes);
        bq += ldb;
      }
#pragma GCC unroll 4
      for (int v = 0; v < kVectors; ++v) O::store(bi + v * Lanes, acc[v]);
    }
  }
  // The last columns one by one.
  for (int j = j0; j < n; ++j) {
    for (int i = 1; i < m; ++i) {
      const double* li = l + static_cast<std::ptrdiff_t>(i) * ldl;
      double s = b[static_cast<std::ptrdiff_t>(i) * ldb + j];
      for (int q = 0; q < i; ++q) s -= li[q] * b[static_cast<std::ptrdiff_t>(q) * ldb + j];
      b[static_cast<std::ptrdiff_t>(i) * ldb + j] = s;
    }
  }
}

template <int Lanes>
bool factor_narrow(int rows, int width, double* p, int ldp, double* scale, int* pivot, double* parity) {
  typedef Ops<Lanes> O;
  typedef typename O::V V;
  // x - x is +0.0 for a finite x and NaN otherwise: the sum of these over
  // the multipliers tells whether every one is finite.
  V finite_v = {};
  double finite_s = 0.0;
  for (int jj = 0; jj < width; ++jj) {
    double* col = p + static_cast<std::ptrdiff_t>(jj) * ldp;
    double best = 0.0;
    int chosen = jj;
    for (int r = jj; r < rows; ++r) {
      const double candidate = std::fabs(col[r]) * scale[r];
      if (candidate >= best) {
        best = candidate;
        chosen = r;
      }
    }
    if (chosen != jj) {
      for (int c = 0; c < width; ++c) {
        double* cc = p + static_cast<std::ptrdiff_t>(c) * ldp;
        const double held = cc[chosen];
        cc[chosen] = cc[jj];
        cc[jj] = held;
      }
      *parity = -*parity;
      scale[chosen] = scale[jj];
    }
    pivot[jj] = chosen;
    if (col[jj] == 0.0) col[jj] = kTinyPivotValue;  // either sign of zero
    if (jj == rows - 1) continue;
    const double reciprocal = 1.0 / col[jj];
    // Multipliers: multiplication by the reciprocal, not division.
    int r = jj + 1;
    for (; r + Lanes <= rows; r += Lanes) {
      const V l = O::load(col + r) * reciprocal;
      O::store(col + r, l);
      finite_v += l - l;
    }
    for (; r < rows; ++r) {
      col[r] *= reciprocal;
      finite_s += col[r] - col[r];
    }
    // The block's later columns: element (r, c) -= l_r * u_c.
    for (int c = jj + 1; c < width; ++c) {
      double* cc = p + static_cast<std::ptrdiff_t>(c) * ldp;
      const double u = cc[jj];
      int s = jj + 1;
      for (; s + Lanes <= rows; s += Lanes) O::store(cc + s, O::load(cc + s) - O::load(col + s) * u);
      for (; s < rows; ++s) cc[s] -= col[s] * u;
    }
  }
  for (int l = 0; l < Lanes; ++l) finite_s += finite_v[l];
  return finite_s == 0.0;
}

template <int Lanes>
void distances(int count, double x0, double z0, const double* x, const double* z, double phi, double* d,
               double* scaled) {
  int i = 0;
#ifdef SPATSA_KERNEL_SQRT4
  typedef Ops<4> O;
  for (; i + 4 <= count; i += 4) {
    const typename O::V dx = x0 - O::load(x + i);
    const typename O::V dz = z0 - O::load(z + i);
    const typename O::V root = SPATSA_KERNEL_SQRT4(dx * dx + dz * dz);
    O::store(d + i, root);
    O::store(scaled + i, root / phi);
  }
#endif
  for (; i < count; ++i) {
    const double dx = x0 - x[i];
    const double dz = z0 - z[i];
    d[i] = std::sqrt(dx * dx + dz * dz);
    scaled[i] = d[i] / phi;
  }
}

template <int Lanes>
void covariances(int count, const double* r, double sigma2, double phi, double* c, double* scaled) {
  typedef Ops<Lanes> O;
  int i = 0;
  for (; i + Lanes <= count; i += Lanes) {
    const typename O::V rv = O::load(r + i);
    O::store(c + i, rv * sigma2);
    O::store(scaled + i, (O::load(scaled + i) * rv) / phi);
  }
  for (; i < count; ++i) {
    c[i] = r[i] * sigma2;
    scaled[i] = (scaled[i] * r[i]) / phi;
  }
}

inline std::size_t back_strip_doubles_for(int n) {
  // At least 32 x 32 doubles: the inverse also uses the strip for one tile.
  return std::max<std::size_t>(static_cast<std::size_t>(std::max(n, 1)) * kBackVectors * 4, 32 * 32);
}

template <int Lanes>
void back_substitute(int n, const double* u, int ldu, double* x, int ldx, int ncols, double* strip) {
  typedef Ops<Lanes> O;
  typedef typename O::V V;
  constexpr int width = kBackVectors * Lanes;
  for (int j0 = 0; j0 < ncols; j0 += width) {
    const int w = std::min(width, ncols - j0);
    // The strip's columns, contiguous; lanes past w are 0.0 and unused.
    for (int i = 0; i < n; ++i) {
      const double* row = x + static_cast<std::ptrdiff_t>(i) * ldx + j0;
      double* s = strip + static_cast<std::size_t>(i) * width;
      if (w == width) {
        std::memcpy(s, row, sizeof(double) * width);
        continue;
      }
      int l = 0;
      for (; l < w; ++l) s[l] = row[l];
      for (; l < width; ++l) s[l] = 0.0;
    }
    for (int i = n - 1; i >= 0; --i) {
      const double* ui = u + static_cast<std::ptrdiff_t>(i) * ldu;
      double* si = strip + static_cast<std::size_t>(i) * width;
      V acc[kBackVectors];
#pragma GCC unroll 8
      for (int v = 0; v < kBackVectors; ++v) acc[v] = O::load(si + v * Lanes);
      const double* sq = si + width;
      for (int q = i + 1; q < n; ++q) {
        const double uv = ui[q];
#pragma GCC unroll 8
        for (int v = 0; v < kBackVectors; ++v) acc[v] -= uv * O::load(sq + v * Lanes);
        sq += width;
      }
      const double pivot = ui[i];
#pragma GCC unroll 8
      for (int v = 0; v < kBackVectors; ++v) O::store(si + v * Lanes, acc[v] / pivot);
    }
    for (int i = 0; i < n; ++i) {
      double* row = x + static_cast<std::ptrdiff_t>(i) * ldx + j0;
      const double* s = strip + static_cast<std::size_t>(i) * width;
      std::memcpy(row, s, sizeof(double) * w);
    }
  }
}

}  // namespace SPATSA_KERNEL_NAMESPACE
}  // namespace spatsa

#endif  // SPATSA_LINALG_ORDERED_KERNELS_IMPL_H
