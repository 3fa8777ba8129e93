// fuzz_input.h -- turning the fuzzer's bytes into arguments.
//
// FuzzInput reads the bytes front to back.  Counts are taken modulo the
// width of their range, so every byte string gives a well-formed call; once
// the bytes run out every read gives 0 (and value() gives 0.0), so short
// inputs are still complete calls.
//
// value() draws from a mix weighted towards the values that break numerical
// code: both zeros, the smallest and the largest denormal, the largest
// finite double, 1e300, both infinities, NaN, any bit pattern at all
// (signalling and negative NaNs included), powers of two across the whole
// exponent range, and ordinary values of moderate size.
#ifndef SPATSA_FUZZ_INPUT_H
#define SPATSA_FUZZ_INPUT_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace spatsa_fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool exhausted() const { return pos_ >= size_; }

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  std::uint32_t bits32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | byte();
    return v;
  }

  std::uint64_t bits64() {
    return (static_cast<std::uint64_t>(bits32()) << 32) | bits32();
  }

  // An int in lo..hi (lo <= hi), from one byte when the range is that
  // small, else from four.
  int integer(int lo, int hi) {
    const std::uint64_t width = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(hi) - lo + 1);
    const std::uint64_t raw = width <= 256 ? byte() : bits32();
    return static_cast<int>(lo + static_cast<std::int64_t>(raw % width));
  }

  // Any int at all, with the extremes and the small values made likely.
  int any_int() {
    switch (byte() % 6) {
      case 0: return 0;
      case 1: return std::numeric_limits<int>::max();
      case 2: return std::numeric_limits<int>::min();
      case 3: return integer(-8, 8);
      default: return static_cast<int>(bits32());
    }
  }

  // One of the int edges: INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1,
  // INT_MAX.
  int edge() {
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kEdges[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
    return kEdges[byte() % 7];
  }

  // A count argument: mostly a value in lo..hi (lo <= hi; lo itself once
  // the bytes run out), now and then an int edge or any int at all.  One
  // selector byte, then the value's bytes.
  int count(int lo, int hi) {
    switch (byte() % 8) {
      case 6: return edge();
      case 7: return any_int();
      default: return integer(lo, hi);
    }
  }

  bool flag() { return (byte() & 1) != 0; }

  // One value of the hostile mix.
  double value() {
    const std::uint8_t selector = byte();
    switch (selector % 24) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return std::numeric_limits<double>::denorm_min();
      case 3: return -std::numeric_limits<double>::denorm_min();
      case 4: return DBL_MIN - std::numeric_limits<double>::denorm_min();  // largest denormal
      case 5: return DBL_MAX;
      case 6: return -DBL_MAX;
      case 7: return 1e300;
      case 8: return -1e300;
      case 9: return std::numeric_limits<double>::infinity();
      case 10: return -std::numeric_limits<double>::infinity();
      case 11: return std::numeric_limits<double>::quiet_NaN();
      case 12: {
        const std::uint64_t bits = bits64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
      case 13: return std::ldexp(flag() ? -1.0 : 1.0, integer(-1074, 1023));
      case 14: return 1.0;
      case 15: return -1.0;
      default: return moderate();
    }
  }

  // A finite value of moderate size: a signed 16-bit integer over 128,
  // within about +-256 in steps of 1/128.
  double moderate() {
    const auto raw = static_cast<std::int16_t>((byte() << 8) | byte());
    return raw / 128.0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace spatsa_fuzz

#endif  // SPATSA_FUZZ_INPUT_H
