// scratch.h -- internal: heap scratch for the random generators.
//
// Owners of unit-offset blocks taken on entry and released on every path
// out.  A request the heap refuses leaves the owner empty (ok() is false);
// the generator then takes its documented no-storage path before it draws
// or factors anything.  Kept in a namespace of their own so they cannot
// collide with another subsystem's helpers.
#ifndef SPATSA_RANDOM_SCRATCH_H
#define SPATSA_RANDOM_SCRATCH_H

#include "arrays/offset_storage.h"

namespace spatsa {
namespace random_scratch {

// Doubles over 1..n.
class Vector {
 public:
  explicit Vector(int n) : handle_(new_offset_vector<double>(1, n)) {}
  ~Vector() { delete_offset_vector(handle_, 1); }
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;

  bool ok() const { return handle_ != nullptr; }
  double& operator[](int i) const { return handle_[i]; }

 private:
  double* handle_;
};

// Doubles over 1..n x 1..n.
class SquareMatrix {
 public:
  explicit SquareMatrix(int n)
      : n_(n), handle_(new_offset_matrix<double>(1, n, 1, n)) {}
  ~SquareMatrix() { delete_offset_matrix(handle_, 1, n_, 1); }
  SquareMatrix(const SquareMatrix&) = delete;
  SquareMatrix& operator=(const SquareMatrix&) = delete;

  bool ok() const { return handle_ != nullptr; }
  double** get() const { return handle_; }
  double* operator[](int i) const { return handle_[i]; }

 private:
  int n_;
  double** handle_;
};

}  // namespace random_scratch
}  // namespace spatsa

#endif  // SPATSA_RANDOM_SCRATCH_H
