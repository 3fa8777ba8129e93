// fuzz_indexx.cpp -- the index sort on keys from the hostile mix, with
// many ties (keys drawn from a small palette) and NaN keys.
//
// Whatever the keys: order is a permutation of 1..n and the keys are never
// written.  Without NaN keys the order sorts them (compared as doubles, so
// -0.0 and 0.0 tie).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "spatsa_stats.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::Vector;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int n = in.integer(-2, 300);
  const int palette_size = in.integer(1, 8);
  double palette[8];
  for (int k = 0; k < palette_size; ++k) palette[k] = in.value();
  const bool from_palette = in.flag();

  Vector<double> key(n);
  Vector<int> order(n);
  bool any_nan = false;
  for (int i = 1; i <= n; ++i) {
    key[i] = from_palette ? palette[in.integer(0, palette_size - 1)] : in.value();
    any_nan = any_nan || std::isnan(key[i]);
  }
  std::vector<double> before(key.get() + 1, key.get() + 1 + (n > 0 ? n : 0));

  indexx(n, key.get(), order.get());

  if (n > 0)
    FUZZ_CHECK(std::memcmp(before.data(), key.get() + 1, sizeof(double) * n) == 0,
               "keys never written");
  std::vector<char> seen(static_cast<std::size_t>(n > 0 ? n : 0) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    FUZZ_CHECK(order[i] >= 1 && order[i] <= n, "order within 1..n");
    FUZZ_CHECK(!seen[order[i]], "order is a permutation");
    seen[order[i]] = 1;
  }
  if (!any_nan)
    for (int i = 1; i < n; ++i)
      FUZZ_CHECK(key[order[i]] <= key[order[i + 1]], "keys in ascending order");
  return 0;
}
