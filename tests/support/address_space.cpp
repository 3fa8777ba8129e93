// address_space.cpp -- address-space caps and heap accounting for the
// allocation-failure tests (see the header).
#include "address_space.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define SPATSA_TEST_CAN_SEE_VALGRIND 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SPATSA_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPATSA_TEST_UNDER_ASAN 1
#endif
#endif

namespace spatsa_test {

const char* address_space_caps_unavailable() {
#ifdef SPATSA_TEST_UNDER_ASAN
  return "AddressSanitizer needs address space of its own and aborts on a refused request";
#else
#ifdef SPATSA_TEST_CAN_SEE_VALGRIND
  if (RUNNING_ON_VALGRIND) return "valgrind's address-space manager cannot run under a cap";
#endif
  return nullptr;
#endif
}

bool cap_address_space(long long headroom) {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  long long pages = 0;
  const bool read = std::fscanf(statm, "%lld", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const rlim_t cap = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + headroom);
  const rlimit limit{cap, cap};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

namespace {

// Where drained blocks go, so that the compiler cannot drop the requests.
void* volatile drained_block;

bool take(std::size_t size) {
  void* block = std::malloc(size);
  drained_block = block;
  return block != nullptr;
}

}  // namespace

void drain_heap() {
  // Large blocks first, then every smaller size class, so that neither the
  // free lists nor the per-size caches keep anything a request could use.
  // The blocks are never released: the child ends with _exit.
  for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 2)
    while (take(size)) {
    }
  for (std::size_t size = 1040; size >= 16; size -= 8)
    while (take(size)) {
    }
}

void* set_aside(std::size_t bytes) {
  void* block = std::malloc(bytes);
  drained_block = block;
  return block;
}

void hand_back(void* block) { std::free(block); }

void fill_heap_caches() {
  // glibc caches up to 7 blocks per size class, classes 16 bytes apart up
  // to 1032 bytes: take 8 of each size and release them all.
  constexpr int kPerClass = 8;
  for (std::size_t size = 8; size <= 1032; size += 16) {
    void* blocks[kPerClass];
    for (void*& b : blocks) b = set_aside(size);
    for (void* b : blocks) hand_back(b);
  }
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace spatsa_test
