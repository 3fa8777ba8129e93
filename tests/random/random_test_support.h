// random_test_support.h -- shared pieces of the random-generation tests:
// a guard that resets the integer source and the spare normal deviates, the
// polar pair that a given pair of integers must yield, and a running
// summary of draws for the statistical checks.
#ifndef SPATSA_TESTS_RANDOM_SUPPORT_H
#define SPATSA_TESTS_RANDOM_SUPPORT_H

#include <cmath>
#include <vector>

#include "random/normal.h"
#include "support/scripted_source.h"

namespace spatsa_test {

// Empties both spares (as at load) and resets the source, on construction
// and on destruction.
struct RandomStateGuard {
  RandomStateGuard() { clear(); }
  ~RandomStateGuard() { clear(); }
  RandomStateGuard(const RandomStateGuard&) = delete;
  RandomStateGuard& operator=(const RandomStateGuard&) = delete;
  static void clear() {
    Source::reset();
    spatsa::spare_normal = 0.0;
    spatsa::spare_normal_ready = 0;
    spatsa::rgasdev_spare = 0.0;
    spatsa::rgasdev_spare_ready = 0;
  }
};

// The two deviates of an accepted polar pair made from integers r1, r2:
// `returned` = y f (from r2), `kept` = x f (from r1).
struct PolarPair {
  double returned;
  double kept;
};

inline double signed_draw_of(int r) { return (r + r) / 32767.0 - 1.0; }

inline PolarPair polar_pair_of(int r1, int r2) {
  const double x = signed_draw_of(r1), y = signed_draw_of(r2);
  const double s = x * x + y * y;
  const double f = std::sqrt((-2.0 * std::log(s)) / s);
  return {y * f, x * f};
}

// Mean and variance of a stream of values, with standard errors from the
// sample's own second and fourth central moments.
class Summary {
 public:
  void add(double v) {
    values_.push_back(v);
  }
  double mean() const {
    double s = 0.0;
    for (double v : values_) s += v;
    return s / values_.size();
  }
  double variance() const {
    const double m = mean();
    double s = 0.0;
    for (double v : values_) s += (v - m) * (v - m);
    return s / (values_.size() - 1);
  }
  double mean_se() const { return std::sqrt(variance() / values_.size()); }
  double variance_se() const {
    const double m = mean(), v = variance();
    double m4 = 0.0;
    for (double x : values_) m4 += std::pow(x - m, 4);
    m4 /= values_.size();
    return std::sqrt((m4 - v * v) / values_.size());
  }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<double> values_;
};

// Statistical checks fail only this many standard errors away.
constexpr double kStandardErrors = 6.0;

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_RANDOM_SUPPORT_H
