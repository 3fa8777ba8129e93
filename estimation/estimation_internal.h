// estimation_internal.h -- internal: the spatial estimation behind KVTc.
//
// The model for a subsample of m sites: y ~ N(X beta, sigma2 R + tau2 I)
// with R[a][b] = exp(-d_ab / phi), d_ab the planar distance of sites a and
// b.  The estimation state (the parameter vector) is the p coefficients
// followed by log phi, log sigma2 and log tau2; it is moved by Robbins-Monro
// steps theta <- theta + a_i U(theta) with expanding truncation.
//
// Nothing here is exported; tests reach these routines through the object
// library.  Every array is unit-offset.
#ifndef SPATSA_ESTIMATION_INTERNAL_H
#define SPATSA_ESTIMATION_INTERNAL_H

namespace spatsa {

class InverseWorkspace;

// The restart cap: the call gives up at this many rejected attempts.  The
// start region is fixed and the step bound does not grow with the number
// of restarts, so data on a scale that no start can reach would otherwise
// restart without end.
constexpr int kMaxRejectedAttempts = 1000;

// Fixed tuning of the gain schedule.
constexpr double kFullGain = 0.01;
constexpr double kFullStepBound = 100.0;
constexpr double kStepBoundExponent = 0.55;

// The estimation state: coefficients beta[1..p], then the three covariance
// parameters on the log scale.
struct ParameterVector {
  double* beta = nullptr;  // beta[1..p]; beta[1] is the intercept
  double log_range = 0.0;
  double log_partial_sill = 0.0;
  double log_nugget = 0.0;
};

// Everything one call of the estimation works in, taken once per call.
//   sites[1..n][1..ncol]  x, z, y, then the covariates (read only)
//   sample[1..m]          site numbers of the current subsample
//   R, C, Cinv, D, dR     [1..m][1..m]
//   X                     [1..m][1..p] design rows of the sampled sites
//   e, alpha              [1..m]; g [1..p]
//   step, score           [1..p+3], in the order of the parameter vector
//   inverse               the scratch of C's inverse, for order m
//   draw_scratch          the subset draw's scratch, indices
//                         0..sampling_scratch_last(m, n) (random/sampling.h)
// With the last two in the workspace an attempt takes nothing from the heap.
struct EstimationWorkspace {
  double** sites = nullptr;
  int n = 0;
  int ncol = 0;
  int p = 0;
  int m = 0;
  int* sample = nullptr;
  double** R = nullptr;
  double** C = nullptr;
  double** Cinv = nullptr;
  double** D = nullptr;
  double** dR = nullptr;
  double** X = nullptr;
  double* e = nullptr;
  double* alpha = nullptr;
  double* g = nullptr;
  double* step = nullptr;
  double* score = nullptr;
  InverseWorkspace* inverse = nullptr;
  int* draw_scratch = nullptr;
};

// Takes everything of `w` that is sized by w.m and w.p (sample, R, C,
// Cinv, D, dR, X, e, alpha, g, step, score and the inverse's scratch);
// false when any request is refused, with what was taken recorded in w.
// The release frees whatever is taken (null items are skipped) and nulls
// it; sites, n, ncol and draw_scratch are the caller's.
bool take_subsample_workspace(EstimationWorkspace& w);
void release_subsample_workspace(EstimationWorkspace& w);

// Makes and releases the inverse's scratch for order m, in heap storage of
// its own (nullptr when any request is refused; releasing nullptr does
// nothing).
InverseWorkspace* new_inverse_workspace(int m);
void delete_inverse_workspace(InverseWorkspace* workspace);

// Working score U[1..p+3] of the subsample work.sample[1..work.m] at theta:
// the gradient of the subsample's Gaussian log-likelihood with respect to
// the coefficients and the three log-scale covariance parameters.  Fills D,
// R, C, Cinv, dR, X, e, alpha and g of `work`; C holds LU factors
// afterwards.  U may be work.score.  Takes nothing from the heap.  Returns
// false, with U not written, when work has no inverse scratch; true
// otherwise (U may then hold non-finite values).
bool subsample_score(const EstimationWorkspace& work,
                     const ParameterVector& theta, double* U);

// Gain a and step bound b of iteration i for the gain constant t0 >= 1.
struct GainAndBound {
  double gain;
  double bound;
};
GainAndBound gain_and_bound(int i, int t0);

// Closed intervals of the truncation box after c rejections.
struct TruncationBox {
  double coefficient_lo, coefficient_hi;
  double log_range_lo, log_range_hi;
  double log_variance_lo, log_variance_hi;  // partial sill and nugget
};
TruncationBox truncation_box(int c);

// sqrt of the sum of step[k]^2 over k = 1..count, ascending k.
double step_length(const double* step, int count);

// Why an attempt was rejected, or that it was accepted.
enum class AttemptVerdict {
  kAccepted,
  kRejectedLength,  // length above the bound, or not finite
  kRejectedBox,     // an updated entry outside the box, or not finite
};

// The two tests of an attempt on the already-updated theta: the length of
// step[1..p+3] against `bound` (a length equal to the bound passes), then
// the closed box(c).  A length or an entry that is not finite fails.
AttemptVerdict judge_attempt(const double* step, const ParameterVector& theta,
                             int p, double bound, int c);

// Where a run takes its random draws: the subsample of every attempt and
// the unit draws of every random start.  The design's entries draw from the
// C library's integer source (shared_source_draws); other entries supply
// draws of their own (the engine's per-chain streams), so the same loop,
// score, schedule and box serve both.
class RunDraws {
 public:
  // Whether everything the draws need is at hand (their scratch).
  virtual bool ready(const EstimationWorkspace& work) const = 0;
  // The subsample of the next attempt: writes work.sample[1..work.m] (an
  // implementation may also repoint the row pointers work.sites[...] it
  // owns) so that subsample_score reads the drawn sites.
  virtual void draw_sample(const EstimationWorkspace& work) = 0;
  // One unit draw of a random start, in [0, 1].
  virtual double start_unit() = 0;

 protected:
  ~RunDraws() = default;
};

// The design's draws: the subsample as subset_sample(sample, m, n) draws it,
// in the workspace's scratch (ready when work.draw_scratch is taken), and
// unit_draw() for the start.  Stateless: the state is the C library's.
RunDraws& shared_source_draws();

// One attempt with the given schedule and rejection count c: draws the
// sample, computes U = work.score at theta, forms step = gain U, applies
// the whole step to theta and judges it.  Takes nothing from the heap;
// work must hold the inverse's scratch and `draws` be ready.
AttemptVerdict attempt(const EstimationWorkspace& work, ParameterVector& theta,
                       const GainAndBound& schedule, int c,
                       RunDraws& draws = shared_source_draws());

// Writes all p + 3 entries of theta from p + 3 unit draws, coefficients
// first: beta_k = 4u - 2, log range = 4u, log partial sill = 4u - 2, log
// nugget = 4u - 2.  Always the start region, whatever the box.
void random_start(ParameterVector& theta, int p,
                  RunDraws& draws = shared_source_draws());

// What one call of the driver did: attempts and the two kinds of
// rejection are counted within the call; `rejections` is the
// reinitialisation count c of the run when the call returns.
struct DriverTally {
  long long attempts = 0;
  int rejections = 0;           // the reinitialisation count c
  int rejected_length = 0;
  int rejected_box = 0;
};

// How a run of the driver ended.
enum class DriverOutcome {
  kCompleted,       // the iterations asked for were accepted; theta is the last iterate
  kRestartCapHit,   // kMaxRejectedAttempts rejections; theta means nothing
  kHeapRefused,     // the workspace lacks the inverse's or the draw's scratch
};

// Where a run stands between two attempts: the number of accepted
// iterations (the next attempt is iteration accepted + 1), the
// reinitialisation count c and the current theta.  Together with the
// position of the integer source this is everything the loop carries from
// one attempt to the next, so a run stopped after an acceptance and
// continued from this state, with the integer source untouched in
// between, retraces the uninterrupted run.
struct DriverState {
  int accepted = 0;
  int rejections = 0;
  ParameterVector theta;
};

// What a run may record besides its state; every field is optional.
//   trace[(r - 1) + (j - 1) trace_rows], r = 1..(iterations accepted by this
//       call), j = 1..p+3: the r-th iterate accepted by the call, on the
//       reported scale (beta_1..beta_p, phi, sigma2, tau2: the three
//       variances as exp of the log entries).  Null: no trace.  The caller
//       keeps trace_rows at least the number of iterations the call accepts.
//   restart_at[0..restart_capacity - 1]: the iteration number of each
//       rejection of this call, in order; rejections beyond the capacity are
//       counted in restarts_recorded but not stored.
struct DriverRecord {
  double* trace = nullptr;
  int trace_rows = 0;
  int* restart_at = nullptr;
  int restart_capacity = 0;
  int restarts_recorded = 0;  // out: rejections made by this call
};

// Begins a run: no iteration accepted, c = 0, theta from random_start.
void start_run(DriverState& state, int p,
               RunDraws& draws = shared_source_draws());

// Runs attempts until `chunk` (>= 1) more iterations have been accepted or
// the run has accepted niter in all, whichever comes first, and leaves the
// state after the last acceptance.  Needs 1 <= m <= n, t0 >= 1,
// state.accepted < niter and a complete workspace.  The gain schedule
// follows state.accepted + 1, the truncation box state.rejections; the
// restart cap counts the rejections of the whole run.  `record` and `tally`
// may be null.  Every subsample and restart comes from `draws`
// (kHeapRefused when they are not ready).  Takes nothing from the heap.
DriverOutcome continue_run(const EstimationWorkspace& work, int t0, int niter,
                           int chunk, DriverState& state, DriverRecord* record,
                           DriverTally* tally,
                           RunDraws& draws = shared_source_draws());

// A whole run in one piece: start_run, then continue_run for niter (>= 1)
// iterations, leaving the last iterate in theta.  Needs 1 <= m <= n,
// t0 >= 1 and a complete workspace; takes nothing from the heap.  `tally`
// may be null.
DriverOutcome stochastic_approximation(const EstimationWorkspace& work, int t0,
                                       int niter, ParameterVector& theta,
                                       DriverTally* tally);

}  // namespace spatsa

#endif  // SPATSA_ESTIMATION_INTERNAL_H
