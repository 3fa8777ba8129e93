/*
 * spatsa_export.h -- the export macro and the C/C++ guards shared by every
 * public header of the module.
 *
 * The module is compiled with hidden visibility: only declarations marked
 * SPATSA_API appear in the dynamic symbol table of libspatsa.so, under their
 * plain C names.  Every exported routine is also declared noexcept to C++
 * callers: nothing thrown inside the module can cross this boundary.
 */
#ifndef SPATSA_EXPORT_H
#define SPATSA_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define SPATSA_API __attribute__((visibility("default")))
#else
#define SPATSA_API
#endif

#ifdef __cplusplus
#define SPATSA_BEGIN_DECLS extern "C" {
#define SPATSA_END_DECLS }
#define SPATSA_NOEXCEPT noexcept
#else
#define SPATSA_BEGIN_DECLS
#define SPATSA_END_DECLS
#define SPATSA_NOEXCEPT
#endif

/* Results depend on the exact order of every floating-point operation;
 * value-changing optimisations would silently change them. */
#if defined(__FAST_MATH__)
#error "spatsa must not be compiled with -ffast-math or -Ofast"
#endif

#endif /* SPATSA_EXPORT_H */
