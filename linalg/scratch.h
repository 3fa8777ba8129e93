// scratch.h -- internal: the linear-algebra routines' heap scratch.
//
// Each routine takes its work arrays from the heap on entry and gives them
// back on every path out.  ScratchVector owns one unit-offset block over
// 1..n and releases it when it goes out of scope; a refused request leaves
// it empty (ok() is false) and the routine takes its documented
// no-scratch path instead of touching its outputs.
#ifndef SPATSA_LINALG_SCRATCH_H
#define SPATSA_LINALG_SCRATCH_H

#include "arrays/offset_storage.h"

namespace spatsa {

template <typename T>
class ScratchVector {
 public:
  // Requests 1..n from the heap; n <= 0 requests nothing.
  explicit ScratchVector(int n)
      : handle_(n > 0 ? new_offset_vector<T>(1, n) : nullptr) {}
  ~ScratchVector() { delete_offset_vector(handle_, 1); }
  ScratchVector(const ScratchVector&) = delete;
  ScratchVector& operator=(const ScratchVector&) = delete;

  bool ok() const { return handle_ != nullptr; }
  T* get() const { return handle_; }
  T& operator[](int i) const { return handle_[i]; }

 private:
  T* handle_;
};

}  // namespace spatsa

#endif  // SPATSA_LINALG_SCRATCH_H
