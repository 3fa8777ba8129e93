// fuzz_binary_trans.cpp -- binary digits of any int into 1..n positions,
// n from -3 to 40 (more positions than an int has digits included).
//
// The output vector has exactly max(n, 0) elements, so a write outside
// out[1..n] is a sanitizer report.  Every digit is 0 or 1; a positive value
// reads back from its digits modulo 2^n, zero and negative values give all
// zeros.
#include <cstdint>

#include "spatsa_stats.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::Vector;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int value = in.any_int();
  const int n = in.integer(-3, 40);
  Vector<int> out(n);
  for (int i = 1; i <= n; ++i) out[i] = -1;

  FUZZ_CHECK(binary_trans(value, n, out.get()) == 0, "returns 0");

  std::uint64_t read_back = 0;
  for (int i = 1; i <= n; ++i) {
    FUZZ_CHECK(out[i] == 0 || out[i] == 1, "digits are 0 or 1");
    // Digits beyond the 31 an int can hold must be 0 on the left.
    if (n - i < 63) read_back |= static_cast<std::uint64_t>(out[i]) << (n - i);
  }
  if (n <= 0) return 0;
  const std::uint64_t expected =
      value <= 0 ? 0
                 : static_cast<std::uint64_t>(value) &
                       (n >= 63 ? ~0ULL : ((1ULL << n) - 1));
  FUZZ_CHECK(read_back == expected, "digits read back as value mod 2^n");
  return 0;
}
