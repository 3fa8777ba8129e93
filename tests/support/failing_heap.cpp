// failing_heap.cpp -- the malloc wrapper behind HeapRefusal (see the header).
#include "failing_heap.h"

#include <cstddef>

// Stands in for malloc: while armed, it numbers the requests and answers the chosen one with null,
// passing the others on. The state is shared by the whole file, so two live HeapRefusal objects
// would overwrite each other's count and target.
extern "C" void* __real_malloc(std::size_t size);

namespace {

bool armed = false;
long long seen = 0;
long long refuse_at = 0;
bool did_refuse = false;

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
  if (armed) {
    ++seen;
    if (seen == refuse_at) {
      did_refuse = true;
      return nullptr;
    }
  }
  return __real_malloc(size);
}

namespace spatsa_test {

HeapRefusal::HeapRefusal(long long refused) {
  seen = 0;
  refuse_at = refused;
  did_refuse = false;
  armed = true;
}

HeapRefusal::~HeapRefusal() {
  armed = false;
  refuse_at = 0;
}

long long HeapRefusal::requests() const { return seen; }
bool HeapRefusal::refused() const { return did_refuse; }

}  // namespace spatsa_test
