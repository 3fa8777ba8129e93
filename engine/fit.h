// fit.h -- internal: what a fit object holds -- the site storage, the tree,
// the chains -- and the pieces the entries of spatsa_engine.h are made of.
#ifndef SPATSA_ENGINE_FIT_H
#define SPATSA_ENGINE_FIT_H

#include <atomic>
#include <cstddef>
#include <memory>

#include "engine/engine_internal.h"
#include "estimation/estimation_internal.h"
#include "spatsa_covariance.h"

namespace spatsa {

// Running mean and sum of squared deviations of vectors of `width`
// entries (Welford's update), in storage the owner supplies.
struct RunningMoments {
  long long count = 0;
  double* mean = nullptr;  // [0..width-1]
  double* m2 = nullptr;    // [0..width-1]

  void add(const double* x, int width);
  // Sample variance of entry j (count - 1 in the denominator).
  double variance(int j) const;
};

// Iteration `iteration` was just accepted: its iterate theta[0..width-1]
// joins the moments of the last half (iterations niter / 2 + 1 .. niter)
// and of the segment it falls in (the first and the last `half`
// iterations of that half): moments[0], [1], [2].
void observe_iterate(RunningMoments* moments, const double* theta, int width, int iteration,
                     int niter);

// One chain: its stream, its drawer, its workspace and its state.  The
// chain's subsample is read through m row pointers of its own (work.sites
// [1..m], repointed at every draw into the fit's storage) with
// work.sample[a] = a, so that subsample_score reads the drawn rows where
// they stand, without an n-long table of row pointers.
class Chain final : public RunDraws {
 public:
  // `storage` is the fit's padded block (see SiteBlock); the chain keeps
  // pointers into it.  A store read by columns (storage null) has its
  // drawn rows gathered into the chain's own block instead.
  Chain(const SiteStore& sites, double* storage, const NeighbourIndex* index,
        const SchemeSpec& scheme, std::uint64_t seed, std::uint64_t number);
  ~Chain();
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  bool ok() const;            // every item of scratch taken
  std::size_t bytes() const;  // what the chain holds

  // The random start (no iteration accepted).
  void start();

  // Accepts up to `chunk` more iterations (fewer once niter is reached),
  // writing each accepted iterate to trace rows 0, 1, ... of the block
  // `trace` (column-major, `trace_rows` rows; null for none).  false when
  // the chain hit the restart cap (its theta then means nothing).
  bool advance(int t0, int niter, int chunk, double* trace, int trace_rows);

  int accepted() const { return state_.accepted; }
  int restarts() const { return state_.rejections; }
  bool failed() const { return failed_; }
  const int* restart_log() const { return restart_at_; }
  // theta[0..p+2] on the working scale.
  void theta(double* out) const;
  // Moments of the last half (0), its first segment (1) and its second (2).
  const RunningMoments& moments(int which) const { return moments_[which]; }

  // RunDraws
  bool ready(const EstimationWorkspace& work) const override;
  void draw_sample(const EstimationWorkspace& work) override;
  double start_unit() override;

 private:
  void observe(int iteration, int niter);

  SiteStore sites_;
  double* storage_;
  RandomStream stream_;
  SubsampleDrawer drawer_;
  EstimationWorkspace work_;
  DriverState state_;
  double* beta_ = nullptr;      // [1..p]
  int* drawn_ = nullptr;        // [0..m-1] the drawer's output
  int* restart_at_ = nullptr;   // [0..kMaxRejectedAttempts-1]
  double* moment_block_ = nullptr;
  double* working_ = nullptr;   // [0..p+2] the iterate on the working scale
  // A table read in place column by column: the drawn rows gathered here,
  // row-major after one pad double (1 + m * ncol); null otherwise.
  double* gathered_ = nullptr;
  RunningMoments moments_[3];
  bool failed_ = false;
};

// Status of a fit between calls.
struct FitStatus {
  int code = SPATSA_ENGINE_MORE;
  char reason[SPATSA_ENGINE_REASON_SIZE] = "";
};

struct EngineModel;  // a fit under a covariance model (engine/model_chain.h)

}  // namespace spatsa

// The fit object behind the opaque handle.
struct spatsa_engine {
  spatsa::SiteStore sites{};
  double* storage = nullptr;  // 1 + n * ncol doubles: a pad, then the rows
                              // (null when the caller's table is read in place)
  std::unique_ptr<spatsa::NeighbourIndex> index;
  spatsa::SchemeSpec scheme{};
  int t0 = 0;
  int niter = 0;
  int chains = 0;
  spatsa::Chain* chain = nullptr;  // [0..chains-1], placement-constructed
  int built = 0;                   // chains constructed so far
  spatsa::FitStatus status;
  // Set by spatsa_engine_create_model: the model, the weights and the
  // model's chains, used instead of `chain` (which stays empty).
  spatsa::EngineModel* model = nullptr;
  // Set while a piece runs: a second thread's run on the same fit is
  // refused (SPATSA_ENGINE_BUSY) instead of racing the first.
  std::atomic<bool> running{false};
};

namespace spatsa {

// Formats a reason into `status` and sets its code.
void fail(FitStatus& status, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The combined estimate and diagnostics of chains [0..count-1] over
// width entries (see spatsa_engine_diagnostics); for Chain and ModelChain.
template <class AnyChain>
void combine_chains(const AnyChain* chains, int count, int width, double* combined,
                    double* chain_average, double* mc_se, double* rhat);

// What the entries read of chain k, whichever kind the fit runs, and the
// width of its vectors (p + 3, or p + the model's working entries).
int fit_width(const spatsa_engine& fit);
int chain_accepted(const spatsa_engine& fit, int k);
int chain_restarts(const spatsa_engine& fit, int k);
bool chain_failed(const spatsa_engine& fit, int k);
const int* chain_restart_log(const spatsa_engine& fit, int k);
void chain_theta(const spatsa_engine& fit, int k, double* theta);
std::size_t chain_bytes(const spatsa_engine& fit, int k);
bool advance_chain(spatsa_engine& fit, int k, int chunk, double* trace, int trace_rows);
void combine_fit_chains(const spatsa_engine& fit, double* combined, double* chain_average,
                        double* mc_se, double* rhat);

// The model part of a fit: its chains built and started (false, with the
// status set, on a refused model, weights or storage), and its release.
bool build_model_chains(spatsa_engine& fit, const spatsa_covariance_model& model,
                        const double* weights, std::uint64_t seed, FitStatus& status);
void release_model(spatsa_engine& fit);

// Runs one piece of every chain of `fit` on up to `threads` threads.
void run_chains(spatsa_engine& fit, int chunk, int threads, double* trace,
                int trace_rows);

}  // namespace spatsa

#endif  // SPATSA_ENGINE_FIT_H
