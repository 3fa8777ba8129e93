// fit.cpp -- the engine's entries: creating a fit (limits, the table's
// copy into padded row-major storage, the tree, the chains), reading it and
// releasing it.  Running a piece is run.cpp.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engine/fit.h"

namespace spatsa {

// Sets only the code and the text, so each caller still returns its own false or null. vsnprintf
// cuts a long message to the reason buffer and terminates it.
void fail(FitStatus& status, int code, const char* format, ...) {
  status.code = code;
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(status.reason, sizeof status.reason, format, args);
  va_end(args);
}

namespace {

// The widest table: p + 3 entries in every vector stay far inside an int.
constexpr int kMaxColumns = 1 << 20;

// Why the settings are outside their limits, or null when they are within.
bool check_settings(FitStatus& status, const double* data, int ncol, int n,
                    const spatsa_engine_settings* s) {
  // The order of the checks matters: settings are tested for null before any field is read, and n
  // before m, because m's upper limit is n.
  if (s == nullptr) {
    fail(status, SPATSA_ENGINE_INVALID, "no settings given");
    return false;
  }
  if (data == nullptr) {
    fail(status, SPATSA_ENGINE_INVALID, "no site table given");
    return false;
  }
  if (n < 1) {
    fail(status, SPATSA_ENGINE_INVALID, "n = %d: there must be at least one site", n);
    return false;
  }
  // The smallest table, ncol = 3, leaves p = 1, a fit with an intercept and no covariates.
  if (ncol < 3 || ncol > kMaxColumns) {
    fail(status, SPATSA_ENGINE_INVALID,
         "ncol = %d: the table needs x, z and the response (3 <= ncol <= %d)",
         ncol, kMaxColumns);
    return false;
  }
  if (s->m < 1 || s->m > n) {
    fail(status, SPATSA_ENGINE_INVALID,
         "m = %d: the subsample must have 1 to n = %d sites", s->m, n);
    return false;
  }
  if (s->t0 < 1) {
    fail(status, SPATSA_ENGINE_INVALID, "t0 = %d: the gain constant must be >= 1", s->t0);
    return false;
  }
  if (s->niter < 1) {
    fail(status, SPATSA_ENGINE_INVALID, "niter = %d: at least one iteration", s->niter);
    return false;
  }
  if (s->chains < 1 || s->chains > SPATSA_ENGINE_MAX_CHAINS) {
    fail(status, SPATSA_ENGINE_INVALID, "chains = %d: between 1 and %d",
         s->chains, SPATSA_ENGINE_MAX_CHAINS);
    return false;
  }
  if (s->scheme == SPATSA_SCHEME_CLUSTERS) {
    // The product is taken in 64 bits. With clusters = 65536 and cluster_size = 65537 it is
    // 4295032832, which cut to 32 bits would be 65536 and would wrongly match m = 65536.
    if (s->clusters < 1 || s->cluster_size < 1 ||
        static_cast<long long>(s->clusters) * s->cluster_size != s->m) {
      fail(status, SPATSA_ENGINE_INVALID,
           "clusters = %d of cluster_size = %d: both >= 1 with clusters * "
           "cluster_size = m = %d",
           s->clusters, s->cluster_size, s->m);
      return false;
    }
  } else if (s->scheme != SPATSA_SCHEME_UNIFORM) {
    fail(status, SPATSA_ENGINE_INVALID,
         "scheme = %d: SPATSA_SCHEME_UNIFORM (0) or SPATSA_SCHEME_CLUSTERS (1)",
         s->scheme);
    return false;
  }
  // The workspace must be addressable: m^2 doubles per matrix.
  if (static_cast<double>(s->m) * s->m * 8.0 >
      static_cast<double>(PTRDIFF_MAX) / sizeof(double)) {
    // The test above runs in double so that m * m cannot overflow an int. With a 64-bit ptrdiff_t
    // it refuses m above about 3.8e8, before any allocation is tried.
    fail(status, SPATSA_ENGINE_HEAP_REFUSED, "m = %d: the workspace cannot be addressed", s->m);
    return false;
  }
  return true;
}

// Indexed by the column number j < 3 in copy_table, so the order must stay that of the table's
// first three columns.
const char* kColumnNames[] = {"x", "z", "the response"};

// Copies the column-major table into storage[1 ..] row by row (only
// checks it when storage is null), refusing the first value that is not
// finite.
bool copy_table(FitStatus& status, const double* data, int n, int ncol,
                double* storage) {
  const std::size_t rows = static_cast<std::size_t>(n);
  const std::size_t cols = static_cast<std::size_t>(ncol);
  // A null storage stays null here, and that is what turns the copy below into a check only.
  double* const out = storage != nullptr ? storage + 1 : nullptr;
  // The walk follows the source's columns, so the value reported is the first in column order: a
  // bad x at site 9 is named before a bad response at site 1. On refusal the storage is left
  // partly filled and the caller must discard it.
  for (std::size_t j = 0; j < cols; ++j) {
    const double* column = data + j * rows;
    for (std::size_t i = 0; i < rows; ++i) {
      const double v = column[i];
      if (!std::isfinite(v)) {
        // Sites and covariates are named from 1: j = 3 is covariate 1.
        if (j < 3)
          fail(status, SPATSA_ENGINE_INVALID, "site %zu: %s is not finite", i + 1,
               kColumnNames[j]);
        else
          fail(status, SPATSA_ENGINE_INVALID, "site %zu: covariate %zu is not finite",
               i + 1, j - 2);
        return false;
      }
      // Turns the layout round: with ncol = 4, the response (j = 2) of the second site (i = 1)
      // goes to out[6], which is storage[7] behind the pad.
      if (out != nullptr) out[i * cols + j] = v;
    }
  }
  return true;
}

// Whether all sites share one pair of coordinates (one site included):
// then no distance is positive and the range would stay at its random
// start.
bool all_sites_coincide(const SiteStore& sites) {
  // Compares exactly against site 0, which is meaningful because copy_table has already refused
  // NaN. One site that differs in x or z alone is enough for false; with n = 1 the loop does not
  // run and the result is true.
  const double x = site_value(sites, 0, 0), z = site_value(sites, 0, 1);
  for (int i = 1; i < sites.n; ++i)
    if (site_value(sites, i, 0) != x || site_value(sites, i, 1) != z) return false;
  return true;
}

// Also takes a half-built fit, since create calls it from every failure after the object exists:
// members not reached yet are still null or zero. The chains go first, then the tree, then the
// storage, because the earlier ones were given pointers into the later ones.
void release(spatsa_engine* fit) {
  if (fit == nullptr) return;
  release_model(*fit);
  // Counts down from built, not chains, because construction can stop midway and the remaining
  // slots are raw memory.
  for (int k = fit->built - 1; k >= 0; --k) fit->chain[k].~Chain();
  std::free(fit->chain);
  fit->index.reset();
  std::free(fit->storage);
  // The object was placed in malloc'd memory, so its destructor is run by hand before free; delete
  // would not match.
  fit->~spatsa_engine();
  std::free(fit);
}

// A size below 1 must be turned away before the cast, which would make a negative size huge. A
// reason too long for the caller's buffer is cut and still terminated.
void copy_reason(const FitStatus& status, char* reason, int reason_size) {
  if (reason == nullptr || reason_size < 1) return;
  std::snprintf(reason, static_cast<std::size_t>(reason_size), "%s", status.reason);
}

// A fit of the table; `in_place`: read where it stands instead of copied
// (the design's exponential only); with `model`, under that covariance
// model (weights null or n values) instead of the design's exponential.
spatsa_engine* create(const double* data, int ncol, int n,
                      const spatsa_engine_settings* settings, bool in_place,
                      FitStatus& status, const spatsa_covariance_model* model = nullptr,
                      const double* weights = nullptr) {
  // Must come first: the size_t casts below rely on n and ncol being positive.
  if (!check_settings(status, data, ncol, n, settings)) return nullptr;
  const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(ncol);
  // Dividing the limit instead of multiplying the count keeps the test itself from overflowing;
  // the extra 1 is the pad double.
  if (values + 1 > std::numeric_limits<std::size_t>::max() / sizeof(double)) {
    fail(status, SPATSA_ENGINE_HEAP_REFUSED, "the table of n = %d rows of %d cannot be addressed", n, ncol);
    return nullptr;
  }

  void* block = std::malloc(sizeof(spatsa_engine));
  if (block == nullptr) {
    fail(status, SPATSA_ENGINE_HEAP_REFUSED, "storage refused for the fit object");
    return nullptr;
  }
  // From here on a failure must go through release, which frees whatever has been attached to the
  // fit so far.
  spatsa_engine* fit = new (block) spatsa_engine();
  fit->t0 = settings->t0;
  fit->niter = settings->niter;
  fit->chains = settings->chains;
  fit->scheme = SchemeSpec{settings->scheme == SPATSA_SCHEME_CLUSTERS ? SchemeKind::kClusters
                                                                      : SchemeKind::kUniform,
                           settings->m, settings->clusters, settings->cluster_size};
  // The caller's cluster fields are not checked for the uniform scheme, so they are zeroed here
  // and spatsa_engine_describe reports 0 for both.
  if (fit->scheme.kind == SchemeKind::kUniform) fit->scheme.clusters = fit->scheme.cluster_size = 0;

  if (in_place) {
    // Null storage asks for the finiteness check alone. The fit then keeps the caller's pointer,
    // so the table must outlive the fit and stay unchanged; fit->storage remains null, so release
    // does not free the caller's memory.
    if (!copy_table(status, data, n, ncol, nullptr)) {
      release(fit);
      return nullptr;
    }
    fit->sites = SiteStore{data, n, ncol, ncol - 2, true};
  } else {
    // One pad double before the rows, so that every row's unit-offset
    // pointer (one before its first value) lies inside the block.
    fit->storage = static_cast<double*>(std::malloc(sizeof(double) * (values + 1)));
    if (fit->storage == nullptr) {
      fail(status, SPATSA_ENGINE_HEAP_REFUSED,
           "storage refused for the copy of the site table (%zu doubles)", values);
      release(fit);
      return nullptr;
    }
    fit->storage[0] = 0.0;
    if (!copy_table(status, data, n, ncol, fit->storage)) {
      release(fit);
      return nullptr;
    }
    // rows points past the pad, so site_value counts from the first real value.
    fit->sites = SiteStore{fit->storage + 1, n, ncol, ncol - 2};
  }
  // Needs fit->sites set, as it reads through site_value, and runs before the costlier tree and
  // chains are built.
  if (all_sites_coincide(fit->sites)) {
    fail(status, SPATSA_ENGINE_INVALID,
         "every site has the same coordinates, so the data say nothing about the range");
    release(fit);
    return nullptr;
  }

  if (fit->scheme.kind == SchemeKind::kClusters) {
    // The same points in either layout: x and z of site i, the tree's
    // point i.
    const std::size_t stride = in_place ? 1 : static_cast<std::size_t>(ncol);
    // With n = 100 and ncol = 5, the z of site i = 7 is at rows[100 + 7] = rows[107] in place, and
    // at rows[1 + 7 * 5] = rows[36] in the copy.
    const std::size_t z_at = in_place ? static_cast<std::size_t>(n) : 1;
    fit->index = NeighbourIndex::build({fit->sites.rows, fit->sites.rows + z_at, stride,
                                        static_cast<std::size_t>(n)});
    if (fit->index == nullptr) {
      fail(status, SPATSA_ENGINE_HEAP_REFUSED, "storage refused for the neighbour tree");
      release(fit);
      return nullptr;
    }
  }

  // A model fit returns from this branch, so fit->chain stays null and built stays 0, which
  // release handles. On refusal build_model_chains has set the status itself.
  if (model != nullptr) {
    if (!build_model_chains(*fit, *model, weights, settings->seed, status)) {
      release(fit);
      return nullptr;
    }
    status.code = SPATSA_ENGINE_MORE;
    status.reason[0] = '\0';
    fit->status = status;
    return fit;
  }
  // Raw memory only: a Chain cannot be copied or moved, so each is constructed in its final place
  // below.
  fit->chain = static_cast<Chain*>(
      std::malloc(sizeof(Chain) * static_cast<std::size_t>(fit->chains)));
  if (fit->chain == nullptr) {
    fail(status, SPATSA_ENGINE_HEAP_REFUSED, "storage refused for %d chains", fit->chains);
    release(fit);
    return nullptr;
  }
  const std::uint64_t seed = settings->seed;
  for (int k = 0; k < fit->chains; ++k) {
    // Every chain gets the same seed and its own number k, which is what tells their random
    // streams apart.
    new (&fit->chain[k]) Chain(fit->sites, fit->storage, fit->index.get(), fit->scheme,
                               seed, static_cast<std::uint64_t>(k));
    // Counted before ok() is asked, so that a chain whose scratch was refused is still destroyed
    // by release: if chain 2 fails, built is 3 and all three destructors run.
    ++fit->built;
    if (!fit->chain[k].ok()) {
      fail(status, SPATSA_ENGINE_HEAP_REFUSED,
           "storage refused for the workspace of chain %d (m = %d)", k, settings->m);
      release(fit);
      return nullptr;
    }
    fit->chain[k].start();
  }
  // The status is kept twice: in the caller's variable for this call and in the fit for the later
  // ones.
  status.code = SPATSA_ENGINE_MORE;
  status.reason[0] = '\0';
  fit->status = status;
  return fit;
}

bool finished(const spatsa_engine& fit) { return fit.status.code == SPATSA_ENGINE_DONE; }

// A null array means the caller did not ask for that result. The count is 64-bit because
// read_estimates passes width times chains.
void fill_nan(double* out, long long count) {
  if (out == nullptr) return;
  for (long long i = 0; i < count; ++i) out[i] = std::numeric_limits<double>::quiet_NaN();
}

// The estimates of a finished fit; NaN and the fit's status otherwise.
int read_estimates(const spatsa_engine* fit, double* combined, double* chain_average,
                   double* mc_se, double* rhat) {
  // A null fit leaves the output arrays untouched, since there is no width to fill them by.
  if (fit == nullptr) return SPATSA_ENGINE_INVALID;
  const int width = fit_width(*fit);
  if (!finished(*fit)) {
    fill_nan(combined, width);
    fill_nan(chain_average, static_cast<long long>(width) * fit->chains);
    fill_nan(mc_se, width);
    fill_nan(rhat, width);
    return fit->status.code;
  }
  combine_fit_chains(*fit, combined, chain_average, mc_se, rhat);
  return SPATSA_ENGINE_DONE;
}

}  // namespace

const SiteStore& engine_sites(const spatsa_engine* fit) { return fit->sites; }
bool engine_has_model(const spatsa_engine* fit) { return fit->model != nullptr; }
// The tree stays owned by the fit; the pointer ends with it.
const NeighbourIndex* engine_neighbours(const spatsa_engine* fit) { return fit->index.get(); }
SchemeSpec engine_scheme(const spatsa_engine* fit) { return fit->scheme; }
int engine_t0(const spatsa_engine* fit) { return fit->t0; }
int engine_niter(const spatsa_engine* fit) { return fit->niter; }

}  // namespace spatsa

using spatsa::FitStatus;

namespace spatsa {
namespace {

// Shared by the two entries without a model. Both status and reason may be null, so the outcome is
// built in a local first; on success the reason is written as an empty string.
spatsa_engine* create_entry(const double* data, int ncol, int n,
                            const spatsa_engine_settings* settings, bool in_place,
                            int* status, char* reason, int reason_size) noexcept {
  FitStatus outcome;
  spatsa_engine* fit = nullptr;
  try {
    fit = create(data, ncol, n, settings, in_place, outcome);
  } catch (...) {  // nothing below throws; kept so that nothing ever crosses
    fail(outcome, SPATSA_ENGINE_HEAP_REFUSED, "storage refused");
    fit = nullptr;
  }
  if (status != nullptr) *status = outcome.code;
  copy_reason(outcome, reason, reason_size);
  return fit;
}

}  // namespace
}  // namespace spatsa

// The table is copied, so the caller may release it once this returns.
extern "C" spatsa_engine* spatsa_engine_create(const double* data, int ncol, int n,
                                               const spatsa_engine_settings* settings,
                                               int* status, char* reason,
                                               int reason_size) noexcept {
  return spatsa::create_entry(data, ncol, n, settings, false, status, reason, reason_size);
}

extern "C" spatsa_engine* spatsa_engine_create_in_place(const double* data, int ncol, int n,
                                                        const spatsa_engine_settings* settings,
                                                        int* status, char* reason,
                                                        int reason_size) noexcept {
  return spatsa::create_entry(data, ncol, n, settings, true, status, reason, reason_size);
}

// Copies the table, as in_place is false. A null model is refused here because create would take
// it as a request for the design's exponential.
extern "C" spatsa_engine* spatsa_engine_create_model(
    const double* data, int ncol, int n, const double* weights,
    const spatsa_covariance_model* model, const spatsa_engine_settings* settings, int* status,
    char* reason, int reason_size) noexcept {
  FitStatus outcome;
  spatsa_engine* fit = nullptr;
  if (model == nullptr) {
    spatsa::fail(outcome, SPATSA_ENGINE_INVALID, "no covariance model given");
  } else {
    try {
      fit = spatsa::create(data, ncol, n, settings, false, outcome, model, weights);
    } catch (...) {
      spatsa::fail(outcome, SPATSA_ENGINE_HEAP_REFUSED, "storage refused");
      fit = nullptr;
    }
  }
  if (status != nullptr) *status = outcome.code;
  spatsa::copy_reason(outcome, reason, reason_size);
  return fit;
}

extern "C" int spatsa_engine_width(const spatsa_engine* fit) noexcept {
  return fit == nullptr ? SPATSA_ENGINE_INVALID : spatsa::fit_width(*fit);
}

extern "C" void spatsa_engine_destroy(spatsa_engine* fit) noexcept { spatsa::release(fit); }

// The text belongs to the fit: it must not be freed, and it is gone once the fit is destroyed.
extern "C" const char* spatsa_engine_reason(const spatsa_engine* fit) noexcept {
  if (fit == nullptr) return "no fit (a null handle)";
  return fit->status.reason;
}

extern "C" int spatsa_engine_describe(const spatsa_engine* fit,
                                      spatsa_engine_info* info) noexcept {
  if (fit == nullptr || info == nullptr) return SPATSA_ENGINE_INVALID;
  info->n = fit->sites.n;
  info->ncol = fit->sites.ncol;
  info->p = fit->sites.p;
  info->scheme = fit->scheme.kind == spatsa::SchemeKind::kClusters ? SPATSA_SCHEME_CLUSTERS
                                                                   : SPATSA_SCHEME_UNIFORM;
  info->m = fit->scheme.m;
  info->clusters = fit->scheme.clusters;
  info->cluster_size = fit->scheme.cluster_size;
  info->t0 = fit->t0;
  info->niter = fit->niter;
  info->chains = fit->chains;
  // Reports the chain that is furthest behind, starting from the upper bound niter: with niter =
  // 1000 and chains at 400, 350 and 400, accepted is 350.
  int accepted = fit->niter;
  for (int k = 0; k < fit->chains; ++k)
    if (spatsa::chain_accepted(*fit, k) < accepted) accepted = spatsa::chain_accepted(*fit, k);
  info->accepted = accepted;
  info->status = fit->status.code;
  // Zero when the caller's table is read in place, since the fit then holds no copy. Otherwise the
  // pad counts too: n = 100 and ncol = 5 give 501 doubles, 4008 bytes. The product is formed in
  // double to avoid int overflow.
  info->site_bytes = fit->storage == nullptr
                        ? 0.0
                        : sizeof(double) * (static_cast<double>(fit->sites.n) * fit->sites.ncol + 1);
  info->neighbour_bytes = fit->index ? static_cast<double>(fit->index->bytes()) : 0.0;
  double work = 0.0;
  for (int k = 0; k < fit->chains; ++k) work += static_cast<double>(spatsa::chain_bytes(*fit, k));
  info->workspace_bytes = work;
  return fit->status.code;
}

extern "C" int spatsa_engine_chain(const spatsa_engine* fit, int k, double* theta,
                                   int* accepted, int* restarts, int* restart_at,
                                   int restart_at_len) noexcept {
  if (fit == nullptr || k < 0 || k >= fit->chains) return SPATSA_ENGINE_INVALID;
  using namespace spatsa;
  if (theta != nullptr) {
    chain_theta(*fit, k, theta);
    // A failed fit stopped its other chains wherever the failing piece
    // ended; none of their iterates means anything any more.
    if (fit->status.code < 0)
      for (int j = 0; j < fit_width(*fit); ++j) theta[j] = std::numeric_limits<double>::quiet_NaN();
  }
  // The full count is returned even when the log is shorter, so a caller can tell that restart_at
  // was cut: 5 logged restarts with restart_at_len = 2 write two entries and still report 5.
  const int made = chain_restarts(*fit, k);
  if (accepted != nullptr) *accepted = chain_accepted(*fit, k);
  if (restarts != nullptr) *restarts = made;
  if (restart_at != nullptr) {
    const int stored = made < kMaxRejectedAttempts ? made : kMaxRejectedAttempts;
    for (int r = 0; r < stored && r < restart_at_len; ++r)
      restart_at[r] = chain_restart_log(*fit, k)[r];
  }
  return fit->status.code;
}

extern "C" int spatsa_engine_estimate(const spatsa_engine* fit, double* theta) noexcept {
  return spatsa::read_estimates(fit, theta, nullptr, nullptr, nullptr);
}

// Until the fit is done, the arrays given are filled with NaN and the fit's current code is
// returned; chain_average needs room for width times chains values, the other two for width.
extern "C" int spatsa_engine_diagnostics(const spatsa_engine* fit, double* chain_average,
                                         double* mc_se, double* rhat) noexcept {
  return spatsa::read_estimates(fit, nullptr, chain_average, mc_se, rhat);
}
