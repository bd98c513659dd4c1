#!/usr/bin/env bash
# Regenerates NAMESPACE and man/ from the roxygen comments in R/. The package
# is installed into a temporary library first, because roxygen2 reads the
# installed code (no pkgbuild needed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
"$root/tools/install-deps.sh"
R CMD INSTALL --no-test-load --clean -l "$lib" "$root" >/dev/null
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript --vanilla -e 'roxygen2::roxygenise(commandArgs(TRUE)[1], load_code = roxygen2::load_installed)' "$root"
