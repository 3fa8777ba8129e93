// vecchia_profile.cpp -- the per-position sums of the Vecchia profile
// log-likelihood, its gradient and information (formulas in the header).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "linalg/dense_cholesky.h"
#include "polish/conditional.h"
#include "polish/ordering.h"
#include "polish/vecchia_profile.h"
#include "uncertainty/parallel_tasks.h"

namespace spatsa {
namespace polish {

namespace {

using covariance::Model;
using covariance::Point;

constexpr double kLogTwoPi = 1.8378770664093454836;

// Positions first .. last - 1 (first a multiple of the block), block by
// block, each block walked in space (locality_walk): the positions whose
// data a task gathers lie near each other.  A task's slice of the walk
// never crosses a block, and what each task sums depends on the positions
// alone.
std::vector<std::uint32_t> block_walks(const OrderedSites& sites, std::size_t first, std::size_t last) {
  std::vector<std::uint32_t> walk, part;
  walk.reserve(last - first);
  for (std::size_t b = first; b < last; b += kProfilePositionsPerBlock) {
    locality_walk(sites.points.data(), b, std::min(last, b + kProfilePositionsPerBlock), part);
    walk.insert(walk.end(), part.begin(), part.end());
  }
  return walk;
}

// Sets kept in pieces are found for at most this many blocks at a time
// (131072 positions: 15.7 MB with k = 30).
constexpr std::size_t kWindowBlocks = 16;

// The largest set of n positions.
int set_width(const NeighbourSets& sets, std::size_t n) {
  return n > 1 ? static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(sets.k), n - 1)) : 0;
}

// One worker's scratch for sets of up to `width` sites.
struct Scratch {
  int side = 0;
  std::vector<Point> points;
  std::vector<double> weight, nugget, K, dK, grad, y, X, b, s, z, db, u, g;
  // `matrices` false: no K and dK of its own (the views read the whole
  // table's factor).
  Scratch(int width, int p, const DerivativePlan& plan, bool derivatives, bool matrices = true) {
    const int q = plan.q;
    side = width + 1;
    const std::size_t sd = static_cast<std::size_t>(side);
    points.resize(sd);
    weight.resize(sd);
    nugget.resize(sd);
    if (matrices) K.resize(sd * sd);
    y.resize(sd);
    X.resize(sd * static_cast<std::size_t>(p));
    b.resize(sd);
    u.resize(static_cast<std::size_t>(p) + 1);
    grad.resize(static_cast<std::size_t>(std::max(q, 1)));
    if (derivatives) {
      if (matrices) dK.resize(static_cast<std::size_t>(plan.matrices) * sd * sd);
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

// A position's conditional as the sums read it: the factor L of the
// covariance of (N, t) (t last, c = |N|, row stride ld), the lower
// triangles of the plan's derivative matrices (matrix f at dK + f * square,
// same stride), the nuggets nugget[0..c], the values y[0..c] and the design
// columns X + j * xstride, [0..c], in the same order.
struct View {
  const double* L;
  int ld;
  const double* dK;
  std::size_t square;
  const double* nugget;
  const double* y;
  const double* X;
  std::size_t xstride;
  int c;
};

// Kriging weights b and u = (e_y, e_X) into the scratch; returns the
// conditional variance v = d^2.
double weights_and_residuals(const View& v, int p, Scratch& w) {
  const int c = v.c, ld = v.ld;
  const double d = v.L[static_cast<std::size_t>(c) * ld + c];
  for (int a = 0; a < c; ++a) w.b[a] = v.L[static_cast<std::size_t>(c) * ld + a];
  solve_lower_transpose(v.L, c, ld, w.b.data());
  w.u[0] = v.y[c] - dot(w.b.data(), v.y, c);
  for (int j = 0; j < p; ++j) {
    const double* col = v.X + static_cast<std::size_t>(j) * v.xstride;
    w.u[j + 1] = col[c] - dot(w.b.data(), col, c);
  }
  return d * d;
}

// Position t's conditional from its gathered set: factors, kriging weights
// b, and u = (e_y, e_X).  Returns the conditional variance v (0 when not
// positive definite).
double conditional(const Model& model, const DerivativePlan& plan, const OrderedSites& sites,
                   const NeighbourSets& sets, std::size_t t, bool derivatives, Scratch& w, View* view) {
  const int c = gather(sites, sets, t, w);
  const int ld = w.side;
  const double* weight = sites.weight.empty() ? nullptr : w.weight.data();
  const bool ok = derivatives ? factor_conditional_with_derivatives(model, plan, w.points.data(), c, weight,
                                                                    w.K.data(), w.dK.data(), w.nugget.data(),
                                                                    w.grad.data(), ld)
                              : factor_conditional(model, w.points.data(), c, weight, w.K.data(), ld);
  *view = {w.K.data(), ld, w.dK.data(), static_cast<std::size_t>(ld) * ld, w.nugget.data(), w.y.data(),
           w.X.data(), static_cast<std::size_t>(ld), c};
  if (!ok) return 0.0;
  return weights_and_residuals(*view, sites.p, w);
}

// s = D b for the symmetric c x c D stored in its lower triangle (row
// stride ld).
void symmetric_lower_product(const double* D, int c, int ld, const double* b, double* s) {
  for (int i = 0; i < c; ++i) s[i] = 0.0;
  for (int i = 0; i < c; ++i) {
    const double* row = D + static_cast<std::size_t>(i) * ld;
    const double bi = b[i];
    s[i] += dot(row, b, i) + row[i] * bi;
    for (int j = 0; j < i; ++j) s[j] += row[j] * bi;
  }
}

// Adds a position's terms to `sums` (its b and u in the scratch); false
// when a term is not finite.
bool add_terms(const View& view, const DerivativePlan& plan, double v, int p, Scratch& w,
               ProfileSums& sums) {
  if (!(v > 0.0) || !std::isfinite(v)) return false;
  const int r = p + 1, q = sums.q, ld = view.ld, c = view.c;
  const double inv_v = 1.0 / v;
  sums.log_sd += 0.5 * std::log(v);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j) sums.quadratic[i * r + j] += w.u[i] * w.u[j] * inv_v;
  if (!sums.derivatives) return true;
  const double* L = view.L;
  const double* b = w.b.data();
  const std::size_t zs = w.b.size();  // room of one z
  auto z_of = [&](int a) { return w.z.data() + static_cast<std::size_t>(a) * zs; };
  double dv[covariance::kSlots];      // q <= kSlots
  // An entry with its derivative matrix D: s = D_NN b, z = L_N^-1 (dk - s)
  // (dk = D_Nt), dv = D_tt - 2 dk'b + b's.
  for (int f = 0; f < plan.matrices; ++f) {
    const int a = plan.matrix[f];
    const double* D = view.dK + static_cast<std::size_t>(f) * view.square;
    const double* dk = D + static_cast<std::size_t>(c) * ld;  // row c: dk, then D_tt
    double* z = z_of(a);
    symmetric_lower_product(D, c, ld, b, w.s.data());
    for (int i = 0; i < c; ++i) z[i] = dk[i] - w.s[i];
    dv[a] = dk[c] - 2.0 * dot(dk, b, c) + dot(b, w.s.data(), c);
    solve_lower(L, c, ld, z);
  }
  // The sill's and the nugget's entries, with n the nuggets of N: the
  // nugget's derivative is diag(n, n_t), so dk - s = -(n o b); the sill's is
  // K - diag(n, n_t), so dk - s = k_Nt - (K_NN b - n o b) = n o b.  Hence
  // z_sill = L_N^-1 (n o b) = -z_nugget, dv_nugget = n_t + b'(n o b) and
  // dv_sill = sigma2 - 2 k'b + k'b - b'(n o b) = v - dv_nugget
  // (v = sigma2 + n_t - k'b).
  if (plan.sill >= 0 || plan.nugget >= 0) {
    double* nb = w.s.data();
    for (int i = 0; i < c; ++i) nb[i] = view.nugget[i] * b[i];
    const double dv_nugget = view.nugget[c] + dot(nb, b, c);
    solve_lower(L, c, ld, nb);
    if (plan.sill >= 0) {
      double* z = z_of(plan.sill);
      for (int i = 0; i < c; ++i) z[i] = nb[i];
      dv[plan.sill] = v - dv_nugget;
    }
    if (plan.nugget >= 0) {
      double* z = z_of(plan.nugget);
      for (int i = 0; i < c; ++i) z[i] = -nb[i];
      dv[plan.nugget] = dv_nugget;
    }
  }
  for (int a = 0; a < q; ++a) {
    // g_a = db_a'(y_N, X_N), db_a = L_N^-T z_a (the nugget's is minus the
    // sill's).
    double* g = w.g.data() + static_cast<std::size_t>(a) * r;
    if (a == plan.nugget && plan.sill >= 0 && plan.sill < a) {
      const double* from = w.g.data() + static_cast<std::size_t>(plan.sill) * r;
      for (int j = 0; j < r; ++j) g[j] = -from[j];
    } else {
      const double* z = z_of(a);
      for (int i = 0; i < c; ++i) w.db[i] = z[i];
      solve_lower_transpose(L, c, ld, w.db.data());
      g[0] = dot(w.db.data(), view.y, c);
      for (int j = 0; j < p; ++j)
        g[j + 1] = dot(w.db.data(), view.X + static_cast<std::size_t>(j) * view.xstride, c);
    }
    sums.variance[a] += dv[a] * inv_v;
    double* M = sums.mixed.data() + static_cast<std::size_t>(a) * r * r;
    const double half = 0.5 * dv[a] * inv_v * inv_v;
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < r; ++j) M[i * r + j] += half * w.u[i] * w.u[j] + w.u[i] * g[j] * inv_v;
  }
  for (int a = 0; a < q; ++a)
    for (int e = 0; e <= a; ++e) {
      const double value = dot(z_of(a), z_of(e), c) * inv_v + 0.5 * dv[a] * dv[e] * inv_v * inv_v;
      sums.information[a * q + e] += value;
      if (e != a) sums.information[e * q + a] += value;
    }
  return std::isfinite(sums.log_sd);
}

// Adds position t's terms (its set gathered and factored alone).
bool add_position(const Model& model, const DerivativePlan& plan, const OrderedSites& sites,
                  const NeighbourSets& sets, std::size_t t, Scratch& w, ProfileSums& sums) {
  View view;
  const double v = conditional(model, plan, sites, sets, t, sums.derivatives, w, &view);
  return add_terms(view, plan, v, sites.p, w, sums);
}

// Position t's view into the whole table's factor (every earlier position
// in every set: (N, t) is the leading block 0..t of the order).
View exact_view(const ExactFactor& f, const OrderedSites& sites, std::size_t t) {
  const std::size_t n = sites.n;
  return {f.K.data(), static_cast<int>(n), f.dK.data(), n * n, f.nugget.data(), sites.y.data(),
          f.X.data(), n, static_cast<int>(t)};
}

}  // namespace

bool uses_exact_factor(const OrderedSites& sites, const NeighbourSets& sets, const Model& model) {
  const double n = static_cast<double>(sites.n);
  const double matrices = plan_derivatives(model).matrices;
  return sites.n > 1 && static_cast<std::size_t>(sets.k) >= sites.n - 1 &&
         (matrices + 1.0) * n * n * 8.0 + (sites.p + 1.0) * n * 8.0 <= kExactFactorBytes;
}

bool factor_table(const OrderedSites& sites, const Model& model, bool derivatives, ExactFactor& f) {
  const std::size_t n = sites.n, p = static_cast<std::size_t>(sites.p);
  const int q = model.working_size();
  const DerivativePlan plan = plan_derivatives(model);
  try {
    f.K.assign(n * n, 0.0);
    f.dK.assign(derivatives ? static_cast<std::size_t>(plan.matrices) * n * n : 0, 0.0);
    f.nugget.assign(n, 0.0);
    f.X.resize(p * n);
    for (std::size_t t = 0; t < n; ++t)
      for (std::size_t j = 0; j < p; ++j) f.X[j * n + t] = sites.X[t * p + j];
    std::vector<double> grad(static_cast<std::size_t>(std::max(q, 1)));
    const double* weight = sites.weight.empty() ? nullptr : sites.weight.data();
    const int c = static_cast<int>(n) - 1;
    return derivatives ? factor_conditional_with_derivatives(model, plan, sites.points.data(), c, weight,
                                                             f.K.data(), f.dK.data(), f.nugget.data(),
                                                             grad.data(), static_cast<int>(n))
                       : factor_conditional(model, sites.points.data(), c, weight, f.K.data(),
                                            static_cast<int>(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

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
    factored_ = false;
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
  const std::size_t per = kProfilePositionsPerTask, block = kProfilePositionsPerBlock;
  std::size_t wanted = (std::max<std::size_t>(positions, 1) + block - 1) / block * block;
  // Sets kept in pieces: at most a window's worth of positions a piece, so
  // that the sets found for it stay small (4 k bytes a position).
  if (sets_.in_pieces()) wanted = std::min(wanted, kWindowBlocks * block);
  const std::size_t last = std::min(n, next_ + wanted);
  const int tasks = static_cast<int>((last - next_ + per - 1) / per);
  const int workers = worker_count(threads, tasks);
  const int width = set_width(sets_, n);
  try {
    if (task_sums_.size() < static_cast<std::size_t>(tasks)) task_sums_.resize(static_cast<std::size_t>(tasks));
    for (int i = 0; i < tasks; ++i) task_sums_[i].reset(sites_.p, model_.working_size(), derivatives_);
    const std::vector<std::uint32_t> walk = block_walks(sites_, next_, last);
    const bool exact = whole_factor_ && uses_exact_factor(sites_, sets_, model_);
    const DerivativePlan plan = plan_derivatives(model_);
    // Sets kept in pieces: this piece's sets (found again).
    if (!exact && !sets_.cover(next_, last, threads)) {
      heap_refused_ = true;
      return false;
    }
    std::vector<std::unique_ptr<Scratch>> scratch(static_cast<std::size_t>(workers));
    for (auto& s : scratch) s.reset(new Scratch(width, sites_.p, plan, derivatives_, !exact));
    if (exact && !factored_) {
      if (!factor_table(sites_, model_, derivatives_, exact_)) {
        next_ = n + 1;
        return false;
      }
      factored_ = true;
    }
    const bool ok = run_tasks(tasks, workers, [&](int task, int worker) {
      const std::size_t lo = static_cast<std::size_t>(task) * per;
      const std::size_t hi = std::min(walk.size(), lo + per);
      Scratch& w = *scratch[static_cast<std::size_t>(worker)];
      for (std::size_t r = lo; r < hi; ++r) {
        if (!exact) {
          if (!add_position(model_, plan, sites_, sets_, walk[r], w, task_sums_[task])) return false;
          continue;
        }
        const View view = exact_view(exact_, sites_, walk[r]);
        if (!add_terms(view, plan, weights_and_residuals(view, sites_.p, w), sites_.p, w, task_sums_[task]))
          return false;
      }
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
                               const Model& model, bool derivatives, int threads, bool whole_factor) {
  ProfileEvaluation evaluation(sites, sets, whole_factor);
  if (!evaluation.start(model, derivatives, threads)) return ProfileResult();
  // Sets kept in pieces: a stretch of blocks at a time, so that their
  // window stays small (the sums are the same for any piece sizes).
  const std::size_t stretch = sets.in_pieces() ? kWindowBlocks * kProfilePositionsPerBlock : sites.n;
  while (!evaluation.done())
    if (!evaluation.advance(stretch, threads)) return ProfileResult();
  return evaluation.result();
}

bool normalised_residuals(const OrderedSites& sites, const NeighbourSets& sets, const Model& model,
                          const double* beta, int threads, double* out) {
  const std::size_t n = sites.n, per = kProfilePositionsPerTask;
  // Sets kept in pieces are found a stretch of blocks at a time (each
  // residual depends on its own position alone).
  const std::size_t stretch = sets.in_pieces() ? kWindowBlocks * kProfilePositionsPerBlock : n;
  const int width = set_width(sets, n);
  try {
    ExactFactor factor;
    const bool exact = uses_exact_factor(sites, sets, model);
    const DerivativePlan plan = plan_derivatives(model);
    const int most = worker_count(threads, static_cast<int>((std::min(n, stretch) + per - 1) / per));
    std::vector<std::unique_ptr<Scratch>> scratch(static_cast<std::size_t>(most));
    for (auto& s : scratch) s.reset(new Scratch(width, sites.p, plan, false, !exact));
    if (exact && !factor_table(sites, model, false, factor)) return false;
    for (std::size_t from = 0; from < n; from += stretch) {
      const std::size_t to = std::min(n, from + stretch);
      if (!exact && !sets.cover(from, to, threads)) return false;
      const std::vector<std::uint32_t> walk = block_walks(sites, from, to);
      const int tasks = static_cast<int>((to - from + per - 1) / per);
      const bool ok = run_tasks(tasks, worker_count(threads, tasks), [&](int task, int worker) {
        Scratch& w = *scratch[static_cast<std::size_t>(worker)];
        const std::size_t lo = static_cast<std::size_t>(task) * per, hi = std::min(walk.size(), lo + per);
        for (std::size_t r = lo; r < hi; ++r) {
          const std::size_t t = walk[r];
          View view;
          const double v = exact ? weights_and_residuals(exact_view(factor, sites, t), sites.p, w)
                                 : conditional(model, plan, sites, sets, t, false, w, &view);
          if (!(v > 0.0)) return false;
          double e = w.u[0];
          for (int j = 0; j < sites.p; ++j) e -= w.u[j + 1] * beta[j];
          out[sites.row[t]] = e / std::sqrt(v);
        }
        return true;
      });
      if (!ok) return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace polish
}  // namespace spatsa
