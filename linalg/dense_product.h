// dense_product.h -- internal: matrix products and the symmetric
// eigendecomposition on contiguous row-major blocks, for the entries that
// are free of the toolkit's fixed arithmetic order.
//
// Storage as in dense_cholesky.h: element (i, j) at a[i * ld + j].  Every
// element of a product is one running sum over the inner index in
// ascending order, each product rounded before it is added, so a result
// depends only on the inputs (never on the kernel set or the thread).
#ifndef SPATSA_LINALG_DENSE_PRODUCT_H
#define SPATSA_LINALG_DENSE_PRODUCT_H

#include <cstddef>

namespace spatsa {

// Doubles of packing scratch multiply() needs for products with at most
// `largest` rows, columns and inner terms.
std::size_t product_pack_doubles(int largest);

// c = a b for the m x k block a and the k x n block b; c must not overlap
// a or b.  pack: product_pack_doubles(max(m, n, k)) doubles.
void multiply(int m, int n, int k, const double* a, int lda, const double* b,
              int ldb, double* c, int ldc, double* pack);

// Doubles of scratch symmetric_positive_inverse() needs for order n.
std::size_t positive_inverse_doubles(int n);

// The inverse of the symmetric positive definite n x n block a (its lower
// triangle read, a left unchanged), written in full and exactly symmetric
// into inv: a = L L^T (Cholesky), U = L^T, U^-1 by back substitution on
// the identity, inv = U^-1 U^-T by one product.  work:
// positive_inverse_doubles(n) doubles.  Returns false when a is not
// positive definite (inv is then unspecified).  log_det, when not null,
// receives log det a.
bool symmetric_positive_inverse(const double* a, int n, int lda, double* work,
                                double* inv, int ldinv, double* log_det);

// Eigendecomposition of the symmetric n x n block a (row stride n, read in
// full): a = Q diag(values) Q^T with Q orthogonal, column j of Q (stored
// row-major in vectors, stride n) the eigenvector of values[j]; the values
// in ascending order.  Cyclic Jacobi rotations until every off-diagonal
// entry is negligible against the diagonal (at most 100 sweeps); meant for
// small n.  Returns false when a holds a non-finite value or the sweeps do
// not converge.
bool symmetric_eigen(const double* a, int n, double* values, double* vectors);

// out = Q A Q^T (transposed false) or Q^T A Q (true) for n x n blocks of
// row stride n, A symmetric; out's two triangles averaged so that it is
// exactly symmetric.  out must not overlap Q or A.  Meant for small n.
void congruence(const double* Q, const double* A, int n, bool transposed, double* out);

}  // namespace spatsa

#endif  // SPATSA_LINALG_DENSE_PRODUCT_H
