// plan.cpp -- the sequential plan: a maxmin visit order, each target's k
// nearest among the observed sites and the targets visited before it
// (one static tree over the observed sites, one growing tree over the
// targets in visit order), then for each target the weights C^-1 c0 and
// the conditional standard deviation from prediction's factor of its
// neighbourhood.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>

#include "linalg/dense_cholesky.h"
#include "neighbours/growing_index.h"
#include "neighbours/neighbours.h"
#include "polish/ordering.h"
#include "prediction/threads.h"
#include "simulation/simulation.h"
#include "spatsa_simulation.h"

namespace spatsa {
namespace simulation {
namespace {

constexpr int kVisitsPerTake = 128;

// The k nearest of two nearest-first lists, merged by squared distance
// (an observed site before a target at the same distance); targets with
// skip[] set are left out.
int merge_nearest(const std::uint32_t* a, const double* da, int na,
                  const std::uint32_t* b, const double* db, int nb,
                  const std::vector<char>& skip, std::uint32_t offset_b, int k,
                  std::uint32_t* out) {
  int i = 0, j = 0, m = 0;
  while (m < k && (i < na || j < nb)) {
    if (j >= nb || (i < na && da[i] <= db[j])) {
      out[m++] = a[i++];
    } else {
      if (!skip[b[j]]) out[m++] = b[j] + offset_b;
      ++j;
    }
  }
  return m;
}

}  // namespace

std::vector<double> target_trends(const prediction::Model& model, int ncol,
                                  const Targets& targets) {
  std::vector<double> trend(static_cast<std::size_t>(targets.count));
  const prediction::NewSites sites{targets.table, targets.count};
  for (int j = 0; j < targets.count; ++j)
    trend[static_cast<std::size_t>(j)] =
        prediction::new_site_trend(model, sites, ncol - 3, j);
  return trend;
}

int make_plan(const prediction::Model& model, const double* observed, int n,
              int ncol, const double* weights, const Targets& targets, int k,
              std::uint64_t seed, int workers, Plan& plan) {
  const covariance::Model& cov = *model.covariance;
  const int count = targets.count;
  const std::size_t points = static_cast<std::size_t>(n) + count;
  const std::size_t width = static_cast<std::size_t>(k);
  plan.observed = n;
  plan.targets = count;
  plan.k = k;
  plan.trend = target_trends(model, ncol, targets);
  const prediction::NewSites sites{targets.table, count};
  // The visit order: the polish's grid maxmin order of the targets (its
  // seed breaks the ties of coincident places only).
  std::vector<prediction::Point> placed(static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j)
    placed[static_cast<std::size_t>(j)] = cov.place(sites.x(j), sites.z(j));
  std::vector<std::uint32_t> visit;
  if (!polish::grid_maxmin_order(placed.data(), placed.size(), seed, visit))
    return SPATSA_SIMULATE_HEAP_REFUSED;
  plan.order.assign(visit.begin(), visit.end());

  // Every point placed (the observed sites, then the targets in visit
  // order), the observed residuals, and the diagonal's nuggets: the
  // observed sites' own, none for a drawn signal.
  std::vector<prediction::Point> point(points), search(points);
  std::vector<double> nugget(points, 0.0);
  plan.residual.assign(static_cast<std::size_t>(n), 0.0);
  if (n > 0)
    prediction::observed_sites(model, observed, n, ncol, weights, nullptr, 0, n,
                               point.data(), plan.residual.data(),
                               weights ? nugget.data() : nullptr);
  if (!weights)
    for (int i = 0; i < n; ++i) nugget[static_cast<std::size_t>(i)] = model.tau2;
  for (int t = 0; t < count; ++t)
    point[static_cast<std::size_t>(n) + t] =
        placed[static_cast<std::size_t>(plan.order[static_cast<std::size_t>(t)])];
  for (std::size_t p = 0; p < points; ++p) search[p] = cov.search_point(point[p]);

  // Planar search points: (c[0], c[1]) of each, three doubles apart.
  std::unique_ptr<NeighbourIndex> fixed;
  if (n > 0) {
    fixed = NeighbourIndex::build(PlanarPoints{&search[0].c[0], &search[0].c[1], 3,
                                               static_cast<std::size_t>(n)});
    if (!fixed) return SPATSA_SIMULATE_HEAP_REFUSED;
  }
  const prediction::Point* drawn_points = search.data() + n;
  std::unique_ptr<GrowingNeighbourIndex> drawn = GrowingNeighbourIndex::create(
      PlanarPoints{&drawn_points[0].c[0], &drawn_points[0].c[1], 3,
                   static_cast<std::size_t>(count)});
  if (!drawn) return SPATSA_SIMULATE_HEAP_REFUSED;

  plan.neighbour.assign(static_cast<std::size_t>(count) * width, 0u);
  plan.size.assign(static_cast<std::size_t>(count), 0);
  // Without nugget, a target on an observed site is drawn as that site's
  // response exactly; as a neighbour of later targets it would repeat the
  // observed site (a singular covariance) and tell nothing more, so it is
  // left out of their neighbour sets.  A target at the place of an earlier
  // one shares its signal (a repeat too).
  std::vector<char> repeats(static_cast<std::size_t>(count), 0);
  plan.copy_of.assign(static_cast<std::size_t>(count), -1);
  std::vector<std::uint32_t> index_a(width), index_b(width);
  std::vector<double> squared_a(width), squared_b(width);
  for (int t = 0; t < count; ++t) {
    const prediction::Point& q = drawn_points[t];
    const int na = fixed ? static_cast<int>(fixed->nearest(
                               q.c[0], q.c[1], width, index_a.data(), squared_a.data()))
                         : 0;
    const int nb = static_cast<int>(
        drawn->nearest(q.c[0], q.c[1], width, index_b.data(), squared_b.data()));
    repeats[static_cast<std::size_t>(t)] =
        na > 0 && squared_a[0] == 0.0 && nugget[index_a[0]] == 0.0;
    // The earlier target at this place may itself be a copy (of which
    // the search, among ties, may return only the copy): take its source.
    for (int b = 0; b < nb && squared_b[b] == 0.0; ++b) {
      int source = static_cast<int>(index_b[b]);
      if (plan.copy_of[static_cast<std::size_t>(source)] >= 0)
        source = plan.copy_of[static_cast<std::size_t>(source)];
      if (!repeats[static_cast<std::size_t>(source)]) {
        plan.copy_of[static_cast<std::size_t>(t)] = source;
        repeats[static_cast<std::size_t>(t)] = 1;
        break;
      }
    }
    if (plan.copy_of[static_cast<std::size_t>(t)] < 0)
      plan.size[static_cast<std::size_t>(t)] = merge_nearest(
          index_a.data(), squared_a.data(), na, index_b.data(), squared_b.data(),
          nb, repeats, static_cast<std::uint32_t>(n), k,
          plan.neighbour.data() + static_cast<std::size_t>(t) * width);
    if (!drawn->add_next()) return SPATSA_SIMULATE_HEAP_REFUSED;
  }
  drawn.reset();
  fixed.reset();

  // The weights and deviations, visit by visit on the workers.
  plan.weight.assign(static_cast<std::size_t>(count) * width, 0.0);
  plan.deviation.assign(static_cast<std::size_t>(count), 0.0);
  const std::size_t each = prediction::local_workspace_bytes(k);
  std::vector<unsigned char> workspace(each * static_cast<std::size_t>(workers));
  const prediction::Observed all{point.data(), static_cast<int>(points), nullptr,
                                 nugget.data()};
  std::atomic<bool> singular{false};
  prediction::run_ranges(
      count, kVisitsPerTake, workers, [&](int worker, long long begin, long long end) {
        const prediction::LocalWorkspace work = prediction::local_workspace_at(
            workspace.data() + each * static_cast<std::size_t>(worker), k);
        for (long long t = begin; t < end; ++t) {
          const std::size_t at = static_cast<std::size_t>(t);
          const int m = plan.size[at];
          double variance = model.sigma2;
          if (m > 0) {
            for (int a = 0; a < m; ++a) work.index[a] = plan.neighbour[at * width + a];
            if (!prediction::factor_neighbourhood(model, all, point[n + at], m, k,
                                                  work)) {
              singular.store(true, std::memory_order_relaxed);
              continue;
            }
            // sigma2 - v'v is the conditional variance (rounding can take
            // it a little below 0 next to a site without nugget); the
            // weights are C^-1 c0 = L^-T v.
            variance = model.sigma2 - dot(work.cross, work.cross, m);
            if (variance < 0.0) variance = 0.0;
            solve_lower_transpose(work.covariance, m, k, work.cross);
            for (int a = 0; a < m; ++a) plan.weight[at * width + a] = work.cross[a];
          }
          plan.deviation[at] = std::sqrt(variance);
        }
      });
  return singular.load() ? SPATSA_SIMULATE_SINGULAR : SPATSA_SIMULATE_OK;
}

}  // namespace simulation
}  // namespace spatsa
