// vecchia_profile.cpp -- the per-position sums of the Vecchia profile
// log-likelihood, its gradient and information (formulas in the header).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "linalg/dense_cholesky.h"
#include "polish/conditional.h"
#include "polish/vecchia_profile.h"
#include "uncertainty/parallel_tasks.h"

namespace spatsa {
namespace polish {

namespace {

using covariance::Model;
using covariance::Point;

constexpr double kLogTwoPi = 1.8378770664093454836;

// The largest set of n positions.
int set_width(const NeighbourSets& sets, std::size_t n) {
  return n > 1 ? static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(sets.k), n - 1)) : 0;
}

// One worker's scratch for sets of up to `width` sites.
struct Scratch {
  int side = 0;
  std::vector<Point> points;
  std::vector<double> weight, K, dK, grad, y, X, b, s, z, db, u, g;
  Scratch(int width, int p, int q, bool derivatives) {
    side = width + 1;
    const std::size_t sd = static_cast<std::size_t>(side);
    points.resize(sd);
    weight.resize(sd);
    K.resize(sd * sd);
    y.resize(sd);
    X.resize(sd * static_cast<std::size_t>(p));
    b.resize(sd);
    u.resize(static_cast<std::size_t>(p) + 1);
    grad.resize(static_cast<std::size_t>(std::max(q, 1)));
    if (derivatives) {
      dK.resize(static_cast<std::size_t>(q) * sd * sd);
      s.resize(sd);
      z.resize(static_cast<std::size_t>(q) * sd);
      db.resize(sd);
      g.resize(static_cast<std::size_t>(q) * (static_cast<std::size_t>(p) + 1));
    }
  }
};

// Gathers position t and its set into the scratch (the set first, t last);
// returns the set's size c.
int gather(const OrderedSites& sites, const NeighbourSets& sets, std::size_t t, Scratch& w) {
  const int c = sets.size(t);
  const std::uint32_t* set = sets.of(t);
  const int p = sites.p;
  const std::size_t side = static_cast<std::size_t>(w.side);
  const bool weighted = !sites.weight.empty();
  for (int a = 0; a <= c; ++a) {
    const std::size_t i = a < c ? set[a] : t;
    w.points[a] = sites.points[i];
    w.weight[a] = weighted ? sites.weight[i] : 1.0;
    w.y[a] = sites.y[i];
    for (int j = 0; j < p; ++j) w.X[j * side + a] = sites.X[i * p + j];
  }
  return c;
}

// Position t's conditional: factors, kriging weights b, and u = (e_y, e_X).
// Returns the conditional variance v (0 when not positive definite).
double conditional(const Model& model, const OrderedSites& sites, const NeighbourSets& sets,
                   std::size_t t, bool derivatives, Scratch& w, int* c_out) {
  const int c = gather(sites, sets, t, w);
  *c_out = c;
  const int ld = w.side;
  const double* weight = sites.weight.empty() ? nullptr : w.weight.data();
  const bool ok = derivatives ? factor_conditional_with_derivatives(model, w.points.data(), c, weight,
                                                                    w.K.data(), w.dK.data(),
                                                                    w.grad.data(), ld)
                              : factor_conditional(model, w.points.data(), c, weight, w.K.data(), ld);
  if (!ok) return 0.0;
  const double* L = w.K.data();
  const double d = L[static_cast<std::size_t>(c) * ld + c];
  for (int a = 0; a < c; ++a) w.b[a] = L[static_cast<std::size_t>(c) * ld + a];
  solve_lower_transpose(L, c, ld, w.b.data());
  const int p = sites.p;
  w.u[0] = w.y[c] - dot(w.b.data(), w.y.data(), c);
  for (int j = 0; j < p; ++j) {
    const double* col = w.X.data() + static_cast<std::size_t>(j) * ld;
    w.u[j + 1] = col[c] - dot(w.b.data(), col, c);
  }
  return d * d;
}

// Adds position t's terms to `sums`; false when its covariance is not
// positive definite or a term is not finite.
bool add_position(const Model& model, const OrderedSites& sites, const NeighbourSets& sets,
                  std::size_t t, Scratch& w, ProfileSums& sums) {
  int c = 0;
  const double v = conditional(model, sites, sets, t, sums.derivatives, w, &c);
  if (!(v > 0.0) || !std::isfinite(v)) return false;
  const int p = sites.p, r = p + 1, q = sums.q, ld = w.side;
  const double inv_v = 1.0 / v;
  sums.log_sd += 0.5 * std::log(v);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j) sums.quadratic[i * r + j] += w.u[i] * w.u[j] * inv_v;
  if (!sums.derivatives) return true;
  const double* L = w.K.data();
  const std::size_t square = static_cast<std::size_t>(ld) * ld;
  double dv[covariance::kSlots];  // q <= kSlots
  for (int a = 0; a < q; ++a) {
    const double* D = w.dK.data() + a * square;
    const double* dk = D + static_cast<std::size_t>(c) * ld;  // row c: dk_a, then dK_tt
    double* z = w.z.data() + static_cast<std::size_t>(a) * ld;
    // s = dK_NN b, z = dk - s (then L_N^-1 z), dv = dK_tt - 2 dk'b + b's.
    for (int i = 0; i < c; ++i) {
      const double si = dot(D + static_cast<std::size_t>(i) * ld, w.b.data(), c);
      w.s[i] = si;
      z[i] = dk[i] - si;
    }
    dv[a] = dk[c] - 2.0 * dot(dk, w.b.data(), c) + dot(w.b.data(), w.s.data(), c);
    solve_lower(L, c, ld, z);
    for (int i = 0; i < c; ++i) w.db[i] = z[i];
    solve_lower_transpose(L, c, ld, w.db.data());
    double* g = w.g.data() + static_cast<std::size_t>(a) * r;
    g[0] = dot(w.db.data(), w.y.data(), c);
    for (int j = 0; j < p; ++j) g[j + 1] = dot(w.db.data(), w.X.data() + static_cast<std::size_t>(j) * ld, c);
    sums.variance[a] += dv[a] * inv_v;
    double* M = sums.mixed.data() + static_cast<std::size_t>(a) * r * r;
    const double half = 0.5 * dv[a] * inv_v * inv_v;
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < r; ++j) M[i * r + j] += half * w.u[i] * w.u[j] + w.u[i] * g[j] * inv_v;
  }
  for (int a = 0; a < q; ++a)
    for (int e = 0; e <= a; ++e) {
      const double value = dot(w.z.data() + static_cast<std::size_t>(a) * ld,
                               w.z.data() + static_cast<std::size_t>(e) * ld, c) * inv_v +
                           0.5 * dv[a] * dv[e] * inv_v * inv_v;
      sums.information[a * q + e] += value;
      if (e != a) sums.information[e * q + a] += value;
    }
  return std::isfinite(sums.log_sd);
}

}  // namespace

void ProfileSums::reset(int p_in, int q_in, bool with_derivatives) {
  p = p_in;
  q = q_in;
  derivatives = with_derivatives;
  log_sd = 0.0;
  const std::size_t r = static_cast<std::size_t>(p) + 1;
  quadratic.assign(r * r, 0.0);
  mixed.assign(derivatives ? static_cast<std::size_t>(q) * r * r : 0, 0.0);
  variance.assign(derivatives ? static_cast<std::size_t>(q) : 0, 0.0);
  information.assign(derivatives ? static_cast<std::size_t>(q) * q : 0, 0.0);
}

void ProfileSums::add(const ProfileSums& o) {
  log_sd += o.log_sd;
  for (std::size_t i = 0; i < quadratic.size(); ++i) quadratic[i] += o.quadratic[i];
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] += o.mixed[i];
  for (std::size_t i = 0; i < variance.size(); ++i) variance[i] += o.variance[i];
  for (std::size_t i = 0; i < information.size(); ++i) information[i] += o.information[i];
}

bool ProfileEvaluation::start(const Model& model, bool derivatives, int threads) noexcept {
  try {
    model_ = model;
    derivatives_ = derivatives;
    heap_refused_ = false;
    next_ = 0;
    total_.reset(sites_.p, model.working_size(), derivatives);
    task_sums_.clear();
    (void)threads;
    return true;
  } catch (const std::bad_alloc&) {
    heap_refused_ = true;
    return false;
  }
}

bool ProfileEvaluation::advance(std::size_t positions, int threads) noexcept {
  const std::size_t n = sites_.n;
  if (next_ >= n) return true;
  const std::size_t per = kProfilePositionsPerTask;
  const std::size_t wanted = (std::max<std::size_t>(positions, 1) + per - 1) / per * per;
  const std::size_t last = std::min(n, next_ + wanted);
  const int tasks = static_cast<int>((last - next_ + per - 1) / per);
  const int workers = worker_count(threads, tasks);
  const int width = set_width(sets_, n);
  try {
    if (task_sums_.size() < static_cast<std::size_t>(tasks)) task_sums_.resize(static_cast<std::size_t>(tasks));
    for (int i = 0; i < tasks; ++i) task_sums_[i].reset(sites_.p, model_.working_size(), derivatives_);
    std::vector<std::unique_ptr<Scratch>> scratch(static_cast<std::size_t>(workers));
    for (auto& s : scratch) s.reset(new Scratch(width, sites_.p, model_.working_size(), derivatives_));
    const std::size_t first = next_;
    const bool ok = run_tasks(tasks, workers, [&](int task, int worker) {
      const std::size_t lo = first + static_cast<std::size_t>(task) * per;
      const std::size_t hi = std::min(last, lo + per);
      Scratch& w = *scratch[static_cast<std::size_t>(worker)];
      for (std::size_t t = lo; t < hi; ++t)
        if (!add_position(model_, sites_, sets_, t, w, task_sums_[task])) return false;
      return true;
    });
    if (!ok) {
      next_ = n + 1;  // failed
      return false;
    }
    for (int i = 0; i < tasks; ++i) total_.add(task_sums_[i]);
    next_ = last;
    return true;
  } catch (const std::bad_alloc&) {
    heap_refused_ = true;
    return false;
  }
}

ProfileResult ProfileEvaluation::result() const {
  ProfileResult out;
  if (next_ != sites_.n) return out;
  const int p = sites_.p, r = p + 1, q = total_.q;
  try {
    // A = X' Sigma^-1 X (rows/columns 1..p of the quadratic sums), c its
    // right side (column 0).
    std::vector<double> A(static_cast<std::size_t>(p) * p), Ainv(static_cast<std::size_t>(p) * p, 0.0);
    std::vector<double> beta(static_cast<std::size_t>(p));
    for (int i = 0; i < p; ++i) {
      for (int j = 0; j < p; ++j) A[i * p + j] = total_.quadratic[(i + 1) * r + j + 1];
      beta[i] = total_.quadratic[(i + 1) * r];
    }
    if (!cholesky_factor(A.data(), p, p)) return out;
    solve_lower(A.data(), p, p, beta.data());
    solve_lower_transpose(A.data(), p, p, beta.data());
    for (int j = 0; j < p; ++j) {
      std::vector<double> e(static_cast<std::size_t>(p), 0.0);
      e[j] = 1.0;
      solve_lower(A.data(), p, p, e.data());
      solve_lower_transpose(A.data(), p, p, e.data());
      for (int i = 0; i < p; ++i) Ainv[i * p + j] = e[i];
    }
    // beta~ = (1, -beta^); the quadratic form at beta^.
    std::vector<double> bt(static_cast<std::size_t>(r));
    bt[0] = 1.0;
    for (int i = 0; i < p; ++i) bt[i + 1] = -beta[i];
    auto form = [&](const double* M) {
      double total = 0.0;
      for (int i = 0; i < r; ++i) total += bt[i] * dot(M + static_cast<std::size_t>(i) * r, bt.data(), r);
      return total;
    };
    const double n = static_cast<double>(sites_.n);
    out.log_likelihood = -0.5 * n * kLogTwoPi - total_.log_sd - 0.5 * form(total_.quadratic.data());
    out.beta = beta;
    out.beta_covariance = Ainv;
    if (total_.derivatives) {
      out.gradient.resize(static_cast<std::size_t>(q));
      for (int a = 0; a < q; ++a)
        out.gradient[a] = form(total_.mixed.data() + static_cast<std::size_t>(a) * r * r) -
                          0.5 * total_.variance[a];
      out.information = total_.information;
    }
    bool finite = std::isfinite(out.log_likelihood);
    for (double g : out.gradient) finite = finite && std::isfinite(g);
    for (double g : out.information) finite = finite && std::isfinite(g);
    for (double g : out.beta_covariance) finite = finite && std::isfinite(g);
    out.ok = finite;
    return out;
  } catch (const std::bad_alloc&) {
    return ProfileResult();
  }
}

ProfileResult evaluate_profile(const OrderedSites& sites, const NeighbourSets& sets,
                               const Model& model, bool derivatives, int threads) {
  ProfileEvaluation evaluation(sites, sets);
  if (!evaluation.start(model, derivatives, threads)) return ProfileResult();
  if (!evaluation.advance(sites.n, threads)) return ProfileResult();
  return evaluation.result();
}

bool normalised_residuals(const OrderedSites& sites, const NeighbourSets& sets, const Model& model,
                          const double* beta, int threads, double* out) {
  const std::size_t n = sites.n, per = kProfilePositionsPerTask;
  const int tasks = static_cast<int>((n + per - 1) / per);
  const int workers = worker_count(threads, tasks);
  const int width = set_width(sets, n);
  try {
    std::vector<std::unique_ptr<Scratch>> scratch(static_cast<std::size_t>(workers));
    for (auto& s : scratch) s.reset(new Scratch(width, sites.p, model.working_size(), false));
    return run_tasks(tasks, workers, [&](int task, int worker) {
      Scratch& w = *scratch[static_cast<std::size_t>(worker)];
      const std::size_t lo = static_cast<std::size_t>(task) * per, hi = std::min(n, lo + per);
      for (std::size_t t = lo; t < hi; ++t) {
        int c = 0;
        const double v = conditional(model, sites, sets, t, false, w, &c);
        if (!(v > 0.0)) return false;
        double e = w.u[0];
        for (int j = 0; j < sites.p; ++j) e -= w.u[j + 1] * beta[j];
        out[sites.row[t]] = e / std::sqrt(v);
      }
      return true;
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace polish
}  // namespace spatsa
