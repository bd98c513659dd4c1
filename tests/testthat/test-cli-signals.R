# The command under signals and kills: a commit is whole or not made, the
# shell's work directory goes whatever ends R, and R ends when its shell is
# killed. R is stopped at chosen points by a profile (R_PROFILE_USER) that
# traces file.rename() or the command's entry, so nothing here depends on
# timing.

mcool <- shipped_mcool()

# The bytes of every file in a directory, hidden ones included; the times
# in the status table, which differ from run to run, are left out.
dir_bytes <- function(dir) {
  files <- list.files(dir, all.files = TRUE, no.. = TRUE, recursive = TRUE)
  stats::setNames(lapply(file.path(dir, files), function(f) {
    if (endsWith(f, ".status.tsv")) {
      lines <- strsplit(readLines(f), "\t", fixed = TRUE)
      seconds <- match("seconds", lines[[1]])
      return(vapply(lines, function(x) paste(x[-seconds], collapse = "\t"), ""))
    }
    readBin(f, "raw", file.size(f))
  }), files)
}

# A profile that sends R `signal` at its `k`-th file.rename(), before it.
signal_at_rename <- function(path, k, signal) {
  writeLines(sprintf(
    'suppressMessages(trace("file.rename", quote({
       n <- get0(".renames", globalenv(), ifnotfound = 0L) + 1L
       assign(".renames", n, globalenv())
       if (n == %dL) tools::pskill(Sys.getpid(), %dL)
     }), where = baseenv(), print = FALSE))', k, signal), path)
  path
}

# Whether this process ignores `signal`, from the SigIgn mask of Linux's
# /proc (elsewhere: not known, taken as not ignored).
signal_ignored <- function(signal) {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character(), warning = function(w) character())
  mask <- sub("^SigIgn:[[:space:]]*", "", grep("^SigIgn:", status, value = TRUE))
  if (length(mask) != 1) return(FALSE)
  digits <- rev(strtoi(strsplit(mask, "")[[1]], 16L))
  bit <- signal - 1
  bitwAnd(digits[bit %/% 4 + 1], 2L^(bit %% 4)) != 0
}

test_that("R stopped at any rename of a commit leaves all old or all new files, and nothing else", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  skip_on_os("windows")
  dir <- new_dir()
  args <- c(shQuote(mcool), "--chrom", "chrA", "--band", "6", "--quiet")
  run_into <- function(out, resolution, prefix = "") {
    run_command(c(args, "--resolution", resolution, "--out-dir", shQuote(out)), dir, shell_prefix = prefix)
  }
  expect_identical(run_into(file.path(dir, "old"), "20000")$status, 0L)
  expect_identical(run_into(file.path(dir, "new"), "10000")$status, 0L)
  old <- dir_bytes(file.path(dir, "old"))
  new <- dir_bytes(file.path(dir, "new"))
  expect_setequal(names(new), names(old))
  # every output but the chromosome sizes differs between the two runs
  sizes <- endsWith(names(old), ".chrom.sizes")
  expect_false(any(mapply(identical, old[!sizes], new[names(old)[!sizes]])))
  # the 6 outputs of chrA are renamed one by one: stopped before each
  cases <- c(lapply(seq_along(new), function(k) list(k = k, signal = tools::SIGKILL, status = 137L)),
             list(list(k = 1, signal = tools::SIGTERM, status = 143L),
                  list(k = 4, signal = tools::SIGINT, status = 130L),
                  list(k = 6, signal = tools::SIGHUP, status = 129L)))
  # a signal this process was started ignoring (nohup ignores HUP) is
  # ignored by the command too, which then rightly runs on
  cases <- Filter(function(case) !signal_ignored(case$signal), cases)
  for (case in cases) {
    label <- sprintf("signal %d at rename %d", case$signal, case$k)
    out <- file.path(dir, "out")
    unlink(out, recursive = TRUE)
    dir.create(out)
    file.copy(file.path(dir, "old", names(old)), out)
    profile <- signal_at_rename(file.path(dir, "profile.R"), case$k, case$signal)
    res <- run_into(out, "10000", sprintf("R_PROFILE_USER=%s", shQuote(profile)))
    expect_identical(res$status, case$status, label = label)
    now <- dir_bytes(out)
    expect_true(identical(now, old) || identical(now, new), label = label)
    # a commit that had begun is completed
    expect_identical(now, new, label = label)
    expect_identical(res$stderr[length(res$stderr)],
                     paste("quadrift-segment: stopped by signal", case$signal - 0L,
                           "after writing 1 set(s) of outputs in full; no file was left half-written"),
                     label = label)
    expect_length(Sys.glob(file.path(dir, "quadrift-*")), 0)
  }
})

test_that("R ends when its shell is killed with SIGKILL, and removes the shell's work directory", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  skip_on_os("windows")
  dir <- new_dir()
  ready <- file.path(dir, "ready")
  # R waits at the start of the command until it is stopped
  profile <- file.path(dir, "profile.R")
  writeLines(sprintf(
    'setHook(packageEvent("quadrift", "onLoad"), function(...) {
       suppressMessages(trace("cli_progress_main", quote({ file.create(%s); Sys.sleep(600) }),
                              where = asNamespace("quadrift"), print = FALSE))
     })', deparse(ready)), profile)
  pid_file <- file.path(dir, "pid")
  line <- sprintf("R_PROFILE_USER=%s TMPDIR=%s R_LIBS=%s sh %s %s --out-dir %s --quiet 2>%s & echo $! > %s",
                  shQuote(profile), shQuote(dir), shQuote(paste(.libPaths(), collapse = ":")),
                  shQuote(quadrift_command), shQuote(mcool), shQuote(file.path(dir, "out")),
                  shQuote(file.path(dir, "err.txt")), shQuote(pid_file))
  system2("bash", c("-c", shQuote(line)), wait = TRUE)
  deadline <- Sys.time() + 120
  while (Sys.time() < deadline && !file.exists(ready)) Sys.sleep(0.05)
  expect_true(file.exists(ready))
  shell <- as.integer(readLines(pid_file))
  r <- as.integer(system2("pgrep", c("-P", shell), stdout = TRUE))
  expect_length(r, 1)
  expect_length(Sys.glob(file.path(dir, "quadrift-*")), 1)
  tools::pskill(shell, tools::SIGKILL)
  alive <- function(pid) length(system2("ps", c("-o", "stat=", "-p", pid), stdout = TRUE)) == 1 &&
    !grepl("^Z", system2("ps", c("-o", "stat=", "-p", pid), stdout = TRUE))
  while (Sys.time() < deadline && alive(r)) Sys.sleep(0.05)
  expect_false(alive(r))
  expect_length(Sys.glob(file.path(dir, "quadrift-*")), 0)
  expect_identical(readLines(file.path(dir, "err.txt")),
                   "quadrift-segment: stopped because its shell ended; no output was left half-written")
  expect_false(dir.exists(file.path(dir, "out")))
})

test_that("a run whose temporary and output files cannot be written never exits 0", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  skip_on_os("windows")
  dir <- new_dir()
  # no file may grow past 0 bytes: `Rscript -e` could not even write its
  # expression, and R then exits 0 without running it
  res <- run_command(c(shQuote(mcool), "--resolution", "10000", "--out-dir", shQuote(file.path(dir, "out")),
                       "--quiet"), dir, shell_prefix = "ulimit -f 0;")
  expect_identical(res$status, 2L)
  expect_length(everything_in(file.path(dir, "out")), 0)
  # a temporary directory that cannot be written
  locked <- file.path(dir, "locked")
  dir.create(locked, mode = "0555")
  on.exit(Sys.chmod(locked, "0755"), add = TRUE)
  skip_if(file.access(locked, 2) == 0, "this user can write anywhere")
  res <- run_command(c(shQuote(mcool), "--resolution", "10000", "--quiet"), dir,
                     shell_prefix = sprintf("export TMPDIR=%s;", shQuote(locked)))
  expect_identical(res$status, 2L)
  expect_match(res$stderr[1], "^quadrift-segment: error: cannot create a temporary directory")
})

test_that("a commit abandoned by a killed R without its shell is completed by the next run", {
  skip_on_os("windows")
  dir <- new_dir()
  out <- file.path(dir, "out")
  write_run <- function(resolution, profile = NULL) {
    code <- sprintf("quadrift::segment_file(%s, out_dir = %s, chrom = 'chrA', resolution = %s, band = 6, quiet = TRUE)",
                    deparse(mcool), deparse(out), resolution)
    env <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))
    if (!is.null(profile)) env <- c(env, paste0("R_PROFILE_USER=", shQuote(profile)))
    suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), env = env,
                             stdout = FALSE, stderr = FALSE))
  }
  expect_identical(write_run(10000), 0L)
  new <- dir_bytes(out)
  expect_identical(write_run(20000), 0L)
  # killed before its third rename, with no shell to finish the commit
  expect_identical(write_run(10000, signal_at_rename(file.path(dir, "profile.R"), 3, tools::SIGKILL)), 137L)
  staging <- list.files(out, "^\\.quadrift-staging-", all.files = TRUE)
  expect_length(staging, 1)
  quadrift:::finish_abandoned(out)
  expect_identical(dir_bytes(out), new)
  # a live process's staging directory is left alone
  live <- file.path(out, ".quadrift-staging-live")
  dir.create(live)
  writeLines(sprintf("%s %d", Sys.info()[["nodename"]], Sys.getpid()), file.path(live, "owner"))
  file.create(file.path(live, "committing"))
  writeLines("x", file.path(live, "new-hic.chrA.blocks.tsv"))
  quadrift:::finish_abandoned(out)
  expect_true(dir.exists(live))
  expect_identical(dir_bytes(out)[names(new)], new)
})
