#!/usr/bin/env bash
# Installs the dependencies and the package, then runs it on a small example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
R CMD INSTALL "$root" >/dev/null 2>&1 || R CMD INSTALL "$root"
Rscript --vanilla -e '
library(quadrift)
B <- matrix(0, 4, 4); B[1, 1] <- 1; B[3, 2] <- 2
print(design_product(B))'
