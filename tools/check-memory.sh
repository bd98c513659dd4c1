#!/usr/bin/env bash
# Memory checks of the package's native code, over the whole test suite and
# a sample of the fuzz (tests/testthat/helper-fuzz-generator.R):
#
#   asan      the package (and the tests' native harness) built by gcc with
#             -fsanitize=address,undefined into a private library, through a
#             private Makevars file given as R_MAKEVARS_USER; R runs with the
#             sanitizer runtime preloaded (LD_PRELOAD; R itself is not
#             instrumented, so errors are caught in the package's code and
#             leaks of any allocation).
#   valgrind  a plain -O1 -g build, the same run under R -d valgrind
#             (memcheck, --leak-check=full).
#
# Usage: tools/check-memory.sh [asan|valgrind|all] [--fuzz-calls=N] [--out=DIR]
#   (default: all, 300 fuzz calls per target, logs in a new temporary DIR)
#
# Every report is read back: sanitizer errors, memcheck errors (invalid
# reads and writes, uses of uninitialised values, bad frees) and leaks, each
# counted in total and as attributable to the package when a frame of its
# stack is in the package's code (its library, its sources, the harness).
# R's own "possibly lost" blocks and the leaks of the compilers that the
# harness build runs are shown but not counted against the package. The
# exit status is non-zero when the tests or the fuzz fail, or when anything
# attributable to the package is found. Nothing outside DIR is written: the
# user's ~/.R/Makevars and R libraries are not touched.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
modes=all
fuzz_calls=300
out=
for arg in "$@"; do
  case "$arg" in
    asan|valgrind|all) modes=$arg ;;
    --fuzz-calls=*) fuzz_calls=${arg#*=} ;;
    --out=*) out=${arg#*=} ;;
    *) echo "usage: $0 [asan|valgrind|all] [--fuzz-calls=N] [--out=DIR]" >&2; exit 2 ;;
  esac
done
[ "$modes" = all ] && modes="asan valgrind"
out=${out:-$(mktemp -d /tmp/quadrift-memcheck-XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
export MAKEFLAGS="${MAKEFLAGS:--j4}"

"$root/tools/install-deps.sh" || exit 1
for tool in gcc g++; do command -v "$tool" >/dev/null || { echo "check-memory: $tool not found" >&2; exit 1; }; done

# A clean copy of the package, so that no object file of an instrumented
# build is left in the working tree for a later ordinary build to pick up.
copy_package() {
  local dest=$1
  mkdir -p "$dest"
  (cd "$root" && cp -r DESCRIPTION NAMESPACE R src man data exec tests "$dest"/)
  rm -f "$dest"/src/*.o "$dest"/src/*.so "$dest"/tests/native/*.o "$dest"/tests/native/*.so
}

# The R program run under each tool: the test suite, then the fuzz sample.
cat >"$out/run-checks.R" <<'RS'
args <- commandArgs(TRUE)
source_dir <- args[1]
fuzz_calls <- as.integer(args[2])
suppressPackageStartupMessages({ library(testthat); library(quadrift) })
tests <- test_dir(file.path(source_dir, "tests", "testthat"), package = "quadrift",
                  load_package = "installed", reporter = "summary", stop_on_failure = FALSE)
# counted from every expectation, as run-tests.sh does
kinds <- unlist(lapply(tests, function(test) vapply(test$results, function(e) class(e)[1], "")))
for (f in c("helper-shared.R", "helper-fuzz-generator.R")) {
  source(file.path(source_dir, "tests", "testthat", f))
}
outcomes <- fuzz_run(fuzz_calls, seed = 424242)
print(fuzz_summary(outcomes))
faults <- outcomes[!is.na(outcomes$problem), ]
if (nrow(faults)) print(faults)
failed <- sum(kinds %in% c("expectation_failure", "expectation_error"))
cat(sprintf("RESULT tests: %d passed, %d failed, %d skipped; fuzz: %d calls, %d faulty\n",
            sum(kinds == "expectation_success"), failed, sum(kinds == "expectation_skip"),
            nrow(outcomes), nrow(faults)))
quit(status = if (failed > 0 || nrow(faults) > 0) 1 else 0, save = "no")
RS

# Reads sanitizer or memcheck logs and prints one line per kind of finding,
# with the number found and the number attributable to the package.
cat >"$out/read-reports.R" <<'RS'
args <- commandArgs(TRUE)
tool <- args[1]
logs <- args[-(1:2)]
package_code <- paste0("quadrift(Harness)?\\.so|/src/[A-Za-z0-9]+\\.(cpp|h)|",
                       "tests/native/[A-Za-z]+\\.cpp|\\b(Lars2D[A-Za-z]*|activeSet|armaErrorStream|",
                       "rArguments|routineFrame|entry[A-Za-z]+|init|frameHarness|robustHarness)",
                       "\\.(cpp|h):[0-9]+")
records <- list()
leading_frames <- function(x) {
  n <- which(!grepl("^ +#[0-9]+ ", x))[1]
  if (is.na(n)) x else x[seq_len(n - 1)]
}
r_code <- "libR\\.so|/bin/exec/R\\b"
add <- function(kind, bytes, frames) {
  records[[length(records) + 1]] <<- data.frame(
    kind = kind, bytes = bytes, package = any(grepl(package_code, frames)), r = in_r,
    where = c(grep(package_code, frames, value = TRUE), frames, "")[1], stringsAsFactors = FALSE)
}
for (log in logs) {
  lines <- readLines(log, warn = FALSE)
  # The sanitizer runtime is preloaded into every process R starts as well
  # (the compilers of the harness build among them); memcheck follows R only.
  in_r <- tool == "valgrind" || any(grepl(r_code, lines)) || any(grepl(package_code, lines))
  if (tool == "valgrind") {
    body <- sub("^==[0-9]+== ?", "", lines)
    starts <- which(grepl("^(Invalid|Conditional jump|Use of uninitialised|Syscall param|Mismatched|Source and destination overlap|Argument|[0-9,]+ (\\(.*\\) )?bytes in [0-9,]+ blocks are)", body))
    for (s in starts) {
      end <- s + which(body[(s + 1):length(body)] == "")[1]
      frames <- body[(s + 1):(end - 1)]
      frames <- frames[grepl("^ +(at|by) ", frames)]
      head <- body[s]
      if (grepl("blocks are", head)) {
        kind <- sub("^.* blocks are ([a-z]+ lost).*$", "\\1", head)
        bytes <- as.numeric(gsub(",", "", sub("^([0-9,]+) .*$", "\\1", head)))
        if (kind %in% c("still reachable")) next
      } else {
        kind <- sub(" of size [0-9]+$", "", sub("^(.*?)( at | \\(|$).*", "\\1", head))
        bytes <- NA_real_
      }
      add(kind, bytes, frames)
    }
  } else {
    starts <- which(grepl("ERROR: AddressSanitizer|^(Direct|Indirect) leak of|runtime error:", lines))
    for (s in starts) {
      head <- lines[s]
      following <- lines[(s + 1):min(length(lines), s + 60)]
      frames <- leading_frames(following)
      bytes <- NA_real_
      if (grepl("runtime error:", head)) {
        kind <- "UndefinedBehaviorSanitizer runtime error"
        frames <- c(head, frames)
      } else if (grepl("leak of", head)) {
        kind <- sub("^(Direct|Indirect) leak.*$", "\\1 leak", head)
        bytes <- as.numeric(sub("^.* leak of ([0-9]+) byte.*$", "\\1", head))
      } else {
        kind <- sub("^.*ERROR: AddressSanitizer: ([^ ]+).*$", "AddressSanitizer \\1", head)
        # the stack follows a line or two of description
        frames <- lines[(s + 1):min(length(lines), s + 60)]
        frames <- frames[grepl("^ +#[0-9]+ ", frames)]
      }
      add(kind, bytes, frames)
    }
  }
}
found <- if (length(records)) do.call(rbind, records) else
  data.frame(kind = character(), bytes = numeric(), package = logical(), r = logical(),
             where = character())
cat(sprintf("%s: %d log file(s)\n", tool, length(logs)))
if (nrow(found)) {
  bytes <- function(f) format(sum(f$bytes, na.rm = TRUE), big.mark = ",", scientific = FALSE)
  for (k in unique(found$kind)) {
    f <- found[found$kind == k, ]
    cat(sprintf("  %-42s in R: %4d (%s bytes), in other programs: %4d; attributable to the package: %d\n",
                k, sum(f$r), bytes(f[f$r, ]), sum(!f$r), sum(f$package)))
  }
  mine <- found[found$package, ]
  if (nrow(mine)) {
    cat("  attributable to the package:\n")
    cat(sprintf("    %s at %s\n", mine$kind, trimws(mine$where)), sep = "")
  }
} else {
  cat("  nothing found\n")
}
writeLines(as.character(sum(found$package)), args[2])
RS

status=0

run_asan() {
  local dir=$out/asan
  mkdir -p "$dir/lib" "$dir/logs"
  copy_package "$dir/pkg"
  local flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  cat >"$dir/Makevars" <<MK
CC = gcc $flags
CXX = g++ -std=gnu++14 $flags
CXX11 = g++ $flags
CXX14 = g++ $flags
CXX17 = g++ $flags
CFLAGS = -g -O1
CXXFLAGS = -g -O1
CXX11FLAGS = -g -O1
CXX14FLAGS = -g -O1
CXX17FLAGS = -g -O1
MK
  echo "== asan: building into $dir/lib"
  # The test load needs the sanitizer runtime preloaded: done below instead.
  if ! R_MAKEVARS_USER="$dir/Makevars" R CMD INSTALL --no-test-load -l "$dir/lib" "$dir/pkg" >"$dir/install.log" 2>&1; then
    tail -n 30 "$dir/install.log"; return 1
  fi
  local asan_lib
  asan_lib=$(gcc -print-file-name=libasan.so)
  echo "== asan: tests and $fuzz_calls fuzz calls per target (logs in $dir/logs)"
  # The runtime is preloaded into R and every process it starts (the
  # harness build, the child R of the interrupt test); all their reports go
  # to the logs. Leak reports do not change exit codes: they are read back
  # below and attributed.
  LD_PRELOAD="$asan_lib" \
    ASAN_OPTIONS="detect_leaks=1:log_path=$dir/logs/asan:detect_odr_violation=0:malloc_context_size=30" \
    LSAN_OPTIONS="exitcode=0" \
    UBSAN_OPTIONS="print_stacktrace=1:log_path=$dir/logs/ubsan" \
    R_MAKEVARS_USER="$dir/Makevars" R_LIBS="$dir/lib${R_LIBS:+:$R_LIBS}" QUADRIFT_SOURCE_DIR="$dir/pkg" \
    R --vanilla --no-echo -f "$out/run-checks.R" --args "$dir/pkg" "$fuzz_calls" >"$dir/run.log" 2>&1
  local rc=$?
  grep -E "^RESULT" "$dir/run.log" || tail -n 40 "$dir/run.log"
  if [ $rc -ne 0 ]; then echo "asan: the tests or the fuzz failed (exit status $rc), see $dir/run.log"; status=1; fi
  Rscript --vanilla "$out/read-reports.R" asan "$dir/attributable" $(ls "$dir"/logs/* 2>/dev/null)
  if [ "$(cat "$dir/attributable")" != 0 ]; then status=1; fi
}

run_valgrind() {
  local dir=$out/valgrind
  mkdir -p "$dir/lib" "$dir/logs"
  copy_package "$dir/pkg"
  command -v valgrind >/dev/null || { echo "check-memory: valgrind not found" >&2; status=1; return; }
  cat >"$dir/Makevars" <<MK
CXXFLAGS = -g -O1
CXX11FLAGS = -g -O1
CXX14FLAGS = -g -O1
CXX17FLAGS = -g -O1
MK
  echo "== valgrind: building into $dir/lib"
  if ! R_MAKEVARS_USER="$dir/Makevars" R CMD INSTALL -l "$dir/lib" "$dir/pkg" >"$dir/install.log" 2>&1; then
    tail -n 30 "$dir/install.log"; return 1
  fi
  echo "== valgrind: tests and $fuzz_calls fuzz calls per target (logs in $dir/logs)"
  R_MAKEVARS_USER="$dir/Makevars" R_LIBS="$dir/lib${R_LIBS:+:$R_LIBS}" QUADRIFT_SOURCE_DIR="$dir/pkg" \
    R -d "valgrind --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite --num-callers=40 --error-exitcode=42 --log-file=$dir/logs/memcheck.%p" \
      --vanilla --no-echo -f "$out/run-checks.R" --args "$dir/pkg" "$fuzz_calls" >"$dir/run.log" 2>&1
  local rc=$?
  grep -E "^RESULT" "$dir/run.log" || tail -n 40 "$dir/run.log"
  case $rc in
    0) ;;
    42) echo "valgrind: memcheck reported errors or definite leaks (exit status 42); attribution below" ;;
    *) echo "valgrind: the tests or the fuzz failed (exit status $rc), see $dir/run.log"; status=1 ;;
  esac
  grep -h "ERROR SUMMARY\|definitely lost:\|indirectly lost:\|possibly lost:" "$dir"/logs/* | sed 's/^==[0-9]*==/ /'
  Rscript --vanilla "$out/read-reports.R" valgrind "$dir/attributable" "$dir"/logs/*
  if [ "$(cat "$dir/attributable")" != 0 ]; then status=1; fi
}

for mode in $modes; do
  "run_$mode" || status=1
done
echo "logs: $out"
exit $status
