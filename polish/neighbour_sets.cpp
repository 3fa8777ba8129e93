// neighbour_sets.cpp -- the ordered neighbour search over prefix trees.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <new>

#include "neighbours/neighbours.h"
#include "neighbours/space_index.h"
#include "polish/neighbour_sets.h"
#include "polish/ordering.h"
#include "uncertainty/parallel_tasks.h"

namespace spatsa {
namespace polish {

namespace {

constexpr std::size_t kPositionsPerTask = 256;

// The trees read a Point array as coordinates with a stride of 3 doubles.
static_assert(sizeof(covariance::Point) == 3 * sizeof(double), "Point is three doubles");

}  // namespace

// The tree over positions [0, end) and the positions it serves.
// The tree is built over a copy of the prefix's points in Morton order
// (`local`, with each one's position), so that building and searching it
// read memory in sequence rather than all over the order.
struct OrderedNeighbourSearch::Prefix {
  std::size_t end = 0;
  std::vector<covariance::Point> local;
  std::vector<std::uint32_t> position;
  std::unique_ptr<NeighbourIndex> planar;
  std::unique_ptr<SpaceNeighbourIndex> space;
  std::size_t nearest(const covariance::Point& q, std::size_t m, std::uint32_t* index,
                      double* d2) const {
    return planar ? planar->nearest(q.c[0], q.c[1], m, index, d2) : space->nearest(q.c, m, index, d2);
  }
};

OrderedNeighbourSearch::OrderedNeighbourSearch(const covariance::Point* points, std::size_t n,
                                               int k, bool sphere)
    : points_(points), n_(n), k_(std::max(k, 0)), sphere_(sphere) {}

OrderedNeighbourSearch::~OrderedNeighbourSearch() = default;

bool OrderedNeighbourSearch::prepare() noexcept {
  try {
    sets_.n = n_;
    sets_.k = k_;
    sets_.index.assign(n_ * static_cast<std::size_t>(k_), 0);
    if (n_ > static_cast<std::size_t>(k_) + 1) locality_walk(points_, 0, n_, morton_);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool OrderedNeighbourSearch::advance(std::size_t positions, int threads) noexcept {
  const std::size_t k = static_cast<std::size_t>(k_);
  try {
    std::size_t budget = std::max<std::size_t>(positions, 1);
    // The first positions see every earlier one.
    while (next_ < n_ && next_ <= k && budget > 0) {
      std::uint32_t* set = sets_.index.data() + next_ * k;
      for (std::size_t j = 0; j < next_; ++j) set[j] = static_cast<std::uint32_t>(j);
      ++next_;
      --budget;
    }
    while (next_ < n_ && budget > 0) {
      // The prefix tree of next_'s level: [0, 2^(j+1)) with 2^j <= next_.
      std::size_t end = 1;
      while (end <= next_) end <<= 1;
      end = std::min(end, n_);
      if (!prefix_ || prefix_->end != end) {
        prefix_.reset();
        std::unique_ptr<Prefix> prefix(new Prefix);
        prefix->end = end;
        prefix->local.reserve(end);
        prefix->position.reserve(end);
        for (std::uint32_t t : morton_)
          if (t < end) {
            prefix->local.push_back(points_[t]);
            prefix->position.push_back(t);
          }
        const double* first = prefix->local[0].c;
        if (sphere_) {
          prefix->space = SpaceNeighbourIndex::build({first, 3, end});
          if (!prefix->space) return false;
        } else {
          prefix->planar = NeighbourIndex::build({first, first + 1, 3, end});
          if (!prefix->planar) return false;
        }
        prefix_ = std::move(prefix);
      }
      const std::size_t last = std::min({end, n_, next_ + budget});
      const std::size_t count = last - next_;
      const std::size_t first = next_;
      const int tasks = static_cast<int>((count + kPositionsPerTask - 1) / kPositionsPerTask);
      const Prefix& tree = *prefix_;
      // The piece's positions walked in space, so that consecutive queries
      // meet the same parts of the tree (each set depends on its position
      // alone, so the walk changes no result).
      std::vector<std::uint32_t> walk;
      locality_walk(points_, first, last, walk);
      // Scratch for the workers the work and the machine can use, not for
      // every thread asked (INT_MAX threads was a storage refusal).
      const int workers = worker_count(threads, tasks);
      std::vector<std::vector<std::uint32_t>> found(static_cast<std::size_t>(workers));
      std::vector<std::vector<double>> d2(found.size());
      const bool ok = run_tasks(tasks, workers, [&](int task, int worker) {
        std::vector<std::uint32_t>& index = found[static_cast<std::size_t>(worker)];
        std::vector<double>& dist = d2[static_cast<std::size_t>(worker)];
        const std::size_t lo = static_cast<std::size_t>(task) * kPositionsPerTask;
        const std::size_t hi = std::min(count, lo + kPositionsPerTask);
        try {
          for (std::size_t r = lo; r < hi; ++r) {
            const std::size_t t = walk[r];
            std::uint32_t* set = sets_.index.data() + t * k;
            // At least half the tree is earlier than t: ask for a few more
            // than twice k, then twice as many until k earlier are among them.
            std::size_t m = std::min(end, 2 * k + 2);
            for (;;) {
              if (index.size() < m) {
                index.resize(m);
                dist.resize(m);
              }
              const std::size_t got = tree.nearest(points_[t], m, index.data(), dist.data());
              std::size_t kept = 0;
              for (std::size_t r = 0; r < got && kept < k; ++r) {
                const std::uint32_t at = tree.position[index[r]];
                if (at < t) set[kept++] = at;
              }
              if (kept == k) break;
              if (m >= end || got < m) return false;  // cannot happen with finite points
              m = std::min(end, 2 * m);
            }
          }
        } catch (const std::bad_alloc&) {
          return false;
        }
        return true;
      });
      if (!ok) return false;
      next_ = last;
      budget -= count;
    }
    if (next_ == n_) {
      prefix_.reset();
      morton_ = std::vector<std::uint32_t>();
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ordered_neighbour_sets(const covariance::Point* points, std::size_t n, int k, bool sphere,
                            int threads, NeighbourSets& sets) noexcept {
  OrderedNeighbourSearch search(points, n, k, sphere);
  if (!search.prepare()) return false;
  if (!search.advance(n, threads)) return false;
  sets = search.take();
  return true;
}

}  // namespace polish
}  // namespace spatsa
