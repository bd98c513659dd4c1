#!/usr/bin/env bash
# Sets everything up and segments the bundled example matrix: installs the
# dependencies and the package, then runs the package's command-line entry
# (exec/quadrift-segment, a shell script), which prints what it found and
# where it wrote it.
#
#   bash tools/run-example.sh                  # the bundled example
#   bash tools/run-example.sh inst/extdata/hic.mcool --resolution 10000
#                                              # a Hi-C file, every chromosome
#   bash tools/run-example.sh my-matrix.csv    # your own square matrix
#   bash tools/run-example.sh --help           # the options of the command
#
# Outputs go to example-output/ in the repository unless --out-dir is given.
# The package is installed into the first library on .libPaths() (set R_LIBS
# to choose another).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/tools/install-deps.sh"
if ! R CMD INSTALL "$root" >"${TMPDIR:-/tmp}/quadrift-install.log" 2>&1; then
  cat "${TMPDIR:-/tmp}/quadrift-install.log" >&2
  echo "run-example: installing the package failed" >&2
  exit 1
fi

command=$(Rscript --vanilla -e 'cat(system.file("exec", "quadrift-segment", package = "quadrift"))')
if [ -z "$command" ]; then
  echo "run-example: the installed package has no command-line entry" >&2
  exit 1
fi

args=("$@")
case " ${args[*]-} " in
  *" --out-dir "* | *" --out-dir="*) ;;
  *) args=(--out-dir "$root/example-output" "${args[@]+"${args[@]}"}") ;;
esac
echo "running: quadrift-segment ${args[*]}"
exec sh "$command" "${args[@]}"
