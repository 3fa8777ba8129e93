// fuzz_arrays.h -- owners of the module's offset arrays for the fuzz
// targets, bitwise comparison, and the check that fails a run.
//
// The arrays come from the module's own allocators (one heap block per
// row), so AddressSanitizer puts a red zone around every row and any read
// or write outside 1..n is reported.
#ifndef SPATSA_FUZZ_ARRAYS_H
#define SPATSA_FUZZ_ARRAYS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spatsa_arrays.h"

// A broken differential or contract check: report it and abort, which
// libFuzzer treats as a crash and keeps the input for.
#define FUZZ_CHECK(condition, what)                                         \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s (%s)\n",         \
                   __FILE__, __LINE__, what, #condition);                   \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

namespace spatsa_fuzz {

// Whether two doubles have the same bits (NaN payloads and signed zeros
// told apart): what "unchanged" and "the same result" mean here.
inline bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Whether two vectors have the same length and the same bits.
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Double matrix over 1..rows x 1..cols.
class Matrix {
 public:
  // A negative size stands for 0, so an order n <= 0 can be passed as is.
  Matrix(int rows, int cols)
      : rows_(rows > 0 ? rows : 0),
        cols_(cols > 0 ? cols : 0),
        m_(dmatrix(1, rows_, 1, cols_)) {
    if (m_ == nullptr) std::abort();  // the sizes used here always fit
  }
  explicit Matrix(int n) : Matrix(n, n) {}
  ~Matrix() { free_dmatrix(m_, 1, rows_, 1, cols_); }
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  double** get() const { return m_; }
  double* operator[](int i) const { return m_[i]; }

  void copy_from(const Matrix& other) {
    for (int i = 1; i <= rows_; ++i)
      for (int j = 1; j <= cols_; ++j) m_[i][j] = other.m_[i][j];
  }

 private:
  int rows_, cols_;
  double** m_;
};

// Offset vector of T over 1..n from the module's allocators (empty for
// n <= 0).
template <typename T>
class Vector;

template <>
class Vector<double> {
 public:
  explicit Vector(int n) : v_(dvector(1, n > 0 ? n : 0)) {
    if (v_ == nullptr) std::abort();
  }
  ~Vector() { free_dvector(v_, 1, 0); }
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;
  double* get() const { return v_; }
  double& operator[](int i) const { return v_[i]; }

 private:
  double* v_;
};

template <>
class Vector<int> {
 public:
  explicit Vector(int n) : v_(ivector(1, n > 0 ? n : 0)) {
    if (v_ == nullptr) std::abort();
  }
  ~Vector() { free_ivector(v_, 1, 0); }
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;
  int* get() const { return v_; }
  int& operator[](int i) const { return v_[i]; }

 private:
  int* v_;
};

}  // namespace spatsa_fuzz

#endif  // SPATSA_FUZZ_ARRAYS_H
