#!/usr/bin/env bash
# Benchmark of the path fit. Installs its dependencies (lars, glmnet) and the
# package from this tree into a temporary library, then writes
# bench/results/<label>/{results.md,scaling.png,*.csv}.
#   bash bench/run.sh                  # the working tree
#   bash bench/run.sh --baseline REV   # also a committed revision, for before/after
# Sizes: see bench/README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BENCH_OUT:-$root/bench/results}
baseline=""
if [ "${1:-}" = "--baseline" ]; then baseline=${2:?revision}; fi

"$root/tools/install-deps.sh" lars glmnet
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/bench/pass.c" "$work/"
(cd "$work" && R CMD SHLIB -o pass.so pass.c >/dev/null)

bench_tree() {  # source tree, label, results directory
  mkdir -p "$work/lib-$2"
  R CMD INSTALL --preclean --clean -l "$work/lib-$2" "$1" >"$work/install-$2.log" 2>&1 ||
    { cat "$work/install-$2.log"; exit 1; }
  R_LIBS="$work/lib-$2${R_LIBS:+:$R_LIBS}" Rscript --vanilla "$root/bench/bench.R" \
    "$3" "$work/pass.so" "$2"
  if command -v perf >/dev/null 2>&1 && [ "${BENCH_PROFILE:-1}" != 0 ]; then
    R_LIBS="$work/lib-$2${R_LIBS:+:$R_LIBS}" bash "$root/bench/profile.sh" "$3"
  fi
}

if [ -n "$baseline" ]; then
  mkdir -p "$work/baseline"
  git -C "$root" archive "$baseline" | tar -x -C "$work/baseline"
  bench_tree "$work/baseline" "baseline-$baseline" "$out/baseline"
fi
bench_tree "$root" "current" "$out/current"
