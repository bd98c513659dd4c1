#!/usr/bin/env bash
# Runs every check of the package from a fresh clone: installs the
# dependencies, builds the tarball, runs R CMD check on it, installs it into
# a private library and runs the whole testthat suite (including the tests
# of the native classes, which compile a harness from src/ and tests/native/).
# The last line is "N passed, N failed"; the exit status is non-zero when a
# test fails or R CMD check reports an error or a warning.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MAKEFLAGS="${MAKEFLAGS:--j2}"

"$root/tools/install-deps.sh" || { echo "0 passed, 1 failed"; exit 1; }

status=0
cd "$work"
# The vignette is built here and built again by R CMD check; both need
# pandoc (tools/install-deps.sh installs it on Debian).
build_flags=()
check_flags=()
if ! Rscript --vanilla -e 'quit(status = !rmarkdown::pandoc_available())' >/dev/null 2>&1; then
  echo "run-tests: pandoc is missing, so the vignette is neither built nor checked" >&2
  build_flags=(--no-build-vignettes)
  check_flags=(--ignore-vignettes)
fi
R CMD build "${build_flags[@]}" "$root" >build.log 2>&1 || { cat build.log; echo "0 passed, 1 failed"; exit 1; }
tarball=$(ls quadrift_*.tar.gz)

echo "== R CMD check $tarball"
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --no-tests "${check_flags[@]}" "$tarball" >check.log 2>&1
check_rc=$?
grep -E "^\* checking|^Status|ERROR|WARNING|NOTE" check.log | grep -vE "\.\.\. OK$" || true
if [ $check_rc -ne 0 ] || grep -qE "^Status:.*(ERROR|WARNING)" check.log; then
  echo "R CMD check failed:"; tail -n 60 check.log; status=1
fi

echo "== testthat"
mkdir -p lib
R CMD INSTALL -l lib "$tarball" >install.log 2>&1 || { cat install.log; echo "0 passed, 1 failed"; exit 1; }
QUADRIFT_SOURCE_DIR="$root" R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" Rscript --vanilla - "$root" <<'RS'
root <- commandArgs(TRUE)[1]
library(testthat)
res <- test_dir(file.path(root, "tests", "testthat"), package = "quadrift",
                load_package = "installed", reporter = "summary", stop_on_failure = FALSE)
# Counted from every expectation: as.data.frame() of the results misses an
# error raised inside an expectation (its "error" column stays FALSE).
kinds <- unlist(lapply(res, function(test) vapply(test$results, function(e) class(e)[1], "")))
failed <- sum(kinds %in% c("expectation_failure", "expectation_error"))
passed <- sum(kinds == "expectation_success")
cat(sprintf("%d skipped\n", sum(kinds == "expectation_skip")))
writeLines(sprintf("%d %d", passed, failed), "counts")
RS
if [ -s counts ]; then read -r passed failed <counts; else passed=0; failed=1; fi
[ "$status" -ne 0 ] && failed=$((failed + 1))
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
