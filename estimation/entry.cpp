// entry.cpp -- KVTc, the exported estimation entry: the argument block, the
// site table, the seeding, the workspace and the results.
//
// The fit itself is the stochastic-approximation driver (driver.cpp); the
// model computations of one subsample are subsample_score (score.cpp).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>

#include "arrays/offset_storage.h"
#include "estimation/estimation_internal.h"
#include "random/sampling.h"
#include "random/uniform.h"
#include "spatsa_estimation.h"

namespace spatsa {
namespace {

// The arguments of one call, read once from their addresses.
struct CallArguments {
  int ncol, n, m, t0, niter, burnin;
  int p;  // ncol - 2: intercept plus covariates
};

bool within_limits(const CallArguments& args) {
  return args.n >= 1 && args.ncol >= 3 && args.m >= 1 && args.m <= args.n &&
         args.niter >= 1 && args.t0 >= 1;
}

// Every output receives NaN: phi, sigma2, tau2 and, when p >= 1, beta[0..p-1].
void write_not_a_number(int p, double* beta, double* phi, double* sigma2,
                        double* tau2) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < p; ++k) beta[k] = nan;
  *phi = nan;
  *sigma2 = nan;
  *tau2 = nan;
}

// Copy of the host's column-major table: element (i, j) is
// data[(i - 1) + (j - 1) n].  Null when the heap refuses.
double** new_site_table(const double* data, int n, int ncol) {
  double** sites = new_offset_matrix<double>(1, n, 1, ncol);
  if (sites == nullptr) return nullptr;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= ncol; ++j)
      sites[i][j] = data[static_cast<std::size_t>(i - 1) +
                         static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n)];
  return sites;
}

// Releases what was taken, the sample first and the site table last; items
// not taken are null and skipped.
void release_workspace(EstimationWorkspace& w, double* coefficients) {
  const int m = w.m;
  delete_offset_vector(w.sample, 1);
  delete_offset_matrix(w.R, 1, m, 1);
  delete_offset_matrix(w.C, 1, m, 1);
  delete_offset_matrix(w.Cinv, 1, m, 1);
  delete_offset_matrix(w.D, 1, m, 1);
  delete_offset_matrix(w.dR, 1, m, 1);
  delete_offset_matrix(w.X, 1, m, 1);
  delete_offset_vector(w.e, 1);
  delete_offset_vector(w.alpha, 1);
  delete_offset_vector(w.g, 1);
  delete_offset_vector(coefficients, 1);
  delete_offset_vector(w.step, 1);
  delete_offset_vector(w.score, 1);
  delete_inverse_workspace(w.inverse);
  delete_offset_vector(w.draw_scratch, 0);
  delete_offset_matrix(w.sites, 1, w.n, 1);
  w = EstimationWorkspace{};
}

// Takes the rest of the workspace; false when any item is refused (what
// was taken stays recorded in w for release_workspace).
bool take_workspace(EstimationWorkspace& w, double*& coefficients) {
  const int m = w.m, p = w.p;
  w.sample = new_offset_vector<int>(1, m);
  w.R = new_offset_matrix<double>(1, m, 1, m);
  w.C = new_offset_matrix<double>(1, m, 1, m);
  w.Cinv = new_offset_matrix<double>(1, m, 1, m);
  w.D = new_offset_matrix<double>(1, m, 1, m);
  w.dR = new_offset_matrix<double>(1, m, 1, m);
  w.X = new_offset_matrix<double>(1, m, 1, p);
  w.e = new_offset_vector<double>(1, m);
  w.alpha = new_offset_vector<double>(1, m);
  w.g = new_offset_vector<double>(1, p);
  coefficients = new_offset_vector<double>(1, p);
  w.step = new_offset_vector<double>(1, p + 3);
  w.score = new_offset_vector<double>(1, p + 3);
  // The scratch of the inverse and of the subset draw, so that no attempt
  // takes anything from the heap.
  w.inverse = new_inverse_workspace(m);
  w.draw_scratch = new_offset_vector<int>(0, sampling_scratch_last(m, w.n));
  return w.sample && w.R && w.C && w.Cinv && w.D && w.dR && w.X && w.e &&
         w.alpha && w.g && coefficients && w.step && w.score && w.inverse &&
         w.draw_scratch;
}

}  // namespace
}  // namespace spatsa

extern "C" void KVTc(double* data, int* ncol, int* n, int* m, int* t0,
                     int* niter, int* burnin, double* beta, double* phi,
                     double* sigma2, double* tau2) noexcept {
  using namespace spatsa;

  CallArguments args{*ncol, *n, *m, *t0, *niter, *burnin, 0};
  args.p = args.ncol - 2;
  (void)args.burnin;  // read as part of the argument block; nothing uses it

  // Outside the limits: nothing taken, nothing seeded, NaN results.  An
  // ncol of INT_MAX leaves no int for the p + 3 entries of the state.
  if (!within_limits(args) || args.ncol == INT_MAX) {
    write_not_a_number(args.p, beta, phi, sigma2, tau2);
    return;
  }

  EstimationWorkspace work;
  work.n = args.n;
  work.ncol = args.ncol;
  work.p = args.p;
  work.m = args.m;
  double* coefficients = nullptr;

  work.sites = new_site_table(data, args.n, args.ncol);
  if (work.sites == nullptr) {
    write_not_a_number(args.p, beta, phi, sigma2, tau2);
    return;
  }

  // The module's only seeding, on every call: time() to srand().
  seed_from_clock();

  if (!take_workspace(work, coefficients)) {
    release_workspace(work, coefficients);
    write_not_a_number(args.p, beta, phi, sigma2, tau2);
    return;
  }

  ParameterVector theta;
  theta.beta = coefficients;
  const bool estimated =
      stochastic_approximation(work, args.t0, args.niter, theta, nullptr) ==
      DriverOutcome::kCompleted;

  // Written once, after the last iteration: the last iterate itself.
  if (estimated) {
    for (int k = 1; k <= args.p; ++k) beta[k - 1] = theta.beta[k];
    *phi = std::exp(theta.log_range);
    *sigma2 = std::exp(theta.log_partial_sill);
    *tau2 = std::exp(theta.log_nugget);
  } else {
    write_not_a_number(args.p, beta, phi, sigma2, tau2);
  }

  release_workspace(work, coefficients);
}
