// workspace.cpp -- taking and releasing the storage one subsample's score
// and step work in (everything of EstimationWorkspace sized by m and p),
// shared by the design's entries and the engine's chains.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include "arrays/offset_storage.h"
#include "estimation/estimation_internal.h"

namespace spatsa {

bool take_subsample_workspace(EstimationWorkspace& w) {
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
  w.step = new_offset_vector<double>(1, p + 3);
  w.score = new_offset_vector<double>(1, p + 3);
  // The scratch of the inverse, so that no attempt takes anything from the
  // heap.
  w.inverse = new_inverse_workspace(m);
  return w.sample && w.R && w.C && w.Cinv && w.D && w.dR && w.X && w.e &&
         w.alpha && w.g && w.step && w.score && w.inverse;
}

void release_subsample_workspace(EstimationWorkspace& w) {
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
  delete_offset_vector(w.step, 1);
  delete_offset_vector(w.score, 1);
  delete_inverse_workspace(w.inverse);
  w.sample = nullptr;
  w.R = w.C = w.Cinv = w.D = w.dR = w.X = nullptr;
  w.e = w.alpha = w.g = w.step = w.score = nullptr;
  w.inverse = nullptr;
}

}  // namespace spatsa
