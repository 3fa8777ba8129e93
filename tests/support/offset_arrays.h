// offset_arrays.h -- RAII owners of the module's offset vectors and
// matrices for tests, and builders from row-by-row literals.
#ifndef SPATSA_TESTS_OFFSET_ARRAYS_H
#define SPATSA_TESTS_OFFSET_ARRAYS_H

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "spatsa_arrays.h"

namespace spatsa_test {

// A double offset matrix over 1..rows x 1..cols.
class DMatrix {
 public:
  DMatrix(int rows, int cols) : rows_(rows), cols_(cols), m_(dmatrix(1, rows, 1, cols)) {
    if (m_ == nullptr) throw std::bad_alloc();
    for (int i = 1; i <= rows_; ++i)
      for (int j = 1; j <= cols_; ++j) m_[i][j] = 0.0;
  }
  // Row by row: DMatrix({{4, 2}, {2, 3}}).
  DMatrix(std::initializer_list<std::initializer_list<double>> rows)
      : DMatrix(static_cast<int>(rows.size()),
                rows.size() ? static_cast<int>(rows.begin()->size()) : 0) {
    int i = 1;
    for (const auto& row : rows) {
      if (static_cast<int>(row.size()) != cols_) throw std::invalid_argument("ragged rows");
      int j = 1;
      for (double v : row) m_[i][j++] = v;
      ++i;
    }
  }
  DMatrix(const DMatrix& other) : DMatrix(other.rows_, other.cols_) {
    for (int i = 1; i <= rows_; ++i)
      std::memcpy(&m_[i][1], &other.m_[i][1], sizeof(double) * cols_);
  }
  DMatrix& operator=(const DMatrix&) = delete;
  ~DMatrix() { free_dmatrix(m_, 1, rows_, 1, cols_); }

  double** get() const { return m_; }
  operator double**() const { return m_; }
  double* operator[](int i) const { return m_[i]; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_, cols_;
  double** m_;
};

// An offset vector over 1..n of T (double or int).
template <typename T>
class OffsetVector {
 public:
  explicit OffsetVector(int n) : n_(n), data_(static_cast<std::size_t>(n > 0 ? n : 0) + 1) {}
  OffsetVector(std::initializer_list<T> values) : OffsetVector(static_cast<int>(values.size())) {
    int i = 1;
    for (T v : values) data_[i++] = v;
  }
  // data_[0] is padding so that p[1] is the first element without any
  // out-of-object pointer arithmetic.
  T* get() { return data_.data(); }
  operator T*() { return data_.data(); }
  T& operator[](int i) { return data_.at(static_cast<std::size_t>(i)); }
  int size() const { return n_; }

 private:
  int n_;
  std::vector<T> data_;
};

using DVector = OffsetVector<double>;
using IVector = OffsetVector<int>;

// Whether m has original's shape and every entry its bits: an input or
// output left exactly as it came in.
inline bool same_entries(const DMatrix& m, const DMatrix& original) {
  if (m.rows() != original.rows() || m.cols() != original.cols()) return false;
  for (int i = 1; i <= m.rows(); ++i)
    if (m.cols() > 0 &&
        std::memcmp(&m[i][1], &original[i][1], sizeof(double) * m.cols()) != 0)
      return false;
  return true;
}

// Whether every entry is `value` (a guard an unwritten output still holds).
inline bool all_equal_to(const DMatrix& m, double value) {
  for (int i = 1; i <= m.rows(); ++i)
    for (int j = 1; j <= m.cols(); ++j)
      if (m[i][j] != value) return false;
  return true;
}
inline bool all_equal_to(DVector& v, double value) {
  for (int i = 1; i <= v.size(); ++i)
    if (v[i] != value) return false;
  return true;
}

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_OFFSET_ARRAYS_H
