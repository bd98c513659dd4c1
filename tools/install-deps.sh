#!/usr/bin/env bash
# Installs what quadrift needs to build, test and check: R packages Rcpp,
# RcppArmadillo and roxygen2 (Matrix, methods and testthat come with R here).
# On Debian as root the prebuilt r-cran-* packages are used; elsewhere the
# missing packages are built from CRAN into the first library on .libPaths().
# Extra R packages (for the benchmarks, say) can be named as arguments.
set -euo pipefail

needed=(Rcpp RcppArmadillo roxygen2 testthat Matrix "$@")

missing() {
  Rscript --vanilla -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, NA, quietly = TRUE)])' "${needed[@]}"
}

todo=$(missing)
[ -z "$todo" ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs=()
  for p in $todo; do debs+=("r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')"); done
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  # Packages Debian does not carry are left for CRAN below.
  avail=()
  for d in "${debs[@]}"; do
    if apt-cache show "$d" >/dev/null 2>&1; then avail+=("$d"); fi
  done
  if [ ${#avail[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${avail[@]}" >/dev/null
  fi
  todo=$(missing)
fi

if [ -n "$todo" ]; then
  Rscript --vanilla -e 'install.packages(commandArgs(TRUE), repos = "https://cloud.r-project.org", quiet = TRUE)' $todo
fi

todo=$(missing)
if [ -n "$todo" ]; then
  echo "install-deps: could not install: $todo" >&2
  exit 1
fi
