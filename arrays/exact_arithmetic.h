// exact_arithmetic.h -- internal: the floating-point rules under which
// every source of the module is compiled.  Included first by each of them.
//
// The module's results are defined bit for bit: every operation is rounded
// on its own, in the order the source writes it.  A compiler must not
// contract a * b + c into one fused multiply-add (which rounds once), and
// must not use value-changing ("fast-math") transformations.  The CMake
// build passes -ffp-contract=off -fno-fast-math, but other builds of these
// sources (the R package's, with the user's own compiler flags after the
// package's, or a host compiling them into its own program) need not, so
// the rules live here as well: contraction is switched off for the rest of
// the translation unit, and a fast-math or finite-math build is refused.
#ifndef SPATSA_ARRAYS_EXACT_ARITHMETIC_H
#define SPATSA_ARRAYS_EXACT_ARITHMETIC_H

#if defined(__FAST_MATH__)
#error "spatsa must be compiled without -ffast-math: its results depend on IEEE arithmetic in the order written"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "spatsa must be compiled without -ffinite-math-only: NaN and infinity are part of its results"
#endif

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif  // SPATSA_ARRAYS_EXACT_ARITHMETIC_H
