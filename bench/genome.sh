#!/usr/bin/env bash
# Benchmark of whole chromosomes and genomes: simulates .cool files with
# cooler (bench/simulate_cool.py, Debian's python3-cooler), installs the
# package from this tree into a temporary library and runs bench/genome.R,
# which writes bench/results/genome/results.md and the raw CSVs.
#   bash bench/genome.sh
# Sizes: see bench/README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BENCH_OUT:-$root/bench/results}/genome
python=${BENCH_PYTHON:-/usr/bin/python3}

"$root/tools/install-deps.sh" --fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lib" "$out"
R CMD INSTALL -l "$work/lib" "$root" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

bins=${BENCH_GENOME_BINS:-5000,10000,25000}
for n in ${bins//,/ }; do
  "$python" "$root/bench/simulate_cool.py" "$work/chrom-$n.cool" --bins "$n" --band "${BENCH_GENOME_SIM_BAND:-200}"
done
res=${BENCH_GENOME_RESOLUTION:-10000}
"$python" "$root/bench/simulate_cool.py" "$work/genome.cool" --genome 23 --resolution "$res" \
  --band "${BENCH_GENOME_SIM_BAND:-200}"
# the same genome twice as fine, its pixels out to the model's default band
# there (2 Mb); BENCH_GENOME_FINE_RESOLUTION=0 leaves it out
fine=${BENCH_GENOME_FINE_RESOLUTION:-5000}
if [ "$fine" != 0 ]; then
  "$python" "$root/bench/simulate_cool.py" "$work/genome-fine.cool" --genome 23 --resolution "$fine" \
    --band "${BENCH_GENOME_FINE_BAND:-400}"
fi

R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" Rscript --vanilla "$root/bench/genome.R" "$work" "$out"
