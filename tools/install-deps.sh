#!/usr/bin/env bash
# Installs what quadrift needs to build, test and check.
#
#   R packages: the Imports (Rcpp, RcppArmadillo, Matrix, hdf5r, data.table,
#   future, future.apply, progressr, parallelly), the Suggests the tests and
#   the vignette use (testthat, codetools, strawr, future.batchtools, knitr,
#   rmarkdown) and roxygen2 for the documentation; GenomicRanges (from
#   Bioconductor: Debian's r-bioc-genomicranges, or BiocManager when it is
#   installed) when it can be had, else its tests are skipped.
#   System packages (Debian, as root): libcurl4-openssl-dev and libhdf5-dev,
#   which strawr and hdf5r need to build from source, pandoc for the
#   vignette, and slurm-wlm with munge for the test of the one-node Slurm
#   cluster (tools/slurm-local.sh).
#
# On Debian as root the prebuilt r-cran-*/r-bioc-* packages are used; the
# rest is built from the repositories R is configured with
# (getOption("repos")) into the first library on .libPaths(). Extra R
# packages (for the benchmarks, say) can be named as arguments; --bench adds
# the peers the benchmarks compare with, --lint the linter that reads .lintr.
set -euo pipefail

needed=(Rcpp RcppArmadillo roxygen2 testthat codetools Matrix hdf5r data.table future future.apply
        progressr parallelly future.batchtools strawr knitr rmarkdown)
# wanted, not needed: installed where the system offers them
optional=(GenomicRanges)
system_debs=(libcurl4-openssl-dev libhdf5-dev pandoc slurm-wlm munge)
for a in "$@"; do
  case "$a" in
    --bench) needed+=(lars glmnet TopDom adjclust sparseMatrixStats) ;;
    --fixtures) system_debs+=(python3-cooler) ;;
    --lint) needed+=(lintr) ;;
    *) needed+=("$a") ;;
  esac
done

missing() {
  Rscript --vanilla -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, NA, quietly = TRUE)])' "${needed[@]}"
}

is_root_debian() { [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; }

# apt-get update once, and only when something has to be installed.
apt_ready=0
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  if [ $apt_ready = 0 ]; then apt-get update -qq >/dev/null; apt_ready=1; fi
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

if is_root_debian; then
  absent=()
  for d in "${system_debs[@]}"; do
    dpkg-query -W -f='${Status}' "$d" 2>/dev/null | grep -q "install ok installed" || absent+=("$d")
  done
  if [ ${#absent[@]} -gt 0 ]; then apt_install "${absent[@]}" || echo "install-deps: could not install ${absent[*]}" >&2; fi
fi

# Bioconductor packages: Debian's r-bioc-* as root, else BiocManager when
# the user has it; never an error.
install_optional() {
  local absent
  absent=$(Rscript --vanilla -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, NA, quietly = TRUE)])' "${optional[@]}")
  [ -z "$absent" ] && return 0
  if is_root_debian; then
    local debs=() p
    for p in $absent; do debs+=("r-bioc-$(echo "$p" | tr '[:upper:]' '[:lower:]')"); done
    apt_install "${debs[@]}" 2>/dev/null || true
  else
    Rscript --no-save --no-restore -e 'if (requireNamespace("BiocManager", quietly = TRUE))
      BiocManager::install(commandArgs(TRUE), update = FALSE, ask = FALSE)' $absent >/dev/null 2>&1 || true
  fi
}
install_optional

todo=$(missing)
[ -z "$todo" ] && exit 0

if is_root_debian; then
  [ $apt_ready = 0 ] && { apt-get update -qq >/dev/null; apt_ready=1; }
  debs=()
  for p in $todo; do
    lower=$(echo "$p" | tr '[:upper:]' '[:lower:]')
    # Packages Debian does not carry are left for R's repositories below.
    for d in "r-cran-$lower" "r-bioc-$lower"; do
      if apt-cache show "$d" >/dev/null 2>&1; then debs+=("$d"); break; fi
    done
  done
  if [ ${#debs[@]} -gt 0 ]; then apt_install "${debs[@]}"; fi
  todo=$(missing)
fi

if [ -n "$todo" ]; then
  # Not --vanilla: the repositories come from the site and user profiles.
  Rscript --no-save --no-restore -e '
    repos <- getOption("repos")
    if (!length(repos) || any(repos == "@CRAN@")) {
      stop("no package repository is configured: set options(repos = ...) in ~/.Rprofile")
    }
    install.packages(commandArgs(TRUE), quiet = TRUE, Ncpus = 2)' $todo
fi

todo=$(missing)
if [ -n "$todo" ]; then
  echo "install-deps: could not install: $todo" >&2
  exit 1
fi
