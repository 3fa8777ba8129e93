// stream.h -- internal: a random stream owned by one run, for the entries
// that must not touch the process-wide C generator.
//
// The engine is std::mt19937_64, whose output sequence the C++ standard
// fixes, seeded through std::seed_seq (whose mixing the standard fixes
// too) from the 64-bit seed and a 64-bit stream number, so (seed, stream)
// names the same sequence on every platform and compiler.  The conversions
// to uniforms and to bounded integers are our own (the standard leaves
// those of std::uniform_*_distribution to the library), so a stream's
// draws are the same everywhere.  A stream is a plain value: two streams
// on two threads never meet.
#ifndef SPATSA_RANDOM_STREAM_H
#define SPATSA_RANDOM_STREAM_H

#include <cstdint>
#include <cmath>
#include <random>

namespace spatsa {

class RandomStream {
 public:
  RandomStream(std::uint64_t seed, std::uint64_t stream) { reseed(seed, stream); }

  void reseed(std::uint64_t seed, std::uint64_t stream) {
    std::seed_seq words{static_cast<std::uint32_t>(seed),
                        static_cast<std::uint32_t>(seed >> 32),
                        static_cast<std::uint32_t>(stream),
                        static_cast<std::uint32_t>(stream >> 32)};
    engine_.seed(words);
  }

  // 64 random bits.
  std::uint64_t bits() { return engine_(); }

  // Uniform on [0, 1): the top 53 bits scaled by 2^-53 (every value a
  // multiple of 2^-53, each equally likely).
  double uniform() { return static_cast<double>(bits() >> 11) * 0x1.0p-53; }

  // Uniform on the open interval (0, 1): the midpoints of the same grid,
  // never 0 or 1, so logarithms of it are finite.
  double open_uniform() {
    return (static_cast<double>(bits() >> 11) + 0.5) * 0x1.0p-53;
  }

  // Uniform integer on 0..n-1 (n >= 1), without bias: Lemire's multiply
  // and reject, which takes a second draw only with probability < n/2^64.
  std::uint64_t below(std::uint64_t n) {
    unsigned __int128 product = static_cast<unsigned __int128>(bits()) * n;
    std::uint64_t low = static_cast<std::uint64_t>(product);
    if (low < n) {
      const std::uint64_t threshold = (0 - n) % n;  // 2^64 mod n
      while (low < threshold) {
        product = static_cast<unsigned __int128>(bits()) * n;
        low = static_cast<std::uint64_t>(product);
      }
    }
    return static_cast<std::uint64_t>(product >> 64);
  }

  // Standard normal deviate (Marsaglia's polar method, one of each pair
  // kept for the next call).
  double normal() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    double u, v, s;
    do {
      u = 2.0 * uniform() - 1.0;
      v = 2.0 * uniform() - 1.0;
      s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * factor;
    has_spare_ = true;
    return u * factor;
  }

 private:
  std::mt19937_64 engine_;
  double spare_ = 0.0;
  bool has_spare_ = false;
};

}  // namespace spatsa

#endif  // SPATSA_RANDOM_STREAM_H
