#!/usr/bin/env bash
# ensure-r-packages.sh [--repository-only] LIBRARY PKG... -- makes sure R
# can load the named R packages.  A missing one comes from Debian's r-cran-*
# package when that can be installed (as root), otherwise from R's own
# package repository into LIBRARY, the project-local library, using the
# repository that R is configured with.  --repository-only skips Debian, so
# that the packages land in LIBRARY alone (peers installed for comparisons).
set -euo pipefail

debian_first=1
if [ "${1:-}" = "--repository-only" ]; then
  debian_first=0
  shift
fi
library=$1
shift
mkdir -p "$library"
export R_LIBS="$library${R_LIBS:+:$R_LIBS}"

loads() {
  Rscript --vanilla -e "quit(status = if (requireNamespace('$1', quietly = TRUE)) 0 else 1)" \
    >/dev/null 2>&1
}

for pkg in "$@"; do
  loads "$pkg" && continue
  debian="r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')"
  if [ "$debian_first" -eq 1 ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    if apt-cache show "$debian" >/dev/null 2>&1 ||
       { "$(dirname "$0")/apt-update.sh" >/dev/null && apt-cache show "$debian" >/dev/null 2>&1; }; then
      "$(dirname "$0")/ensure-packages.sh" "$debian" || true
      loads "$pkg" && continue
    fi
  fi
  echo "Installing R package $pkg from R's package repository into $library"
  Rscript -e "
    repos <- getOption('repos')
    if (!length(repos) || any(repos == '@CRAN@'))
      stop('no package repository is configured for R: set options(repos = ...) ',
           'in an Rprofile, or install $pkg by hand', call. = FALSE)
    install.packages('$pkg', lib = '$library', repos = repos)
    if (!requireNamespace('$pkg', lib.loc = '$library', quietly = TRUE))
      stop('could not install R package $pkg', call. = FALSE)"
done
