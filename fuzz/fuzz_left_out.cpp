// fuzz_left_out.cpp -- spatsa_predict_left_out with small tables (up to 40
// observed sites, occasionally 120), arbitrary values, fold labels from a
// few folds to one per site, the exponential or another family, and counts
// inside and outside the limits.
//
// Every buffer holds exactly what the call may read or write.  Beyond
// sanitizer reports the run fails when
//   - an input is written;
//   - SPATSA_LEFT_OUT_INVALID is not returned exactly for arguments outside
//     the limits (then nothing is written), or HEAP_REFUSED is returned;
//   - a site's outputs are not either all NaN or a signal variance in
//     [0, sigma2] with variance = signal variance + tau2; on plausible
//     inputs (moderate values, distinct sites, more than one fold) any NaN
//     appears;
//   - another thread count gives other bits, or the labels 0..n-1 give
//     other bits than leave-one-out without labels.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "spatsa_crossvalidation.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"
#include "support/fuzz_kriging.h"

using spatsa_fuzz::CovarianceParameters;
using spatsa_fuzz::finite_all;
using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::or_null;
using spatsa_fuzz::same_bits;

namespace {

constexpr double kGuard = -27182.5;

struct Outputs : spatsa_fuzz::KrigingOutputs {
  explicit Outputs(int count) : KrigingOutputs(count, kGuard) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const bool many = in.byte() % 8 == 0;
  const int n = many ? in.integer(1, 120) : in.integer(-1, 40);
  const int ncol = in.integer(2, 5);
  const int k = in.count(-1, 42);
  const int threads = in.count(-1, 4);
  const int folds = in.integer(0, 6);  // 0: leave-one-out (no labels)
  const bool matern = in.flag();
  const CovarianceParameters parameters = spatsa_fuzz::read_parameters(in);
  const bool hostile = in.flag();
  const bool shapes_fit = n >= 1 && ncol >= 3;
  const int rows = shapes_fit ? n : 0;
  std::vector<double> beta(shapes_fit ? ncol - 2 : 0), table(static_cast<std::size_t>(rows) *
                                                            (shapes_fit ? ncol : 0));
  for (double& b : beta) b = hostile ? in.value() : in.moderate();
  for (double& v : table) v = hostile ? in.value() : in.moderate();
  std::vector<int> fold(folds > 0 ? rows : 0);
  for (int& f : fold) f = in.integer(0, folds - 1);
  const std::vector<double> beta_before = beta, table_before = table;
  const std::vector<int> fold_before = fold;

  const spatsa_covariance_model model =
      parameters.model(matern ? SPATSA_COVARIANCE_MATERN : SPATSA_COVARIANCE_EXPONENTIAL);
  const int* labels = fold.empty() ? nullptr : fold.data();

  Outputs out(rows);
  const int status = spatsa_predict_left_out(or_null(table), ncol, n, nullptr, or_null(beta),
                                             &model, labels, k, threads, or_null(out.mean),
                                             or_null(out.variance), or_null(out.signal));
  FUZZ_CHECK(same_bits(beta, beta_before) && same_bits(table, table_before) &&
                 fold == fold_before,
             "inputs unchanged");
  const bool valid = shapes_fit && k >= 1 && threads >= 1 && finite_all(beta) &&
                     finite_all(table) && parameters.valid();
  if (!valid) {
    FUZZ_CHECK(status == SPATSA_LEFT_OUT_INVALID, "arguments outside the limits are refused");
    FUZZ_CHECK(out.untouched(kGuard), "a refused call writes nothing");
    return 0;
  }
  FUZZ_CHECK(status == SPATSA_LEFT_OUT_OK, "a call within the limits succeeds");

  // The Matern's covariance of close sites is near singular without a
  // nugget, however far apart each pair is: plausible only with one.
  const bool plausible =
      parameters.plausible && !hostile && (folds != 1) && n > 1 &&
      (!matern || parameters.tau2 > 1e-6 * parameters.sigma2) &&
      spatsa_fuzz::sites_apart(table.data(), table.data() + n, n, parameters);
  bool several_folds = fold.empty();
  for (int f : fold) several_folds = several_folds || f != fold[0];
  for (int i = 0; i < n; ++i) {
    const bool all_nan = out.all_nan(i);
    if (plausible && several_folds)
      FUZZ_CHECK(!all_nan && std::isfinite(out.mean[i]), "plausible sites are predicted");
    if (!all_nan) spatsa_fuzz::check_kriged_site(out, i, parameters);
  }

  Outputs again(rows);
  FUZZ_CHECK(spatsa_predict_left_out(or_null(table), ncol, n, nullptr, or_null(beta), &model,
                                     labels, k, threads == 1 ? 3 : 1, or_null(again.mean),
                                     or_null(again.variance),
                                     or_null(again.signal)) == SPATSA_LEFT_OUT_OK &&
                 again.same(out),
             "another thread count gives the same bits");
  if (labels == nullptr) {
    std::vector<int> own(rows);
    for (int i = 0; i < rows; ++i) own[i] = i;
    Outputs by_label(rows);
    FUZZ_CHECK(spatsa_predict_left_out(or_null(table), ncol, n, nullptr, or_null(beta), &model,
                                       own.data(), k, threads, or_null(by_label.mean),
                                       or_null(by_label.variance),
                                       or_null(by_label.signal)) == SPATSA_LEFT_OUT_OK &&
                   by_label.same(out),
               "labels 0..n-1 are leave-one-out");
  }
  return 0;
}
