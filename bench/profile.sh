#!/usr/bin/env bash
# Where the time of a path fit goes: perf samples of one fit, self time per
# function, appended to <results dir>/results.md. Needs perf (Debian
# linux-perf) and the package on R_LIBS.
#   bash bench/profile.sh <results dir>
set -euo pipefail
out=$1
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
profile_one() {  # n, max active, title
  local data="$out/perf-$1-$2.data"
  perf record -q -F 2000 -o "$data" -- Rscript --vanilla "$root/bench/profile-fit.R" "$1" "$2" \
    >/dev/null 2>&1 || { echo "perf record failed; no profile" >&2; return 0; }
  {
    echo "## Where the time goes: n = $1, up to $2 active ($3)"
    echo
    echo "Self time per function (perf samples of the whole Rscript process, which"
    echo "also builds the data; entries under 1% are left out)."
    echo
    echo "| share | library | function |"
    echo "| --- | --- | --- |"
    perf report -i "$data" --stdio --no-children --sort dso,symbol --percent-limit 1 2>/dev/null |
      awk '/^ *[0-9.]+%/ { share=$1; dso=$2; $1=""; $2=""; $3=""; sub(/^ +/, ""); sub(/ +- +- *$/, ""); print "| " share " | " dso " | `" $0 "` |" }'
    echo
  } >>"$out/results.md"
  rm -f "$data"
}
profile_one "${BENCH_PROFILE_N:-1000}" "${BENCH_PROFILE_ACTIVE:-500}" "grid-bound"
profile_one "${BENCH_PROFILE_WIDE_N:-200}" "${BENCH_PROFILE_WIDE_ACTIVE:-3000}" "active-set-bound"
