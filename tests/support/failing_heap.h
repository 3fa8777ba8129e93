// failing_heap.h -- refusing one heap request on purpose.
//
// Every test executable is linked with -Wl,--wrap=malloc, so each malloc
// call made from the statically linked code (the module's objects, the
// tests, this support) goes through __wrap_malloc in failing_heap.cpp.
// Normally that passes straight to the real malloc (the sanitizer's one
// under ASan).  While a HeapRefusal is alive, the requests are counted from
// 1 and the chosen one is answered with nullptr, as a heap that has run dry
// would answer.  Code in shared libraries (the C++ runtime's operator new)
// is not affected.  Keep the guarded region tight: build the inputs first,
// then arm the refusal around the one call under test.  Not thread-safe.
#ifndef SPATSA_TESTS_FAILING_HEAP_H
#define SPATSA_TESTS_FAILING_HEAP_H

namespace spatsa_test {

class HeapRefusal {
 public:
  // Refuses request number `refused` (1-based) made while this object is
  // alive; `refused` <= 0 refuses nothing and only counts.
  explicit HeapRefusal(long long refused);
  ~HeapRefusal();
  HeapRefusal(const HeapRefusal&) = delete;
  HeapRefusal& operator=(const HeapRefusal&) = delete;

  // malloc requests seen since construction, the refused one included.
  long long requests() const;
  // Whether the chosen request was made (and refused).
  bool refused() const;
};

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_FAILING_HEAP_H
