#!/usr/bin/env Rscript
# The full fuzz of the package's entry points. The cases, the targets and the
# checks are those of tests/testthat/helper-fuzz-generator.R, which uses the
# shared helpers of tests/testthat/helper-shared.R and, for the readers, the
# corpus of crafted files of tests/testthat/helper-crafted.R (the test suite
# runs a small fixed sample of the same). The calls run in child R processes, a
# batch each; a child that dies (a crash) or outlives its time limit (a hang)
# is charged to the case it was running, and the batch goes on after it.
#
#   R_LIBS=<library with quadrift> Rscript tools/fuzz.R [options]
#
#   --calls=N      cases per target (default 5000)
#   --seed=S       case i of a target is seed S + i (default 1)
#   --batch=B      cases per child process (default 500)
#   --timeout=SEC  time limit of one call (default 60); a batch gets B times it
#   --targets=a,b  targets of the table (default: all)
#   --out=FILE     write every outcome as tab-separated lines
#   --large        also refuse a raw matrix of 2^32 elements (allocates 4 GB)
#
# Prints the outcome counts per target and condition class, then every
# faulty case with its seed (replay: fuzz_run_case(target, seed), after
# sourcing the two helper files). Exits with status 1 when a case failed.

main <- function(args) {
  if (length(args) && args[1] == "--child") return(run_child(args[-1]))
  options <- parse_options(args)
  source_helpers(helper_dir())
  targets <- if (is.null(options$targets)) names(fuzz_targets) else strsplit(options$targets, ",")[[1]]
  unknown <- setdiff(targets, names(fuzz_targets))
  if (length(unknown)) stop("unknown target: ", paste(unknown, collapse = ", "))

  started <- Sys.time()
  outcomes <- do.call(rbind, lapply(targets, function(target) {
    run_target(target, as.numeric(options$seed), as.integer(options$calls),
               as.integer(options$batch), as.numeric(options$timeout))
  }))
  if (isTRUE(options$large)) outcomes <- rbind(outcomes, refuse_large_raw())
  elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))

  if (!is.null(options$out)) {
    utils::write.table(outcomes, options$out, sep = "\t", quote = FALSE, row.names = FALSE)
  }
  report(outcomes, elapsed)
  quit(status = if (any(!is.na(outcomes$problem))) 1 else 0)
}

parse_options <- function(args) {
  options <- list(calls = "5000", seed = "1", batch = "500", timeout = "60")
  for (a in args) {
    if (a == "--large") {
      options$large <- TRUE
    } else if (grepl("^--[a-z]+=", a)) {
      key <- sub("^--([a-z]+)=.*$", "\\1", a)
      if (!key %in% c("calls", "seed", "batch", "timeout", "targets", "out")) stop("unknown option: ", a)
      options[[key]] <- sub("^--[a-z]+=", "", a)
    } else {
      stop("unknown argument: ", a)
    }
  }
  options
}

this_script <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  normalizePath(file[1])
}

helper_dir <- function() file.path(dirname(dirname(this_script())), "tests", "testthat")

source_helpers <- function(dir) {
  # the corpus of the read_contacts target: helper-crafted.R's files, made
  # from these fixtures
  options(quadrift.test_fixtures = file.path(dir, "fixtures"))
  for (f in c("helper-shared.R", "helper-crafted.R", "helper-fuzz-generator.R")) {
    source(file.path(dir, f), local = globalenv())
  }
}

rscript <- function() file.path(R.home("bin"), "Rscript")

## Child side: one batch of cases

outcome_columns <- c("target", "seed", "arguments", "warn", "outcome", "message", "problem")

one_line <- function(x) gsub("[\t\r\n]+", " ", x)

# One line per case as soon as it is done, so that a crash loses nothing.
run_child <- function(args) {
  # args: helper directory, target, first seed, last seed, outcome file, time limit of a call
  suppressPackageStartupMessages(library(quadrift))
  source_helpers(args[1])
  for (seed in seq(as.numeric(args[3]), as.numeric(args[4]))) {
    row <- fuzz_run_case(args[2], seed, time_limit = as.numeric(args[6]))
    cat(paste(one_line(vapply(row[outcome_columns], as.character, "")), collapse = "\t"), "\n",
        file = args[5], append = TRUE, sep = "")
  }
}

## Parent side

read_outcomes <- function(file) {
  if (!file.exists(file) || file.size(file) == 0) return(NULL)
  rows <- utils::read.delim(file, header = FALSE, col.names = outcome_columns, quote = "",
                            comment.char = "", colClasses = "character", na.strings = "NA")
  rows$seed <- as.numeric(rows$seed)
  rows$warn <- as.numeric(rows$warn)
  rows
}

# Cases seed + 1 .. seed + calls of one target, batch by batch.
run_target <- function(target, seed, calls, batch, timeout) {
  work <- tempfile("quadrift-fuzz-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE))
  results <- file.path(work, "outcomes")
  rows <- list()
  first <- seed + 1
  last_seed <- seed + calls
  while (first <= last_seed) {
    last <- min(first + batch - 1, last_seed)
    unlink(results)
    status <- system2(rscript(), c("--vanilla", shQuote(this_script()), "--child", shQuote(helper_dir()),
                                   target, format(first, scientific = FALSE),
                                   format(last, scientific = FALSE), shQuote(results), timeout),
                      stdout = FALSE, stderr = file.path(work, "stderr"),
                      timeout = timeout * (last - first + 1) + 60)
    done <- read_outcomes(results)
    rows[[length(rows) + 1]] <- done
    if (status == 0 && NROW(done) == last - first + 1) {
      first <- last + 1
      next
    }
    # The child ended while running the case after the last one it reported
    # (or, having reported them all, on its way out).
    stuck <- min(if (is.null(done)) first else max(done$seed) + 1, last)
    kind <- if (status == 124) "hang" else "crash"
    message(sprintf("%s: %s at seed %s (exit status %d)", target, kind,
                    format(stuck, scientific = FALSE), status))
    rows[[length(rows) + 1]] <- data.frame(
      target = target, seed = stuck, arguments = "", warn = NA_real_, outcome = kind,
      message = one_line(paste(utils::tail(readLines(file.path(work, "stderr"), warn = FALSE), 3),
                               collapse = " ")),
      problem = paste("the R process", if (kind == "hang") "hung" else "died"),
      stringsAsFactors = FALSE)
    first <- stuck + 1
  }
  do.call(rbind, rows)
}

# A raw matrix of 65536 x 65536 (4 GB) must be refused before a double copy
# (32 GB) is attempted; in a child, whose peak memory is reported.
large_raw_program <- '
suppressPackageStartupMessages(library(quadrift))
peak_gb <- function() {
  line <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 2^20
}
x <- matrix(as.raw(0), 65536, 65536)
calls <- list(Xprod = function() .Call("quadrift_Xprod", x, PACKAGE = "quadrift"),
              doLARS2D = function() .Call("quadrift_doLARS2D", x, 1, 1, FALSE, FALSE, PACKAGE = "quadrift"))
for (target in names(calls)) {
  e <- tryCatch(calls[[target]](), error = identity)
  cat(target, class(e)[1], conditionMessage(e), round(peak_gb(), 2), sep = "\t")
  cat("\n")
}
'

refuse_large_raw <- function() {
  program <- tempfile(fileext = ".R")
  on.exit(unlink(program))
  writeLines(large_raw_program, program)
  lines <- suppressWarnings(system2(rscript(), c("--vanilla", shQuote(program)), stdout = TRUE, stderr = TRUE))
  fields <- strsplit(grep("\t", lines, value = TRUE), "\t")
  expected <- "^matrix has 65536 x 65536 elements, more than 32-bit indices can address$"
  rows <- lapply(c("Xprod", "doLARS2D"), function(target) {
    f <- Filter(function(f) f[1] == target, fields)
    f <- if (length(f)) f[[1]] else c(target, "crash", paste(utils::tail(lines, 2), collapse = " "), NA)
    ok <- f[2] == "std::length_error" && grepl(expected, f[3])
    message(sprintf("raw 65536 x 65536 matrix, %s: %s \"%s\", peak memory %s GB", target, f[2], f[3], f[4]))
    data.frame(target = target, seed = NA_real_, arguments = "raw 65536x65536", warn = 0,
               outcome = f[2], message = f[3],
               problem = if (ok) NA_character_ else "not refused before coercion",
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

report <- function(outcomes, elapsed) {
  faults <- outcomes[!is.na(outcomes$problem), ]
  cat(sprintf("calls tried: %d (%s) in %.0f s\n", nrow(outcomes),
              paste(names(table(outcomes$target)), table(outcomes$target), collapse = ", "), elapsed))
  cat("outcomes by target and condition class:\n")
  print(fuzz_summary(outcomes))
  cat("\nerrors by message (numbers shown as N, the harness's temporary files as FILE):\n")
  errors <- outcomes[!outcomes$outcome %in% c("ok", "crash", "hang"), ]
  general <- gsub("(?<![^ (])-?[0-9]+(?![^ ),])", "N", errors$message, perl = TRUE)
  general <- gsub("[^' ]*fuzz-input-[0-9a-f]+(\\.[a-z]+)?", "FILE", general)
  messages <- table(paste0(errors$outcome, ": ", general))
  cat(sprintf("%7d  %s\n", as.vector(messages), names(messages)), sep = "")
  cat(sprintf("\ncrashes: %d, hangs: %d, faulty outcomes: %d\n", sum(outcomes$outcome == "crash"),
              sum(outcomes$outcome == "hang"), nrow(faults)))
  if (nrow(faults)) print(faults[, c("target", "seed", "arguments", "outcome", "message", "problem")],
                          row.names = FALSE)
}

main(commandArgs(TRUE))
