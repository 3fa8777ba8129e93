#!/bin/sh
# gather-nanoflann.sh DEST -- copies the header-only k-d tree library
# nanoflann (one file, nanoflann.hpp, BSD licence) from the machine the
# package is gathered on into DEST, with its licence, so that the package
# builds where the library is not installed.  The CMake build of the module
# uses the installed header itself; the package ships this copy.
#
# The header is found as the C++ compiler finds it (CXX, default c++), or
# at NANOFLANN_HPP when that is set.  Two small changes are applied to the
# copy, each checked to have taken effect (a newer nanoflann that no longer
# matches them stops the gathering, instead of shipping an unpatched copy):
#   1. the line that writes "Failed to allocate memory." to stderr before
#      throwing std::bad_alloc is removed: R's checks refuse compiled code
#      that writes to stderr, and the module catches the exception and
#      reports a status instead;
#   2. the tree's bounding box (root_bbox) is value-initialised: the dynamic
#      adaptor copies a prototype tree before its box is set, which g++
#      warns about (-Wmaybe-uninitialized) and R's checks refuse to see
#      silenced by a pragma.
set -e
dest=$1
if [ -z "$dest" ]; then
  echo "usage: gather-nanoflann.sh DEST" >&2
  exit 2
fi

header=${NANOFLANN_HPP:-}
if [ -z "$header" ]; then
  # The compiler's dependency list names the header it would include.
  header=$(printf '#include <nanoflann.hpp>\n' |
           ${CXX:-c++} -std=c++17 -x c++ -M - 2>/dev/null |
           tr ' \\' '\n\n' | grep '/nanoflann\.hpp$' | head -n 1) || true
fi
if [ -z "$header" ] || [ ! -f "$header" ]; then
  echo "gather-nanoflann.sh: the header nanoflann.hpp was not found." >&2
  echo "Install the k-d tree library nanoflann (on Debian or Ubuntu the" >&2
  echo "package libnanoflann-dev), or set NANOFLANN_HPP to its path." >&2
  exit 1
fi

rm -rf "$dest"
mkdir -p "$dest"
copy="$dest/nanoflann.hpp"
{
  echo "// nanoflann (NANOFLANN_VERSION $(sed -n 's/^#define NANOFLANN_VERSION *//p' "$header")), copied by the spatsa package's"
  echo "// tools/gather-nanoflann.sh, which lists its two changes (no message"
  echo "// on the error stream; the bounding box value-initialised)."
  sed -e '/^[[:space:]]*fprintf(stderr, "Failed to allocate memory\.\\n");[[:space:]]*$/d' \
      -e 's/^\([[:space:]]*BoundingBox root_bbox\);[[:space:]]*$/\1{};/' "$header"
} > "$copy"

if grep -q 'stderr' "$copy"; then
  echo "gather-nanoflann.sh: $header writes to stderr in a way the patch" >&2
  echo "does not remove; update tools/gather-nanoflann.sh for it." >&2
  exit 1
fi
if [ "$(grep -c '^[[:space:]]*BoundingBox root_bbox{};' "$copy")" -ne 1 ]; then
  echo "gather-nanoflann.sh: the bounding box declaration of $header" >&2
  echo "is not the one the patch expects; update tools/gather-nanoflann.sh." >&2
  exit 1
fi

# The licence is the comment block that opens the header.
sed -n '1,/\*\*\*\*\*\*\*\*\*\*\/$/p' "$header" > "$dest/LICENSE"
grep -q 'Redistribution and use in source and binary forms' "$dest/LICENSE" || {
  echo "gather-nanoflann.sh: no licence found at the head of $header" >&2
  exit 1
}
