// polish_timing.cpp -- what the likelihood polish costs and how good its
// approximations are, measured side by side in one run (printed; nothing
// here is a test):
//   1. the order and the neighbour search at 10^6 sites (k = 10, 30);
//   2. one step's evaluation (value, gradient and information) at 10^5
//      and 10^6 sites, and a whole polish with the default settings (k = 30,
//      at most 20 steps, tolerance 1e-5) from the estimate of the engine's
//      250-iteration run (a default fit's start) beside the engine's
//      default run on the same table (4 chains, m = 100, niter = 5000),
//      with the steps taken, and at 10^5 Fisher scoring's steps beside;
//   3. the exact likelihood (every earlier site: one factor of the whole
//      table) at 155 .. 2000 sites;
//   4. the grid maxmin order against exact maxmin and a random order on
//      2000 simulated sites: each Vecchia log-likelihood's gap to the exact
//      one at the truth, and the polished estimates' gaps;
//   5. steps to the maximum, the secant-corrected steps against Fisher
//      scoring alone, on exponential fields and on Matern 2.5 fields with a
//      spatial covariate fitted by the exponential (misspecified), 10^3 ..
//      10^5 sites: steps, time and the log-likelihood's gap to a tight
//      optimisation of the same likelihood (tolerance 1e-12).
// Threads: POLISH_BENCH_THREADS (default 4).  Sizes: POLISH_BENCH_SITES
// (default 1e5,1e6).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "covariance/model.h"
#include "linalg/dense_cholesky.h"
#include "polish/neighbour_sets.h"
#include "polish/ordering.h"
#include "polish/scoring.h"
#include "polish/sites.h"
#include "polish/vecchia_profile.h"
#include "spatsa_engine.h"
#include "spatsa_polish.h"
#include "spatsa_simulation.h"
#include "polish/polish_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using spatsa::covariance::Model;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

spatsa_covariance_model truth() {
  spatsa_covariance_model m{};
  m.family = SPATSA_COVARIANCE_EXPONENTIAL;
  m.parameter[0] = 10.0;
  m.parameter[1] = 1.0;
  m.parameter[2] = 0.2;
  m.parameter[3] = 0.5;
  m.parameter[5] = 1.0;
  return m;
}

// A table of n sites uniform in [0, 100]^2 (column-major, x, z, y, two
// covariates), y a smooth surface plus noise: for timing only.
std::vector<double> timing_table(std::size_t n) {
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> d(n * 5);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(gen), z = u(gen);
    d[i] = x;
    d[i + n] = z;
    d[i + 3 * n] = g(gen);
    d[i + 4 * n] = g(gen);
    d[i + 2 * n] = 1.0 + 0.5 * d[i + 3 * n] - 0.25 * d[i + 4 * n] + std::sin(x / 7.0) * std::cos(z / 9.0) +
                   0.45 * g(gen);
  }
  return d;
}

struct Prepared {
  spatsa::polish::OrderedSites sites;
  spatsa::polish::NeighbourSets sets;
  double order_seconds = 0.0, search_seconds = 0.0;
};

Prepared prepare(const std::vector<double>& data, std::size_t n, const Model& model, int k, int order_kind,
                 int threads) {
  Prepared p;
  spatsa::polish::OrderedSites table;
  spatsa::polish::read_table(data.data(), 5, static_cast<int>(n), nullptr, model, table);
  Clock::time_point t0 = Clock::now();
  std::vector<std::uint32_t> order;
  if (order_kind == SPATSA_ORDER_EXACT_MAXMIN)
    spatsa::polish::exact_maxmin_order(table.points.data(), n, order);
  else if (order_kind == SPATSA_ORDER_RANDOM)
    spatsa::polish::random_order(n, 1, order);
  else
    spatsa::polish::grid_maxmin_order(table.points.data(), n, 1, order);
  p.sites = spatsa::polish::permute_sites(table, order);
  p.order_seconds = seconds_since(t0);
  t0 = Clock::now();
  spatsa::polish::ordered_neighbour_sets(p.sites.points.data(), n, k, false, threads, p.sets);
  p.search_seconds = seconds_since(t0);
  return p;
}

// The engine's run on the table (niter iterations, otherwise its defaults),
// in seconds; its estimate as a start of the polish when `start` is given.
double engine_seconds(const std::vector<double>& data, std::size_t n, int threads, int niter = 5000,
                      spatsa_covariance_model* start = nullptr) {
  spatsa_engine_settings s{};
  s.scheme = SPATSA_SCHEME_CLUSTERS;
  s.m = 100;
  s.clusters = 5;
  s.cluster_size = 20;
  s.t0 = 100;
  s.niter = niter;
  s.chains = 4;
  s.seed = 1;
  const Clock::time_point t0 = Clock::now();
  int status = 0;
  spatsa_engine* fit = spatsa_engine_create(data.data(), 5, static_cast<int>(n), &s, &status, nullptr, 0);
  if (!fit) return NAN;
  while (spatsa_engine_run(fit, 1000, threads, nullptr, 0) == SPATSA_ENGINE_MORE) {
  }
  const double elapsed = seconds_since(t0);
  if (start) {
    double theta[6];  // beta (3), log phi, log sigma2, log tau2
    spatsa_engine_estimate(fit, theta);
    for (int j = 0; j < 3; ++j) start->parameter[j] = std::exp(theta[3 + j]);
  }
  spatsa_engine_destroy(fit);
  return elapsed;
}

// A polish of an ordered copy of the table through the internal object, so
// that the curvature can be chosen: seconds, with its steps and result.
struct Climb {
  double seconds = NAN, log_likelihood = NAN;
  int steps = 0, halvings = 0, converged = 0;
  // How it ended: converged, at the step limit, or by steps that left the
  // likelihood flat (within rounding).
  const char* ending(int max_steps) const {
    return converged ? "converged" : steps >= max_steps ? "step limit" : "flat likelihood";
  }
};
Climb climb(const std::vector<double>& data, std::size_t n, const spatsa_covariance_model& start,
            spatsa::polish::Curvature curvature, int max_steps, double tolerance, int threads) {
  const Clock::time_point t0 = Clock::now();
  const Model model = Model::from_public(start);
  spatsa::polish::OrderedSites sites;
  spatsa::polish::read_table(data.data(), 5, static_cast<int>(n), nullptr, model, sites);
  const spatsa_polish_settings s = spatsa_test::polish_settings(30, max_steps, tolerance);
  spatsa::polish::Scoring scoring(std::move(sites), model, s, curvature);
  int status;
  while ((status = scoring.run(100000, threads)) == SPATSA_POLISH_MORE) {
  }
  Climb c;
  if (status != SPATSA_POLISH_DONE) return c;
  c.seconds = seconds_since(t0);
  c.log_likelihood = scoring.current().log_likelihood;
  c.steps = scoring.steps();
  c.halvings = scoring.halvings();
  c.converged = scoring.converged() ? 1 : 0;
  return c;
}

// A table of n sites uniform in [0, 100]^2 with y = 1 + 0.5 x1 - 0.25 x2 +
// a field of `described` (sequential draws from 40 earlier neighbours above
// 3000 sites, exact below); x1 spatial (sin(x / 15) + cos(z / 20) plus
// noise) or standard normal, x2 standard normal.
std::vector<double> field_table(std::size_t n, const spatsa_covariance_model& described, bool spatial,
                                unsigned seed, int threads) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> d(n * 5), sites(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(gen), z = u(gen);
    d[i] = sites[i] = x;
    d[i + n] = sites[i + n] = z;
    d[i + 3 * n] = sites[i + 2 * n] = spatial ? std::sin(x / 15.0) + std::cos(z / 20.0) + 0.3 * g(gen) : g(gen);
    d[i + 4 * n] = sites[i + 3 * n] = g(gen);
  }
  const double beta[3] = {1.0, 0.5, -0.25};
  std::vector<double> y(n);
  const int k = n <= 3000 ? static_cast<int>(n) : 40;
  spatsa_simulate_sites(sites.data(), 5, static_cast<int>(n), beta, &described, k, 1, 1, seed, threads, y.data());
  for (std::size_t i = 0; i < n; ++i) d[i + 2 * n] = y[i];
  return d;
}

// A whole polish of the table from `start`, in seconds; prints its result.
double polish_seconds(const std::vector<double>& data, std::size_t n, const spatsa_covariance_model& start,
                      int k, int steps, int threads, double* log_likelihood, spatsa_covariance_model* out) {
  const spatsa_polish_settings s = spatsa_test::polish_settings(k, steps, 1e-4);
  const Clock::time_point t0 = Clock::now();
  int status = 0;
  spatsa_polish* p = spatsa_polish_create(data.data(), 5, static_cast<int>(n), nullptr, &start, &s, &status,
                                          nullptr, 0);
  if (!p) return NAN;
  int r;
  while ((r = spatsa_polish_run(p, 100000, threads)) == SPATSA_POLISH_MORE) {
  }
  const double elapsed = seconds_since(t0);
  spatsa_polish_result res;
  spatsa_polish_describe(p, &res, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (log_likelihood) *log_likelihood = res.log_likelihood;
  if (out) *out = res.model;
  spatsa_polish_destroy(p);
  return r == SPATSA_POLISH_DONE ? elapsed : NAN;
}

// The exact log-likelihood of a table at `model` by one dense Cholesky
// factor, beta by GLS.
double dense_log_likelihood(const std::vector<double>& data, int n, const Model& model) {
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<spatsa::covariance::Point> p(un);
  for (std::size_t i = 0; i < un; ++i) p[i] = model.place(data[i], data[i + un]);
  std::vector<double> C(un * un);
  model.covariance_matrix(p.data(), n, nullptr, C.data(), n);
  spatsa::cholesky_factor(C.data(), n, n);
  // Whitened y and X columns.
  std::vector<std::vector<double>> cols(4, std::vector<double>(un));
  for (std::size_t i = 0; i < un; ++i) {
    cols[0][i] = data[i + 2 * un];
    cols[1][i] = 1.0;
    cols[2][i] = data[i + 3 * un];
    cols[3][i] = data[i + 4 * un];
  }
  for (auto& c : cols) spatsa::solve_lower(C.data(), n, n, c.data());
  double A[9], b[3];
  for (int i = 0; i < 3; ++i) {
    b[i] = spatsa::dot(cols[i + 1].data(), cols[0].data(), n);
    for (int j = 0; j < 3; ++j) A[i * 3 + j] = spatsa::dot(cols[i + 1].data(), cols[j + 1].data(), n);
  }
  double beta[3] = {b[0], b[1], b[2]};
  spatsa::cholesky_factor(A, 3, 3);
  spatsa::solve_lower(A, 3, 3, beta);
  spatsa::solve_lower_transpose(A, 3, 3, beta);
  double quad = spatsa::dot(cols[0].data(), cols[0].data(), n);
  for (int i = 0; i < 3; ++i) quad -= beta[i] * b[i];
  return -0.5 * (n * std::log(2.0 * M_PI) + spatsa::cholesky_log_determinant(C.data(), n, n) + quad);
}

}  // namespace

int main() {
  const char* env_threads = std::getenv("POLISH_BENCH_THREADS");
  const int threads = env_threads ? std::atoi(env_threads) : 4;
  std::vector<double> sizes = {1e5, 1e6};
  if (const char* env = std::getenv("POLISH_BENCH_SITES")) {
    sizes.clear();
    std::string s(env);
    for (std::size_t at = 0; at < s.size();) {
      const std::size_t comma = s.find(',', at);
      sizes.push_back(std::atof(s.substr(at, comma - at).c_str()));
      at = comma == std::string::npos ? s.size() : comma + 1;
    }
  }
  const Model model = Model::from_public(truth());
  std::printf("polish timing on %d threads\n", threads);
  std::printf("%-44s %10s %10s %8s\n", "what", "seconds", "target", "met");
  for (double size : sizes) {
    const std::size_t n = static_cast<std::size_t>(size);
    const std::vector<double> data = timing_table(n);
    for (int k : {10, 30}) {
      const Prepared p = prepare(data, n, model, k, SPATSA_ORDER_MAXMIN, threads);
      const double both = p.order_seconds + p.search_seconds;
      std::printf("n %-8.0e k %-2d order %.2f s + search %.2f s %10.2f %10s %8s\n", size, k, p.order_seconds,
                  p.search_seconds, both, n >= 1000000 ? "<= 3" : "", n >= 1000000 ? (both <= 3.0 ? "yes" : "no") : "");
      Clock::time_point t0 = Clock::now();
      spatsa::polish::ProfileResult r = spatsa::polish::evaluate_profile(p.sites, p.sets, model, true, threads);
      const double whole_step = seconds_since(t0);
      std::printf("n %-8.0e k %-2d one step (value, gradient, information) %10.2f\n", size, k, whole_step);
      // The same step with the sets kept in pieces: found again, a piece
      // at a time, within the evaluation (the default beyond 1 GiB of sets).
      {
        spatsa::polish::OrderedNeighbourSearch search(p.sites.points.data(), n, k, false, true);
        search.prepare();
        search.advance(n, threads);
        const spatsa::polish::NeighbourSets pieces = search.take();
        t0 = Clock::now();
        const spatsa::polish::ProfileResult rp =
            spatsa::polish::evaluate_profile(p.sites, pieces, model, true, threads);
        const double pieces_step = seconds_since(t0);
        std::printf("n %-8.0e k %-2d one step, sets in pieces %.2f s (%.0f MB held after it, whole sets %.0f MB; %s) %6.2f x\n",
                    size, k, pieces_step, pieces.bytes() / 1e6, 4.0 * k * size / 1e6,
                    rp.ok && rp.log_likelihood == r.log_likelihood ? "same log-likelihood" : "DIFFERENT log-likelihood",
                    pieces_step / whole_step);
      }
      t0 = Clock::now();
      r = spatsa::polish::evaluate_profile(p.sites, p.sets, model, false, threads);
      std::printf("n %-8.0e k %-2d value only %30.2f\n", size, k, seconds_since(t0));
    }
    // A default fit's polish: from the estimate of the engine's 250
    // iterations, k = 30, at most 20 steps, tolerance 1e-5.
    spatsa_covariance_model start = truth();
    const double short_run = engine_seconds(data, n, threads, 250, &start);
    const double engine = engine_seconds(data, n, threads);
    const Climb polish = climb(data, n, start, spatsa::polish::Curvature::kSecant, 20, 1e-5, threads);
    std::printf("n %-8.0e engine's default run (5000 iterations) %.2f s; its 250 iterations %.2f s\n", size,
                engine, short_run);
    std::printf("n %-8.0e polish k 30, default settings: %d steps (%d halvings, %s) %.2f s / engine %.2f s %6.2f %10s %8s\n",
                size, polish.steps, polish.halvings, polish.ending(20), polish.seconds,
                engine, polish.seconds / engine, "<= 1", polish.seconds / engine <= 1.0 ? "yes" : "no");
    if (n <= 100000) {
      const Climb fisher = climb(data, n, start, spatsa::polish::Curvature::kFisher, 20, 1e-5, threads);
      std::printf("n %-8.0e ... by Fisher scoring alone: %d steps (%s) %.2f s %6.2f; log-likelihood %.6f beside %.6f\n",
                  size, fisher.steps, fisher.ending(20), fisher.seconds,
                  fisher.seconds / engine, fisher.log_likelihood, polish.log_likelihood);
    }
  }

  // The exact likelihood's cost: every earlier site in every set.
  for (int n : {155, 500, 1000, 2000}) {
    const std::vector<double> data = timing_table(static_cast<std::size_t>(n));
    const Prepared p = prepare(data, static_cast<std::size_t>(n), model, n - 1, SPATSA_ORDER_MAXMIN, threads);
    const Clock::time_point t0 = Clock::now();
    spatsa::polish::evaluate_profile(p.sites, p.sets, model, true, threads);
    const double one = seconds_since(t0);
    double ll;
    spatsa_covariance_model start = truth();
    start.parameter[0] = 7.0;
    const double whole = polish_seconds(data, static_cast<std::size_t>(n), start, n, 10, threads, &ll, nullptr);
    std::printf("n %-5d exact: one evaluation %.3f s, whole polish (<= 10 steps) %.3f s %s\n", n, one, whole,
                n == 155 ? (whole <= 0.3 ? "(<= 0.3: yes)" : "(<= 0.3: no)") : "");
  }

  // Orders against each other on simulated fields.
  const int n = 2000;
  std::printf("\norders on %d simulated sites (exponential, phi 10, sigma2 1, tau2 0.2)\n", n);
  std::printf("gap at truth: Vecchia minus exact log-likelihood at the truth; at estimate: the exact\n"
              "log-likelihood at the polished Vecchia estimate minus at the truth (higher is better)\n");
  std::printf("%-8s %-8s %4s %12s %12s\n", "field", "order", "k", "gap at truth", "at estimate");
  for (std::uint64_t field = 1; field <= 3; ++field) {
    const std::vector<double> data = spatsa_test::simulate(n, truth(), 100.0, field).data;
    const double exact = dense_log_likelihood(data, n, model);
    for (int k : {10, 30}) {
      for (int kind : {SPATSA_ORDER_MAXMIN, SPATSA_ORDER_EXACT_MAXMIN, SPATSA_ORDER_RANDOM}) {
        const Prepared p = prepare(data, static_cast<std::size_t>(n), model, k, kind, threads);
        const spatsa::polish::ProfileResult r = spatsa::polish::evaluate_profile(p.sites, p.sets, model, false, threads);
        // Polished from the truth, the estimate's exact log-likelihood
        // against the exact one at the exact maximum is not computed here:
        // the gap at the Vecchia estimate, measured exactly, is.
        spatsa_polish_settings s = spatsa_test::polish_settings(k, 20, 1e-5);
        s.order = kind;
        spatsa_covariance_model start = truth();
        int status;
        spatsa_polish* h = spatsa_polish_create(data.data(), 5, n, nullptr, &start, &s, &status, nullptr, 0);
        while (spatsa_polish_run(h, 100000, threads) == SPATSA_POLISH_MORE) {
        }
        spatsa_polish_result res;
        spatsa_polish_describe(h, &res, nullptr, nullptr, nullptr, nullptr, nullptr);
        spatsa_polish_destroy(h);
        const Model at = Model::from_public(res.model);
        const double exact_there = dense_log_likelihood(data, n, at);
        static const char* names[] = {"grid", "exact", "random"};
        std::printf("field %llu %-8s %4d %12.3f %12.3f  (phi %.2f sigma2 %.3f tau2 %.3f)\n",
                    static_cast<unsigned long long>(field), names[kind], k, r.log_likelihood - exact,
                    exact_there - exact, res.model.parameter[0], res.model.parameter[1], res.model.parameter[2]);
      }
    }
  }

  // Steps to the maximum: secant-corrected against Fisher scoring alone.
  std::printf("\nsteps to the maximum (k = 30, tolerance 1e-5, at most 20 steps; start phi 6, sigma2 1.4, tau2 0.14);\n"
              "gap: the tight optimisation's log-likelihood minus the polish's\n");
  std::printf("%-8s %-26s %5s %22s %22s\n", "n", "field (fitted exponential)", "", "secant: steps  s  gap",
              "Fisher: steps  s  gap");
  for (double size : {1e3, 1e4, 1e5}) {
    const std::size_t m = static_cast<std::size_t>(size);
    for (int kind = 0; kind < 2; ++kind) {
      spatsa_covariance_model described = truth();
      if (kind == 1) {
        described.family = SPATSA_COVARIANCE_MATERN;
        described.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 2.5;
      }
      for (unsigned field = 1; field <= (m <= 10000 ? 2u : 1u); ++field) {
        const std::vector<double> data = field_table(m, described, kind == 1, 100 + field, threads);
        spatsa_covariance_model start = truth();
        start.parameter[0] = 6.0;
        start.parameter[1] = 1.4;
        start.parameter[2] = 0.14;
        const Climb tight = climb(data, m, start, spatsa::polish::Curvature::kSecant, 200, 1e-12, threads);
        const Climb secant = climb(data, m, start, spatsa::polish::Curvature::kSecant, 20, 1e-5, threads);
        const Climb fisher = climb(data, m, start, spatsa::polish::Curvature::kFisher, 20, 1e-5, threads);
        std::printf("%-8.0e %-26s %5u %6d%s %6.2f %8.1e %6d%s %6.2f %8.1e\n", size,
                    kind == 0 ? "exponential" : "Matern 2.5, spatial x1", field, secant.steps,
                    secant.converged ? " " : "*", secant.seconds, tight.log_likelihood - secant.log_likelihood,
                    fisher.steps, fisher.converged ? " " : "*", fisher.seconds,
                    tight.log_likelihood - fisher.log_likelihood);
      }
    }
  }
  std::printf("(* not converged: the step limit, or steps that left the likelihood flat)\n");
  return 0;
}
