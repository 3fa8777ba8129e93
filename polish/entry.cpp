// entry.cpp -- the public entries of include/spatsa_polish.h.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "covariance/model.h"
#include "linalg/dense_cholesky.h"
#include "polish/scoring.h"
#include "polish/sites.h"
#include "spatsa_polish.h"

// The handle behind the C interface. It owns the Scoring, which in turn holds the sites, the
// neighbour sets and the estimate, so one delete releases all of it. spatsa_polish_create hands a
// handle out only once scoring is set, which is why the other entries test the handle for null but
// not scoring.
struct spatsa_polish {
  std::unique_ptr<spatsa::polish::Scoring> scoring;
  std::string reason;  // of the last entry's failure
};

namespace {

using spatsa::covariance::Model;
using spatsa::polish::OrderedSites;
using spatsa::polish::Scoring;

// Marks outputs that have no value yet, so a caller cannot mistake them for estimates.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies `why` into the caller's buffer, cut to fit and terminated: with reason_size 8, "unknown
// order" arrives as "unknown". A null buffer or a size below 1 means no text is wanted. The "%s"
// keeps a percent sign in `why` from being read as a format.
void write_reason(const char* why, char* reason, int reason_size) {
  if (reason == nullptr || reason_size < 1) return;
  std::snprintf(reason, static_cast<std::size_t>(reason_size), "%s", why);
}

// The checks of spatsa_polish_create; "" when the call is acceptable.
const char* check_arguments(const double* data, int ncol, int n, const double* weights,
                            const spatsa_covariance_model* start,
                            const spatsa_polish_settings* settings) {
  // The cheap checks come first because the scans below rely on them: they dereference data and
  // need n and ncol in range.
  if (data == nullptr || start == nullptr || settings == nullptr) return "a null table, start or settings";
  if (ncol < 3 || ncol > (1 << 16)) return "ncol outside 3 .. 65536";
  // By this bound a table of ncol columns has ncol - 2 coefficients: 5 columns need at least 3
  // sites.
  if (n < ncol - 2 || n >= 0x7fffffff) return "fewer sites than coefficients, or too many sites";
  if (settings->neighbours < 1) return "neighbours must be at least 1";
  if (settings->max_steps < 0) return "max_steps must be at least 0";
  // Written as !(x > 0) so that NaN, which fails every comparison, is refused too; isfinite then
  // refuses infinity. The weights below are tested the same way.
  if (!(settings->tolerance > 0.0) || !std::isfinite(settings->tolerance)) return "tolerance must be positive";
  if (settings->exact_max_sites < 0) return "exact_max_sites must be at least 0";
  if (settings->order < SPATSA_ORDER_MAXMIN || settings->order > SPATSA_ORDER_RANDOM) return "unknown order";
  if (settings->neighbour_sets < SPATSA_SETS_AUTO || settings->neighbour_sets > SPATSA_SETS_IN_PIECES)
    return "unknown way of keeping the neighbour sets";
  // Widened before multiplying: 50000 sites by 50000 columns is 2.5e9 values, more than an int
  // holds.
  const std::size_t total = static_cast<std::size_t>(n) * static_cast<std::size_t>(ncol);
  for (std::size_t i = 0; i < total; ++i)
    if (!std::isfinite(data[i])) return "a value of the table is not finite";
  if (weights != nullptr)
    for (int i = 0; i < n; ++i)
      if (!(weights[i] > 0.0) || !std::isfinite(weights[i])) return "a weight is not positive and finite";
  return "";
}

// Reports an outcome through whichever of status and reason the caller supplied.
int fail_create(int code, const char* why, int* status, char* reason, int reason_size) {
  if (status) *status = code;
  write_reason(why, reason, reason_size);
  return code;
}

// The model of `described` when it is of the same kind as the polish's.
bool same_kind(const Model& model, const Model& estimate) {
  // ok() is tested first, so a model that from_public refused counts as a different kind and its
  // other properties are not consulted. Family, metric and anisotropy must agree because the sites
  // and sets in the handle were set up under the starting model.
  return model.ok() && model.family() == estimate.family() && model.metric() == estimate.metric() &&
         model.anisotropic() == estimate.anisotropic();
}

// `described` with the estimate's fixed flags, so its working entries are the
// estimate's.
Model model_like(const spatsa_covariance_model& described, const Model& estimate) {
  // The caller's own fixed flags are overridden, not checked; parameter values are kept. The
  // result may still be a refused model, so callers pass it to same_kind before using it.
  spatsa_covariance_model copy = described;
  const spatsa_covariance_model flags = estimate.to_public();
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) copy.fixed[j] = flags.fixed[j];
  return Model::from_public(copy);
}

}  // namespace

extern "C" {

spatsa_polish* spatsa_polish_create(const double* data, int ncol, int n, const double* weights,
                                    const spatsa_covariance_model* start,
                                    const spatsa_polish_settings* settings, int* status,
                                    char* reason, int reason_size) noexcept {
  // An exception must not leave a noexcept C entry. Whatever is thrown in here, by the model, the
  // table or the Scoring, is reported as SPATSA_POLISH_HEAP_REFUSED.
  try {
    const char* why = check_arguments(data, ncol, n, weights, start, settings);
    if (*why) {
      fail_create(SPATSA_POLISH_INVALID, why, status, reason, reason_size);
      return nullptr;
    }
    const Model model = Model::from_public(*start);
    if (!model.ok()) {
      // A local string is enough, since write_reason copies the text before it goes out of scope.
      const std::string text = "start refused: " + model.why();
      fail_create(SPATSA_POLISH_INVALID, text.c_str(), status, reason, reason_size);
      return nullptr;
    }
    OrderedSites sites;
    if (!spatsa::polish::read_table(data, ncol, n, weights, model, sites)) {
      fail_create(SPATSA_POLISH_INVALID, "a site's coordinates are not a place of the model",
                  status, reason, reason_size);
      return nullptr;
    }
    // Held by unique_ptr until the end, so a throw from the Scoring constructor frees the handle.
    std::unique_ptr<spatsa_polish> handle(new spatsa_polish);
    handle->scoring.reset(new Scoring(std::move(sites), model, *settings));
    // Success goes through the same helper: the new handle starts with status SPATSA_POLISH_MORE,
    // and spatsa_polish_run does the work.
    fail_create(SPATSA_POLISH_MORE, "", status, reason, reason_size);
    return handle.release();
  } catch (...) {  // storage refused
    fail_create(SPATSA_POLISH_HEAP_REFUSED, "storage for the sites refused", status, reason, reason_size);
    return nullptr;
  }
}

void spatsa_polish_destroy(spatsa_polish* polish) noexcept { delete polish; }

int spatsa_polish_run(spatsa_polish* polish, int work, int threads) noexcept {
  if (polish == nullptr || work < 1 || threads < 1) return SPATSA_POLISH_INVALID;
  // The work < 1 test above matters for this cast: a negative int would turn into a huge size_t.
  return polish->scoring->run(static_cast<std::size_t>(work), threads);
}

const char* spatsa_polish_reason(const spatsa_polish* polish) noexcept {
  if (polish == nullptr) return "no polish";
  if (!polish->reason.empty()) return polish->reason.c_str();
  return polish->scoring->reason().c_str();
}

// Can be called before any evaluation has succeeded: the counters and model are still filled in,
// while the likelihood, beta and information become NaN. Only `result` is required; each array may
// be null, otherwise it needs room for p, p * p, q, q * q and q * q values in argument order.
int spatsa_polish_describe(const spatsa_polish* polish, spatsa_polish_result* result, double* beta,
                           double* beta_covariance, double* working, double* information,
                           double* information_inverse) noexcept {
  if (polish == nullptr || result == nullptr) return SPATSA_POLISH_INVALID;
  const Scoring& s = *polish->scoring;
  const int p = s.sites().p;
  const Model& estimate = s.estimate();
  const int q = estimate.working_size();
  const spatsa::polish::ProfileResult& current = s.current();
  const bool have = current.ok;
  result->status = s.status();
  result->n = static_cast<int>(s.sites().n);
  result->p = p;
  result->q = q;
  result->neighbours = s.neighbours();
  result->exact = s.exact() ? 1 : 0;
  result->steps = s.steps();
  result->halvings = s.halvings();
  result->converged = s.converged() ? 1 : 0;
  result->log_likelihood = have ? current.log_likelihood : kNaN;
  result->work_done = s.work_done();
  result->work_total = s.work_total();
  result->neighbour_bytes = s.neighbour_bytes();
  // If the canonical form throws, the estimate is reported as it stands instead of failing the
  // call.
  try {
    result->model = estimate.canonical().to_public();
  } catch (...) {
    result->model = estimate.to_public();
  }
  // Products are formed in size_t: p = 50000 gives 2.5e9 entries.
  const std::size_t pp = static_cast<std::size_t>(p) * p, qq = static_cast<std::size_t>(q) * q;
  for (int j = 0; j < p; ++j)
    if (beta) beta[j] = have ? current.beta[j] : kNaN;
  for (std::size_t j = 0; j < pp; ++j)
    if (beta_covariance) beta_covariance[j] = have ? current.beta_covariance[j] : kNaN;
  // Taken from the estimate itself, not from its canonical form, so these entries need not match
  // result->model.
  if (working) estimate.working(working);
  bool invertible = have && q > 0;
  std::vector<double> inverse;
  try {
    if (invertible) {
      // A copy, because cholesky_factor overwrites its input and the information is still to be
      // reported below.
      std::vector<double> L = current.information;
      invertible = spatsa::cholesky_factor(L.data(), q, q);
      if (invertible) {
        inverse.assign(qq, 0.0);
        // Column j of the inverse solves L L^T x = e_j, by a forward then a backward solve. For
        // information [4 2; 2 5], L = [2 0; 1 2]; e_0 becomes (0.5, -0.25), then (0.3125, -0.125),
        // stored in inverse[0] and inverse[2].
        for (int j = 0; j < q; ++j) {
          std::vector<double> e(static_cast<std::size_t>(q), 0.0);
          e[j] = 1.0;
          spatsa::solve_lower(L.data(), q, q, e.data());
          spatsa::solve_lower_transpose(L.data(), q, q, e.data());
          for (int i = 0; i < q; ++i) inverse[static_cast<std::size_t>(i) * q + j] = e[i];
        }
      }
    }
  } catch (...) {
    invertible = false;
  }
  // `inverse` is empty or partly filled unless invertible is true, so it is read only then. A
  // singular matrix or refused storage gives NaN here without changing the returned status.
  for (std::size_t j = 0; j < qq; ++j) {
    if (information) information[j] = have ? current.information[j] : kNaN;
    if (information_inverse) information_inverse[j] = invertible ? inverse[j] : kNaN;
  }
  return s.status();
}

// Evaluates another model on the handle's sites and sets, leaving the estimate alone. The outputs
// are written only on success. When sets are kept in pieces, NeighbourSets::cover replaces their
// window even through a const reference, so calls on one handle must not overlap.
int spatsa_polish_log_likelihood(spatsa_polish* polish, const spatsa_covariance_model* model,
                                 int threads, double* log_likelihood, double* beta) noexcept {
  if (polish == nullptr || model == nullptr || log_likelihood == nullptr || threads < 1)
    return SPATSA_POLISH_INVALID;
  const Scoring& s = *polish->scoring;
  if (!s.ready()) return SPATSA_POLISH_NOT_READY;
  try {
    const Model m = model_like(*model, s.estimate());
    if (!same_kind(m, s.estimate())) return SPATSA_POLISH_INVALID;
    const spatsa::polish::ProfileResult r =
        spatsa::polish::evaluate_profile(s.sites(), s.sets(), m, false, threads);
    if (!r.ok) return SPATSA_POLISH_NOT_POSITIVE;
    *log_likelihood = r.log_likelihood;
    if (beta)
      for (int j = 0; j < s.sites().p; ++j) beta[j] = r.beta[j];
    return SPATSA_POLISH_DONE;
  } catch (...) {
    return SPATSA_POLISH_HEAP_REFUSED;
  }
}

// With a null model, uses the current estimate and its beta. With a model given, beta is first
// recomputed under that model, since the stored one belongs to the estimate.
int spatsa_polish_residuals(spatsa_polish* polish, const spatsa_covariance_model* model, int threads,
                            double* residuals) noexcept {
  if (polish == nullptr || residuals == nullptr || threads < 1) return SPATSA_POLISH_INVALID;
  const Scoring& s = *polish->scoring;
  if (!s.ready()) return SPATSA_POLISH_NOT_READY;
  try {
    Model m = s.estimate();
    std::vector<double> beta;
    if (model != nullptr) {
      m = model_like(*model, s.estimate());
      if (!same_kind(m, s.estimate())) return SPATSA_POLISH_INVALID;
      const spatsa::polish::ProfileResult r =
          spatsa::polish::evaluate_profile(s.sites(), s.sets(), m, false, threads);
      if (!r.ok) return SPATSA_POLISH_NOT_POSITIVE;
      beta = r.beta;
    } else {
      // ready() alone does not promise a usable beta; the current evaluation must also have
      // succeeded.
      if (!s.current().ok) return SPATSA_POLISH_NOT_READY;
      beta = s.current().beta;
    }
    return spatsa::polish::normalised_residuals(s.sites(), s.sets(), m, beta.data(), threads,
                                                residuals)
               ? SPATSA_POLISH_DONE
               : SPATSA_POLISH_NOT_POSITIVE;
  } catch (...) {
    return SPATSA_POLISH_HEAP_REFUSED;
  }
}

}  // extern "C"
