// neighbour_sets.cpp -- the ordered neighbour search over prefix trees, and
// the sets kept whole or found again piece by piece.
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

// The end of the prefix whose tree serves position t (t > 0): 2^(j+1) with
// 2^j <= t, at most n.
std::size_t prefix_end(std::size_t t, std::size_t n) {
  std::size_t end = 1;
  while (end <= t) end <<= 1;
  return std::min(end, n);
}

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
  // The k nearest of the tree's points at positions below t.
  std::size_t earlier(const covariance::Point& q, std::size_t k, std::uint32_t t,
                      std::uint32_t* index, double* d2) const {
    const std::uint32_t* label = position.data();
    return planar ? planar->nearest_below(q.c[0], q.c[1], k, label, t, index, d2)
                  : space->nearest_below(q.c, k, label, t, index, d2);
  }
  double bytes() const {
    const double tree = static_cast<double>(planar ? planar->bytes() : space ? space->bytes() : 0);
    return static_cast<double>(local.capacity() * sizeof(covariance::Point) +
                               position.capacity() * sizeof(std::uint32_t)) +
           tree;
  }
};

OrderedNeighbourSearch::OrderedNeighbourSearch(const covariance::Point* points, std::size_t n,
                                               int k, bool sphere, bool in_pieces)
    : points_(points), n_(n), k_(std::max(k, 0)), sphere_(sphere), in_pieces_(in_pieces) {}

OrderedNeighbourSearch::~OrderedNeighbourSearch() = default;

bool OrderedNeighbourSearch::prepare() noexcept {
  try {
    sets_.n = n_;
    sets_.k = k_;
    if (!in_pieces_) {
      sets_.index.assign(n_ * static_cast<std::size_t>(k_), 0);
      sets_.first = 0;
      sets_.last = n_;
    }
    if (n_ > static_cast<std::size_t>(k_) + 1) locality_walk(points_, 0, n_, morton_);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

NeighbourSets OrderedNeighbourSearch::take() {
  if (in_pieces_) {
    std::shared_ptr<OrderedNeighbourSearch> own =
        std::make_shared<OrderedNeighbourSearch>(points_, n_, k_, sphere_, true);
    own->morton_ = std::move(morton_);
    own->next_ = n_;
    prefix_.reset();
    sets_.finder = std::move(own);
  }
  return std::move(sets_);
}

double OrderedNeighbourSearch::bytes() const {
  return static_cast<double>(morton_.capacity() * sizeof(std::uint32_t)) +
         (prefix_ ? prefix_->bytes() : 0.0);
}

bool OrderedNeighbourSearch::build_prefix(std::size_t end) {
  if (prefix_ && prefix_->end == end) return true;
  prefix_.reset();  // the old tree goes before the new one is made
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
  return true;
}

bool OrderedNeighbourSearch::find(std::size_t from, std::size_t to, int threads,
                                  std::uint32_t* out) noexcept {
  const std::size_t k = static_cast<std::size_t>(k_);
  to = std::min(to, n_);
  try {
    std::size_t at = from;
    // The first positions see every earlier one.
    for (; at < to && at <= k; ++at) {
      std::uint32_t* set = out + (at - from) * k;
      for (std::size_t j = 0; j < at; ++j) set[j] = static_cast<std::uint32_t>(j);
    }
    while (at < to) {
      const std::size_t end = prefix_end(at, n_);
      if (!build_prefix(end)) return false;
      const std::size_t last = std::min(end, to);
      const std::size_t count = last - at;
      const std::size_t begin = at;
      const int tasks = static_cast<int>((count + kPositionsPerTask - 1) / kPositionsPerTask);
      const Prefix& tree = *prefix_;
      // The range's positions walked in space, so that consecutive queries
      // meet the same parts of the tree (each set depends on its position
      // alone, so the walk changes no result).
      std::vector<std::uint32_t> walk;
      locality_walk(points_, begin, last, walk);
      // Scratch for the workers the work and the machine can use, not for
      // every thread asked (INT_MAX threads was a storage refusal).
      const int workers = worker_count(threads, tasks);
      std::vector<std::vector<double>> d2(static_cast<std::size_t>(workers), std::vector<double>(k));
      const bool ok = run_tasks(tasks, workers, [&](int task, int worker) {
        std::vector<double>& dist = d2[static_cast<std::size_t>(worker)];
        const std::size_t lo = static_cast<std::size_t>(task) * kPositionsPerTask;
        const std::size_t hi = std::min(count, lo + kPositionsPerTask);
        for (std::size_t r = lo; r < hi; ++r) {
          const std::size_t t = walk[r];
          std::uint32_t* set = out + (t - from) * k;
          // At least half the tree is earlier than t (> k of them): the
          // query finds k; the tree's local indices become positions.
          const std::size_t got =
              tree.earlier(points_[t], k, static_cast<std::uint32_t>(t), set, dist.data());
          if (got != k) return false;  // cannot happen with finite points
          for (std::size_t j = 0; j < k; ++j) set[j] = tree.position[set[j]];
        }
        return true;
      });
      if (!ok) return false;
      at = last;
    }
    // A pass that reached the end holds the largest tree: let it go until
    // the next pass.
    if (to == n_) prefix_.reset();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool OrderedNeighbourSearch::advance(std::size_t positions, int threads) noexcept {
  if (in_pieces_) next_ = n_;  // nothing to find now: every evaluation finds its own
  if (next_ >= n_) return true;
  const std::size_t budget = std::max<std::size_t>(positions, 1);
  const std::size_t last = std::min(n_, next_ + budget);
  if (!find(next_, last, threads, sets_.index.data() + next_ * static_cast<std::size_t>(k_))) return false;
  next_ = last;
  if (next_ == n_) morton_ = std::vector<std::uint32_t>();
  return true;
}

bool NeighbourSets::cover(std::size_t from, std::size_t to, int threads) const {
  to = std::min(to, n);
  if (!finder || (from >= first && to <= last)) return true;
  try {
    // A fresh window: a larger one before it leaves no storage behind.
    index = std::vector<std::uint32_t>();
    first = last = 0;
    index.resize((to - from) * static_cast<std::size_t>(k));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!finder->find(from, to, threads, index.data())) return false;
  first = from;
  last = to;
  return true;
}

double NeighbourSets::bytes() const {
  return static_cast<double>(index.capacity() * sizeof(std::uint32_t)) + (finder ? finder->bytes() : 0.0);
}

bool ordered_neighbour_sets(const covariance::Point* points, std::size_t n, int k, bool sphere,
                            int threads, NeighbourSets& sets) noexcept {
  OrderedNeighbourSearch search(points, n, k, sphere);
  if (!search.prepare()) return false;
  while (!search.done())
    if (!search.advance(n, threads)) return false;
  sets = search.take();
  return true;
}

}  // namespace polish
}  // namespace spatsa
