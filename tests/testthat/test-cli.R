# The installed command: exit statuses and messages, a file-size limit,
# SIGTERM, untrusted RDS files, and messages in the command's own terms.

mcool <- shipped_mcool()

test_that("the installed command exits 0, 1 or 2 with its messages", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  dir <- new_dir()
  out <- file.path(dir, "out")
  ok <- run_command(c(shQuote(mcool), "--resolution=10000", "--chrom", "chrB,chrA", "--band", "6",
                      "--out-dir", shQuote(out), "--quiet"), dir)
  expect_identical(ok$status, 0L)
  expect_length(ok$stdout, 0)
  expect_setequal(everything_in(out), c(as.vector(outer(c("hic.chrA.", "hic.chrB."),
                                                        c("domains.bed", "domains.bedpe", "boundaries.bed", "score.bedgraph",
                                                          "blocks.tsv"), paste0)),
                                        paste0("hic.", c("domains.bed", "domains.bedpe", "boundaries.bed", "chrom.sizes",
                                                         "status.tsv"))))
  help <- run_command("--help", dir)
  expect_identical(help$status, 0L)
  expect_match(help$stdout[1], "^Usage: quadrift-segment")

  bad_file <- file.path(dir, "nothing.csv")
  usage <- function(key, ...) {
    paste0("quadrift-segment: error: ",
           quadrift:::error_text("cli_usage", quadrift:::error_text(key, ..., style = "cli"), style = "cli"))
  }
  input <- function(key, ...) paste0("quadrift-segment: error: ", quadrift:::error_text(key, ..., style = "cli"))
  blocker <- file.path(dir, "a-file")
  writeLines("x", blocker)
  cases <- list(
    list(args = "--colour", status = 1L, text = usage("cli_unknown_option", "--colour", "; run with --help for the options")),
    list(args = "--resolutoin=5", status = 1L, text = usage("cli_unknown_option", "--resolutoin", "; did you mean --resolution?")),
    list(args = "--out", status = 1L, text = usage("cli_unknown_option", "--out", "; did you mean --out-dir?")),
    list(args = "--band", status = 1L, text = usage("cli_option_value", "--band")),
    list(args = "--quiet=yes", status = 1L, text = usage("cli_flag_value", "--quiet")),
    list(args = c("--region", "chrA:5-"), status = 1L, text = usage("cli_region", "chrA:5-")),
    list(args = c("--band", "2Mb"), status = 1L, text = usage("not_number", "band", "\"2Mb\"")),
    list(args = c("--model", "tads"), status = 1L, text = usage("not_choice", "model", "\"domains\", \"grid\"")),
    list(args = c("a.csv", "b.csv"), status = 1L, text = usage("cli_two_files")),
    list(args = shQuote(bad_file), status = 1L, text = input("read_missing_file", bad_file)),
    list(args = c(shQuote(mcool), "--resolution", "5000"), status = 1L,
         text = input("read_no_resolution", mcool, "5000", "10000, 20000")),
    list(args = c(shQuote(mcool), "--resolution", "10000", "--region", "chrA:0-400,000"), status = 1L,
         text = input("read_region_outside", mcool, "chrA", "0", "400000", "chrA", "300000")),
    list(args = c("--out-dir", shQuote(file.path(blocker, "sub"))), status = 2L,
         text = input("write_out_dir", file.path(blocker, "sub")))
  )
  for (case in cases) {
    res <- run_command(case$args, dir)
    expect_identical(res$status, case$status, label = paste(case$args, collapse = " "))
    expect_identical(res$stderr, strsplit(case$text, "\n")[[1]], label = paste(case$args, collapse = " "))
  }
  expect_setequal(everything_in(dir), c("out", "a-file", "stdout.txt", "stderr.txt"))
})

test_that("the command under a file-size limit fails with status 2 and leaves the outputs unchanged", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  dir <- new_dir()
  out <- file.path(dir, "out")
  args <- c(shQuote(mcool), "--resolution", "10000", "--band", "6", "--out-dir", shQuote(out), "--quiet")
  expect_identical(run_command(args, dir)$status, 0L)
  before <- snapshot(out)
  limited <- run_command(c(args, "--plot"), dir, shell_prefix = "ulimit -f 1;")
  expect_identical(limited$status, 2L)
  # (the PNG library may print its own complaint first)
  expect_true(any(grepl("^quadrift-segment: error: writing '.*' failed: ", limited$stderr)), label = limited$stderr)
  expect_identical(snapshot(out), before)
})

test_that("SIGTERM in the middle of a run leaves no staging directory and no partial file", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  skip_on_os("windows")
  dir <- new_dir()
  out <- file.path(dir, "out")
  args <- c(shQuote(mcool), "--resolution", "10000", "--band", "6", "--plot", "--quiet")
  expect_identical(run_command(c(args, "--out-dir", shQuote(file.path(dir, "reference"))), dir)$status, 0L)
  reference <- snapshot(file.path(dir, "reference"))
  # started in the background; stopped as soon as R has made its first
  # staging directory (listed in the wrapper's registry under TMPDIR)
  pid_file <- file.path(dir, "pid")
  status_file <- file.path(dir, "status")
  line <- sprintf("TMPDIR=%s R_LIBS=%s sh %s %s --out-dir %s >/dev/null 2>%s & echo $! > %s; wait $!; echo $? > %s",
                  shQuote(dir), shQuote(paste(.libPaths(), collapse = ":")), shQuote(quadrift_command),
                  paste(args, collapse = " "), shQuote(out), shQuote(file.path(dir, "err.txt")),
                  shQuote(pid_file), shQuote(status_file))
  system2("bash", c("-c", shQuote(line)), wait = FALSE)
  registry <- function() Sys.glob(file.path(dir, "quadrift-*", "staging-registry"))
  deadline <- Sys.time() + 60
  while (Sys.time() < deadline && !(length(registry()) && isTRUE(file.size(registry()[1]) > 0))) Sys.sleep(0.002)
  pid <- as.integer(readLines(pid_file))
  tools::pskill(pid, tools::SIGTERM)
  while (Sys.time() < deadline && !file.exists(status_file)) Sys.sleep(0.01)
  expect_identical(readLines(status_file), "143")
  expect_identical(readLines(file.path(dir, "err.txt"))[1],
                   "quadrift-segment: stopped by SIGTERM before any output was written; the files that were there are unchanged")
  left <- everything_in(out)
  expect_false(any(grepl("staging", left)))
  expect_length(Sys.glob(file.path(dir, "quadrift-*")), 0)
  # what is there is complete: as the reference run wrote it
  expect_identical(snapshot(out), reference[left])
  expect_lt(length(left), length(reference))
})

test_that("the command refuses a promise-bearing RDS file without --trust-rds", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  skip_if(quadrift:::rds_is_safe_here(), "this R refuses promises in RDS files itself")
  dir <- new_dir()
  marker <- file.path(dir, "ran")
  evil <- write_promise_rds(file.path(dir, "evil.rds"), marker)
  res <- run_command(c(shQuote(evil), "--out-dir", shQuote(file.path(dir, "out"))), dir)
  expect_identical(res$status, 1L)
  expect_identical(res$stderr[1], paste0("quadrift-segment: error: ",
                                         quadrift:::error_text("read_rds_untrusted", evil,
                                                               "it holds a promise (code run when the value is used), which reading could run",
                                                               format(getRversion()), style = "cli")))
  expect_false(file.exists(marker))
  expect_false(dir.exists(file.path(dir, "out")))
})

test_that("messages name the R arguments in R and the command's options on the command line", {
  text <- function(style, key, ...) quadrift:::error_text(key, ..., style = style)
  # (message) -> (a part of its R text, the same part on the command line);
  # braces in a file name are data, never an argument
  cases <- list(
    list("read_not_balanced", list("a{band}.cool"),
         r = "'a{band}.cool' holds no balancing weights, so normalization = \"balanced\" cannot be read; use normalization = \"raw\" for",
         cli = "'a{band}.cool' holds no balancing weights, so --normalization balanced cannot be read; use --normalization raw for"),
    list("read_choose_resolution", list("x.mcool", "10, 20"),
         r = "choose one with resolution = (available: 10, 20)", cli = "choose one with --resolution (available: 10, 20)"),
    list("read_rds_untrusted", list("x.rds", "it holds a function", "4.2.2"),
         r = "with trust_rds = TRUE", cli = "with --trust-rds"),
    list("domain_memory", list(100L, 90L, "1", "0.5", 40L),
         r = "choose a 'band' of at most 40 bins, or raise the limit with options(quadrift.max_memory)",
         cli = "choose a --band of at most 40 bins, or raise the limit with --max-memory"),
    list("domain_k_too_large", list(60L, 50L, 2L, 100L), r = "k = 60 domains do not fit",
         cli = "--k 60 domains do not fit"),
    list("domain_option", list("max_size"), r = "'max_size' applies to the domain model only (model = \"domains\")",
         cli = "--max-size applies to the domain model only (--model domains)"),
    list("no_data", list("x"), r = "'x' has no valid cell", cli = "the map has no valid cell"),
    list("not_size", list("threads", "0"), r = "'threads' must be", cli = "'threads' must be")
  )
  for (case in cases) {
    for (style in c("r", "cli")) {
      got <- do.call(text, c(list(style, case[[1]]), case[[2]]))
      expect_true(grepl(case[[style]], got, fixed = TRUE), label = paste(style, case[[1]], got))
    }
  }
})
