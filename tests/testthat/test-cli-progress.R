# The command line's progress bar: on a terminal it moves on stderr with the
# maps of a file; --quiet turns it off.

test_that("the command line shows progress on a terminal unless --quiet", {
  mcool <- shipped_mcool()
  dir <- tempfile("cli-progress-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  run <- function(...) {
    status <- NULL
    stderr <- capture.output(
      stdout <- capture.output(status <- quadrift:::cli_progress_main(c(
        mcool, "--resolution", "10000", "--band", "8", "--out-dir", dir, ...), terminal = TRUE)),
      type = "message")
    list(status = status, stdout = stdout, stderr = paste(stderr, collapse = "\n"))
  }
  shown <- run()
  expect_identical(shown$status, 0L, label = shown$stderr)
  expect_match(shown$stderr, "100%", fixed = TRUE)
  expect_gt(length(shown$stdout), 0)
  quiet <- run("--quiet")
  expect_identical(quiet$status, 0L)
  expect_identical(quiet$stderr, "")
  expect_identical(quiet$stdout, character(0))
})
