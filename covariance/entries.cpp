// entries.cpp -- the public entries of include/spatsa_covariance.h.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstring>
#include <limits>

#include "covariance/model.h"

namespace {

// Exposes the covariance model through C functions that answer with status codes. Each entry
// builds a Model from the public description, asks whether it is ok, and turns any exception into
// the invalid status, since one escaping a noexcept function would terminate the program. Reason
// text is optional and is cut to fit the caller's buffer.
void write_reason(const std::string& why, char* reason, int reason_size) {
  if (reason == nullptr || reason_size <= 0) return;
  // One byte is held back for the terminator: a size of 8 leaves room for 7, so "no model given"
  // becomes "no mode".
  const std::size_t room = static_cast<std::size_t>(reason_size) - 1;
  const std::size_t n = why.size() < room ? why.size() : room;
  std::memcpy(reason, why.data(), n);
  reason[n] = '\0';
}

}  // namespace

extern "C" {

int spatsa_covariance_check(const spatsa_covariance_model* model, char* reason,
                            int reason_size) noexcept {
  try {
    if (model == nullptr) {
      write_reason("no model given", reason, reason_size);
      return SPATSA_COVARIANCE_INVALID;
    }
    const auto m = spatsa::covariance::Model::from_public(*model);
    // Success writes an empty string, clearing old text from the buffer.
    write_reason(m.ok() ? std::string() : m.why(), reason, reason_size);
    return m.ok() ? SPATSA_COVARIANCE_OK : SPATSA_COVARIANCE_INVALID;
  } catch (...) {  // the reason's storage refused
    write_reason("storage refused", reason, reason_size);
    return SPATSA_COVARIANCE_INVALID;
  }
}

int spatsa_covariance_values(const spatsa_covariance_model* model, const double* a,
                             const double* b, int count, double* value) noexcept {
  using spatsa::covariance::Model;
  using spatsa::covariance::Point;
  try {
    if (model == nullptr || count < 0) return SPATSA_COVARIANCE_INVALID;
    // Null arrays are accepted when count is zero.
    if (count > 0 && (a == nullptr || b == nullptr || value == nullptr))
      return SPATSA_COVARIANCE_INVALID;
    const Model m = Model::from_public(*model, spatsa::covariance::Purpose::kEvaluate);
    if (!m.ok()) return SPATSA_COVARIANCE_INVALID;
    for (int i = 0; i < count; ++i) {
      // Coordinates lie in pairs, so i = 3 reads elements 6 and 7; widening before the
      // multiplication avoids int overflow at large counts.
      const double* s = a + 2 * static_cast<std::size_t>(i);
      const double* t = b + 2 * static_cast<std::size_t>(i);
      // An unplaceable site spoils only its own pair: the status remains OK, so callers must look
      // for NaN.
      if (!m.placeable(s[0], s[1]) || !m.placeable(t[0], t[1])) {
        value[i] = std::numeric_limits<double>::quiet_NaN();
        continue;
      }
      const Point p = m.place(s[0], s[1]), q = m.place(t[0], t[1]);
      value[i] = m.covariance(p, q);
    }
    return SPATSA_COVARIANCE_OK;
  } catch (...) {
    return SPATSA_COVARIANCE_INVALID;
  }
}

}  // extern "C"
