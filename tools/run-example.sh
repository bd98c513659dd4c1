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
# The package is installed once into its own library, .lib/ in the
# repository (git-ignored; QUADRIFT_EXAMPLE_LIB chooses another), and
# installed again only when its sources change. It is built from a tarball
# made in a temporary directory, so the source tree is left as it was (no
# object files in src/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${QUADRIFT_EXAMPLE_LIB:-$root/.lib}

"$root/tools/install-deps.sh"

# A digest of everything that goes into the installed package.
sources_digest() {
  local parts=() p
  for p in DESCRIPTION NAMESPACE R src data inst exec man; do
    [ -e "$root/$p" ] && parts+=("$p")
  done
  (cd "$root" && find "${parts[@]}" -type f ! -name '*.o' ! -name '*.so' ! -name '*.dll' |
    LC_ALL=C sort | xargs sha256sum | sha256sum | cut -d' ' -f1)
}

digest=$(sources_digest)
stamp="$lib/quadrift.sources"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$digest" ] || [ ! -d "$lib/quadrift" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$lib"
  if ! (cd "$work" && R CMD build --no-build-vignettes --no-manual "$root" &&
        R CMD INSTALL -l "$lib" quadrift_*.tar.gz) >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "run-example: installing the package failed" >&2
    exit 1
  fi
  echo "$digest" >"$stamp"
  echo "installed quadrift into $lib"
fi
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"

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
