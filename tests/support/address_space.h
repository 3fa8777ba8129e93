// address_space.h -- running a call in a child process whose heap cannot
// grow, to show what the module does when the real allocator says no.
//
// The test forks (gtest's EXPECT_EXIT does), the child caps its address
// space with setrlimit(RLIMIT_AS) just above what it already uses, and
// then every request the heap cannot meet from memory it already holds is
// refused by malloc itself: no wrapper is involved.  drain_heap() also
// takes whatever free memory the heap still holds, so that the very next
// request is refused.
//
// Neither works under AddressSanitizer (its shadow memory and allocator
// need address space of their own, and its allocator aborts on refusal) or
// under valgrind (its address-space manager runs out of room);
// address_space_caps_unavailable() names the reason to GTEST_SKIP with.
#ifndef SPATSA_TESTS_ADDRESS_SPACE_H
#define SPATSA_TESTS_ADDRESS_SPACE_H

#include <unistd.h>

#include <cstddef>

namespace spatsa_test {

// Null when capping works here; otherwise why it does not.
const char* address_space_caps_unavailable();

// Caps the process's address space at its current size plus `headroom`
// bytes.  False when the current size cannot be read or the cap is refused.
bool cap_address_space(long long headroom);

// Takes every block the heap can still hand out (largest sizes first, down
// to 16 bytes) and keeps them, so that later requests find the heap empty.
// Meant for a capped child process only.
void drain_heap();

// A block of `bytes` taken now and handed back to the heap later, so that a
// drained heap holds exactly the blocks a test means it to (kept out of the
// compiler's sight, which could otherwise drop a malloc/free pair).
void* set_aside(std::size_t bytes);
void hand_back(void* block);

// Bytes the C library's heap holds for the program (in-use chunks plus
// mapped blocks).  glibc counts the blocks parked in its per-thread cache
// as in use, so call fill_heap_caches() first: with every cache slot
// taken, the figure is the same before and after a call exactly when the
// call released everything it took.
std::size_t heap_in_use();

// Fills every slot of glibc's per-thread cache of small blocks, so that
// blocks released from now on go to the heap's free lists (counted as
// free) once their cache is full again.
void fill_heap_caches();

constexpr long long kMiB = 1024 * 1024;

// The body of a child process: caps the address space at `headroom` bytes
// above its current size, runs `body` (true when every check held) and
// ends with _exit -- 0 when body returned true, 1 when it returned false,
// 2 when the cap could not be set.  For EXPECT_EXIT(..., ExitedWithCode(0)).
template <typename Body>
[[noreturn]] void exit_after_capped(long long headroom, Body body) {
  if (!cap_address_space(headroom)) _exit(2);
  _exit(body() ? 0 : 1);
}

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_ADDRESS_SPACE_H
