// scoring.cpp -- the polish's phases and its steps (Fisher scoring, then
// secant-corrected curvature) with step halving.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <new>

#include "linalg/dense_cholesky.h"
#include "polish/ordering.h"
#include "polish/scoring.h"
#include "polish/sites.h"

namespace spatsa {
namespace polish {

namespace {

using covariance::Model;

// A trial counts as not lower when it is within rounding of the current
// log-likelihood (a few units in the last place of a sum over n sites).
constexpr double kRounding = 1e-12;
bool not_lower(double trial, double current) {
  return trial >= current - kRounding * std::max(1.0, std::fabs(current));
}
// ... and as flat when it is within rounding on either side.
bool flat(double trial, double current) {
  return trial <= current + kRounding * std::max(1.0, std::fabs(current));
}
// Steps in a row that leave the log-likelihood flat end the polish: the
// steps then move within rounding of the maximum (a tolerance below what
// rounding lets a step reach), or circle a kink (the spherical family's
// likelihood is not smooth in phi), and would go on to the step limit.
constexpr int kFlatSteps = 3;

// x = A^-1 g for the symmetric q x q A; false when A is not positive
// definite.
bool solve_information(const std::vector<double>& A, const std::vector<double>& g, int q,
                       std::vector<double>& x) {
  std::vector<double> L = A;
  if (!cholesky_factor(L.data(), q, q)) return false;
  x = g;
  solve_lower(L.data(), q, q, x.data());
  solve_lower_transpose(L.data(), q, q, x.data());
  return true;
}

// Secant pairs are learnt from short steps only: along longer ones the
// gradient's change reflects the curvature far from the maximum, and a
// correction learnt there costs steps to unlearn.  A step is short when it
// is within about half a standard error (s' I s <= kSecantReach) or moves
// no working entry by more than kSecantLength (about 20 % of a parameter; with
// many sites the standard errors are so small that the first rule alone
// leaves Fisher scoring's slow steps in place almost to the end).
// Measured (steps to converge from a distant start, 30 neighbours): on
// exponential fits to Matern 2.5 fields of 10^3 and 10^4 sites, 10-11
// learning from every step, 7-10 with these rules, 10-20 by Fisher scoring
// alone; on exponential fields of 600 sites whose nugget's maximum is near
// 0, where the curvature in log tau2 changes fast, 7-8 (learning from steps
// up to s' I s <= 3: 7-11; Fisher scoring 7-15); on the bench's table of
// 10^6 sites from the engine's 250-iteration estimate, 7 (the half-standard-
// error rule alone: 9; with a length of 0.1: 8).
constexpr double kSecantReach = 0.3;
constexpr double kSecantLength = 0.2;

// The rise g's - s'(I + A)s / 2 that the quadratic model of the
// log-likelihood promises for the step s.
double predicted_rise(const std::vector<double>& I, const std::vector<double>& A,
                      const std::vector<double>& g, const std::vector<double>& s) {
  const std::size_t q = s.size();
  double rise = 0.0;
  for (std::size_t i = 0; i < q; ++i) {
    double Bs = 0.0;
    for (std::size_t j = 0; j < q; ++j) Bs += (I[i * q + j] + A[i * q + j]) * s[j];
    rise += g[i] * s[i] - 0.5 * s[i] * Bs;
  }
  return rise;
}

// Working entries held at a limit for the next step: within kNearLimit of
// a limit with the gradient pointing past it (an epsilon-active set).
// Their rows and columns of A and g are cut to the unit row and 0, so that
// solving A s = g gives them no step and the others the step of the
// remaining parameters (a projected Newton step; Bertsekas 1982); a held
// entry is then moved onto its limit.  Without
// it, a smoothness whose maximum lies at its limit (a field the Matern
// cannot tell from a smoother one) was pushed past the limit by every step,
// the step's projection was no ascent step, and the halvings ran out: on
// fields of 200 sites the polish ended up to 1.4 log-likelihood units short
// of the constrained maximum, not converged.  Held only at the limit
// exactly, a smoothness at 24.998 still met that end.
constexpr double kNearLimit = 1e-3;  // on the working scale (log nu: 0.1 %)
constexpr double kNuggetFloor = 1e-6;
std::vector<char> held_at_limits(const Model& model, const std::vector<double>& g) {
  const int q = model.working_size();
  std::vector<double> w(static_cast<std::size_t>(q));
  model.working(w.data());
  std::vector<char> held(static_cast<std::size_t>(q), 0);
  for (int j = 0; j < q; ++j) {
    double lo, hi;
    model.working_limits(j, &lo, &hi);
    const double near = kNearLimit;
    // A nugget below kNuggetFloor of the partial sill with the gradient
    // pointing down is held as well: its maximum is 0, which the log
    // scale reaches only after ever longer steps (on fields of 155 sites
    // whose maximum is there the polish walked log tau2 down to the step
    // limit, each step scaled to the cap by that entry, the others frozen).
    const bool nugget_gone = model.working_slot(j) == covariance::kNugget && g[j] < 0.0 &&
                             model.value(covariance::kNugget) <
                                 kNuggetFloor * model.value(covariance::kPartialSill);
    held[j] = (std::isfinite(lo) && w[j] <= lo + near && g[j] < 0.0) ||
              (std::isfinite(hi) && w[j] >= hi - near && g[j] > 0.0) || nugget_gone;
  }
  return held;
}

void cut_held(const std::vector<char>& held, std::vector<double>& A, std::vector<double>& g) {
  const std::size_t q = g.size();
  for (std::size_t j = 0; j < q; ++j) {
    if (!held[j]) continue;
    for (std::size_t k = 0; k < q; ++k) A[j * q + k] = A[k * q + j] = 0.0;
    A[j * q + j] = 1.0;
    g[j] = 0.0;
  }
}

double largest_entry(const std::vector<double>& v) {
  double largest = 0.0;
  for (double s : v) largest = std::max(largest, std::fabs(s));
  return largest;
}

}  // namespace

Scoring::Scoring(OrderedSites sites, const Model& start, const spatsa_polish_settings& settings,
                 Curvature curvature)
    : sites_(std::move(sites)),
      settings_(settings),
      evaluation_(sites_, sets_),
      current_model_(start),
      trial_model_(start),
      curvature_(curvature) {
  const std::size_t n = sites_.n;
  exact_ = n <= static_cast<std::size_t>(settings.exact_max_sites) ||
           static_cast<std::size_t>(settings.neighbours) >= n - 1;
  k_ = exact_ ? static_cast<int>(n - 1) : settings.neighbours;
}

double Scoring::work_total() const {
  const double n = static_cast<double>(sites_.n);
  return n + n * (settings_.max_steps + 1.0);
}

bool Scoring::sets_in_pieces() const {
  if (exact_) return false;  // every earlier site: small tables only
  if (settings_.neighbour_sets == SPATSA_SETS_WHOLE) return false;
  if (settings_.neighbour_sets == SPATSA_SETS_IN_PIECES) return true;
  return static_cast<double>(sites_.n) * k_ * 4.0 > SPATSA_SETS_WHOLE_BYTES;
}

double Scoring::neighbour_bytes() const {
  if (sets_ready_) return sets_.bytes();
  return sets_in_pieces() ? 0.0 : static_cast<double>(sites_.n) * k_ * 4.0;
}

void Scoring::fail(int status, const std::string& why) {
  status_ = status;
  reason_ = why;
  phase_ = Phase::kFailed;
}

void Scoring::finish(bool converged) {
  converged_ = converged;
  status_ = SPATSA_POLISH_DONE;
  phase_ = Phase::kDone;
}

bool Scoring::order_piece() noexcept {
  try {
    // With anisotropy, the order and the neighbours are those of the
    // start's distance: the search runs on points whose Euclidean distance
    // is the model's (its axes, the minor one stretched by the ratio).
    const bool anisotropic = current_model_.anisotropic();
    const covariance::Point* at = anisotropic ? search_points_.data() : sites_.points.data();
    if (!grid_ && order_.empty()) {
      if (anisotropic) {
        search_points_.resize(sites_.n);
        for (std::size_t i = 0; i < sites_.n; ++i)
          search_points_[i] = current_model_.search_point(sites_.points[i]);
        at = search_points_.data();
      }
      switch (settings_.order) {
        case SPATSA_ORDER_EXACT_MAXMIN:
          if (!exact_maxmin_order(at, sites_.n, order_)) return false;
          break;
        case SPATSA_ORDER_RANDOM:
          if (!random_order(sites_.n, settings_.seed, order_)) return false;
          break;
        default:
          // The grid takes the points it orders over (no copy of them) and
          // hands them back in its order.
          grid_.reset(new GridOrder(std::move(anisotropic ? search_points_ : sites_.points),
                                    settings_.seed));
      }
      if (grid_) return true;  // the grid's pieces follow
    }
    if (grid_) {
      if (!grid_->advance()) return false;
      if (!grid_->done()) return true;
      order_ = grid_->take();
      (anisotropic ? search_points_ : sites_.points) = grid_->take_points();
      grid_.reset();
      points_in_order_ = true;
      return true;  // the permutation is the next piece
    }
    permute_sites_in_place(sites_, order_, !points_in_order_ || anisotropic);
    if (anisotropic && !points_in_order_) {
      std::vector<covariance::Point> ordered(sites_.n);
      for (std::size_t t = 0; t < sites_.n; ++t) ordered[t] = search_points_[order_[t]];
      search_points_.swap(ordered);
    }
    order_ = std::vector<std::uint32_t>();
    search_.reset(new OrderedNeighbourSearch(anisotropic ? search_points_.data() : sites_.points.data(),
                                             sites_.n, k_,
                                             current_model_.metric() == covariance::Metric::kSphere,
                                             sets_in_pieces()));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int Scoring::run(std::size_t work, int threads) noexcept {
  if (phase_ == Phase::kDone || phase_ == Phase::kFailed) return status_;
  try {
    if (phase_ == Phase::kOrder) {
      // One piece of the order (the sort, a level, or the permutation of
      // the sites) per call.
      if (!order_piece()) {
        fail(SPATSA_POLISH_HEAP_REFUSED, "storage for the order refused");
        return status_;
      }
      if (search_) phase_ = Phase::kSearch;
      return status_;
    }
    if (phase_ == Phase::kSearch) {
      if (!search_prepared_) {
        if (!search_->prepare()) {
          fail(SPATSA_POLISH_HEAP_REFUSED, "storage for the neighbour sets refused");
          return status_;
        }
        search_prepared_ = true;
        return status_;
      }
      const std::size_t before = search_->next();
      if (!search_->advance(work, threads)) {
        fail(SPATSA_POLISH_HEAP_REFUSED, "storage for the neighbour search refused");
        return status_;
      }
      work_done_ += static_cast<double>(search_->next() - before);
      if (!search_->done()) return status_;
      sets_ = search_->take();
      sets_ready_ = true;
      search_.reset();
      // Sets in pieces search the points again at every evaluation.
      if (!sets_.in_pieces()) search_points_ = std::vector<covariance::Point>();
      phase_ = Phase::kEvaluate;
      evaluating_trial_ = false;
      if (!evaluation_.start(current_model_, true, threads)) {
        fail(SPATSA_POLISH_HEAP_REFUSED, "storage for the likelihood refused");
        return status_;
      }
      return status_;  // the search was this piece's work
    }
    // kEvaluate
    const std::size_t before = evaluation_.next();
    const bool ok = evaluation_.advance(work, threads);
    if (evaluation_.heap_refused()) {
      fail(SPATSA_POLISH_HEAP_REFUSED, "storage for the likelihood refused");
      return status_;
    }
    if (ok) work_done_ += static_cast<double>(evaluation_.next() - before);
    if (ok && !evaluation_.done()) return status_;
    decide();
    return status_;
  } catch (const std::bad_alloc&) {
    fail(SPATSA_POLISH_HEAP_REFUSED, "storage refused");
    return status_;
  }
}

// An evaluation is complete (or failed): accept, halve or stop.
void Scoring::decide() {
  ProfileResult result = evaluation_.done() && evaluation_.next() == sites_.n ? evaluation_.result()
                                                                              : ProfileResult();
  if (!evaluating_trial_) {
    if (!result.ok) {
      fail(SPATSA_POLISH_NOT_POSITIVE,
           "the likelihood cannot be formed at the start: a conditional covariance or X' S^-1 X "
           "is not positive definite, or a value is not finite");
      return;
    }
    current_ = std::move(result);
    plan_step();
    return;
  }
  if (result.ok && not_lower(result.log_likelihood, current_.log_likelihood)) {
    step_ = moved_;  // what the estimate moved by
    flat_steps_ = flat(result.log_likelihood, current_.log_likelihood) ? flat_steps_ + 1 : 0;
    // A corrected step that rose by less than a tenth of what its quadratic
    // model g's - s'Bs / 2 promised is kept, but the correction is given up
    // (it led a fuzzed spherical table of 24 sites through 86000 steps of
    // tiny rises where Fisher scoring took a few).
    if (secant_step_ && result.log_likelihood - current_.log_likelihood <
                            0.1 * predicted_rise(current_.information, correction_, current_.gradient, step_)) {
      correction_.clear();
      secant_abandoned_ = true;
    }
    const std::vector<double> before = current_.gradient;
    current_ = std::move(result);
    current_model_ = trial_model_;
    ++steps_;
    if (curvature_ == Curvature::kSecant && !secant_abandoned_) learn_curvature(before);
    if (largest_entry(step_) < settings_.tolerance) {
      finish(true);
      return;
    }
    if (steps_ >= settings_.max_steps || flat_steps_ >= kFlatSteps) {
      finish(false);
      return;
    }
    plan_step();
    return;
  }
  // Lower (or not computable).  A secant-corrected step is replaced by the
  // Fisher step from the same point, and the polish goes on by Fisher
  // scoring: where the likelihood is not smooth (the spherical family's in
  // phi) or the secant pairs mislead, corrections learnt again and again
  // sent the steps crawling through thousands of halvings on tiny tables.
  // A Fisher step is halved.
  if (secant_step_) {
    correction_.clear();
    secant_abandoned_ = true;
    plan_step();
    return;
  }
  ++halvings_;
  ++halvings_this_step_;
  for (double& s : step_) s *= 0.5;
  try_step();
}

// The secant update after the step step_ from a point with gradient
// `before` to the current one: B = I + A at the new point is updated so that
// B s = y, y = g_before - g_now (the change of the gradient along s, which
// the observed curvature gives), by BFGS with Powell's damping (y is pulled
// towards B s when y's < 0.2 s'Bs, which keeps B positive definite where the
// log-likelihood is not concave along s).  A becomes the update minus I.
// A step that is not short (above) forgets what was learnt.
void Scoring::learn_curvature(const std::vector<double>& before) {
  const int q = current_model_.working_size();
  const std::size_t uq = static_cast<std::size_t>(q);
  const std::vector<double>& I = current_.information;
  if (correction_.size() != uq * uq) correction_.assign(uq * uq, 0.0);
  std::vector<double> B(uq * uq), Bs(uq, 0.0), y(uq);
  for (std::size_t j = 0; j < uq * uq; ++j) B[j] = I[j] + correction_[j];
  double sBs = 0.0, ys = 0.0;
  for (int i = 0; i < q; ++i) {
    for (int j = 0; j < q; ++j) Bs[i] += B[i * uq + j] * step_[j];
    y[i] = before[i] - current_.gradient[i];
  }
  for (int i = 0; i < q; ++i) {
    sBs += step_[i] * Bs[i];
    ys += y[i] * step_[i];
  }
  double sIs = 0.0;
  for (int i = 0; i < q; ++i)
    for (int j = 0; j < q; ++j) sIs += step_[i] * I[i * uq + j] * step_[j];
  const bool short_step = sIs <= kSecantReach || largest_entry(step_) <= kSecantLength;
  if (!(sBs > 0.0) || !std::isfinite(sBs) || !std::isfinite(ys) || !short_step) {
    correction_.assign(uq * uq, 0.0);
    return;
  }
  if (ys < 0.2 * sBs) {
    const double theta = 0.8 * sBs / (sBs - ys);
    for (int i = 0; i < q; ++i) y[i] = theta * y[i] + (1.0 - theta) * Bs[i];
    ys = 0.2 * sBs;
  }
  for (int i = 0; i < q; ++i)
    for (int j = 0; j < q; ++j)
      correction_[i * uq + j] = B[i * uq + j] - Bs[i] * Bs[j] / sBs + y[i] * y[j] / ys - I[i * uq + j];
}

// The step from the current estimate: B^-1 g with B = I + A (A empty before
// the first step, or after a correction that left B indefinite: then the
// Fisher step).
void Scoring::plan_step() {
  const int q = current_model_.working_size();
  if (settings_.max_steps == 0 || q == 0) {
    finish(q == 0);
    return;
  }
  const std::vector<char> held = held_at_limits(current_model_, current_.gradient);
  std::vector<double> g = current_.gradient;
  std::vector<double> I = current_.information;
  cut_held(held, I, g);
  bool planned = false;
  if (!correction_.empty()) {
    std::vector<double> B = current_.information;
    for (std::size_t j = 0; j < B.size(); ++j) B[j] += correction_[j];
    std::vector<double> gB = current_.gradient;
    cut_held(held, B, gB);
    planned = solve_information(B, gB, q, step_);
    // A corrected step that would move an entry by more than the cap is no
    // step near the maximum, where the correction was learnt: Fisher's then.
    if (planned && largest_entry(step_) > SPATSA_POLISH_MAX_STEP) planned = false;
    if (!planned) correction_.clear();
  }
  secant_step_ = planned;
  if (!planned && !solve_information(I, g, q, step_)) {
    // No direction to move in: stop where we are.
    reason_ = "the information is not positive definite at the estimate";
    finish(false);
    return;
  }
  // A held entry goes to its limit (it is within kNearLimit of it; a
  // held nugget, with no limit, stays).
  std::vector<double> w(static_cast<std::size_t>(q));
  current_model_.working(w.data());
  for (int j = 0; j < q; ++j) {
    if (!held[j]) continue;
    double lo, hi;
    current_model_.working_limits(j, &lo, &hi);
    const double limit = current_.gradient[j] > 0.0 ? hi : lo;
    if (std::isfinite(limit)) step_[j] = limit - w[j];
  }
  const double largest = largest_entry(step_);
  if (largest < settings_.tolerance) {
    finish(true);
    return;
  }
  if (largest > SPATSA_POLISH_MAX_STEP)
    for (double& s : step_) s *= SPATSA_POLISH_MAX_STEP / largest;
  halvings_this_step_ = 0;
  try_step();
}

// Starts the evaluation of current + step, halving past models the
// covariance model refuses.
void Scoring::try_step() {
  const int q = current_model_.working_size();
  std::vector<double> w(static_cast<std::size_t>(q));
  current_model_.working(w.data());
  for (;;) {
    if (halvings_this_step_ > SPATSA_POLISH_MAX_HALVINGS) {
      // No halving raised the likelihood: the estimate is as close to the
      // maximum as rounding lets a step tell.
      finish(largest_entry(step_) < settings_.tolerance);
      return;
    }
    std::vector<double> trial(w);
    for (int j = 0; j < q; ++j) {
      // A step past a limit stops at it (the projection of the step).
      double lo, hi;
      current_model_.working_limits(j, &lo, &hi);
      trial[j] = std::fmin(std::fmax(trial[j] + step_[j], lo), hi);
    }
    // Halving shrinks the step before its projection, so that a short
    // enough trial is the unprojected (ascent) step again.
    moved_.resize(trial.size());
    for (int j = 0; j < q; ++j) moved_[j] = trial[j] - w[j];
    trial_model_ = current_model_.with_working(trial.data());
    if (trial_model_.ok()) break;
    ++halvings_;
    ++halvings_this_step_;
    for (double& s : step_) s *= 0.5;
  }
  evaluating_trial_ = true;
  if (!evaluation_.start(trial_model_, true, 1)) fail(SPATSA_POLISH_HEAP_REFUSED, "storage refused");
}

}  // namespace polish
}  // namespace spatsa
