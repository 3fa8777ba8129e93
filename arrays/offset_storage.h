// offset_storage.h -- internal: forming and releasing offset handles.
//
// An offset handle points `lo` elements before the heap block it stands for,
// so that handle[lo] is the block's first element.  Moving a pointer outside
// its object is undefined behaviour in C and C++, so the handle is formed in
// unsigned integer arithmetic on the address instead; indexing it with
// lo..hi then lands back inside the block.
#ifndef SPATSA_ARRAYS_OFFSET_STORAGE_H
#define SPATSA_ARRAYS_OFFSET_STORAGE_H

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace spatsa {

template <typename T>
inline T* shift_handle(T* base, long long by) {
  return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(base) +
                              static_cast<std::uintptr_t>(by) * sizeof(T));
}

// Element count of lo..hi as the 32-bit value the allocators use; -1 when the
// bounds are reversed by more than one or the count does not fit an int.
inline long long offset_count(int lo, int hi) {
  long long count = static_cast<long long>(hi) - lo + 1;
  return (count < 0 || count > INT_MAX) ? -1 : count;
}

// One heap block of lo..hi elements of T; nullptr when the request is
// refused.  An empty range (hi = lo - 1) still takes a one-byte block so that
// its handle is distinct from a refusal and can be released.
template <typename T>
T* new_offset_vector(int lo, int hi) {
  long long count = offset_count(lo, hi);
  if (count < 0) return nullptr;
  std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
  T* block = static_cast<T*>(std::malloc(bytes ? bytes : 1));
  if (block == nullptr) return nullptr;
  return shift_handle(block, -static_cast<long long>(lo));
}

template <typename T>
void delete_offset_vector(T* handle, int lo) {
  if (handle == nullptr) return;
  std::free(shift_handle(handle, lo));
}

// Row table over rlo..rhi plus one block per row over clo..chi, requested in
// ascending row order.  On any refusal everything taken so far is released
// and nullptr returned.
template <typename T>
T** new_offset_matrix(int rlo, int rhi, int clo, int chi) {
  if (offset_count(clo, chi) < 0) return nullptr;
  T** table = new_offset_vector<T*>(rlo, rhi);
  if (table == nullptr) return nullptr;
  for (long long i = rlo; i <= rhi; ++i) {
    T* row = new_offset_vector<T>(clo, chi);
    if (row == nullptr) {
      for (long long k = i - 1; k >= rlo; --k)
        delete_offset_vector(table[k], clo);
      delete_offset_vector(table, rlo);
      return nullptr;
    }
    table[i] = row;
  }
  return table;
}

template <typename T>
void delete_offset_matrix(T** handle, int rlo, int rhi, int clo) {
  if (handle == nullptr) return;
  for (long long i = rhi; i >= rlo; --i) delete_offset_vector(handle[i], clo);
  delete_offset_vector(handle, rlo);
}

}  // namespace spatsa

#endif  // SPATSA_ARRAYS_OFFSET_STORAGE_H
