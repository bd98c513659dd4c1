# An R error inside a fit (here an allocation that R refuses, made by the
# progress callback) must free every native buffer of the fit. A child R
# process, under a limit on its address space, fails that way many times
# over: were the solver's buffers (tens of MB per call) leaked, its memory
# would grow by hundreds of MB and the limit would make later fits fail.

unwind_child <- '
status <- commandArgs(TRUE)[1]
report <- function(...) cat(..., "\n", file = status, append = TRUE, sep = "")
suppressPackageStartupMessages(library(quadrift))
rss_mb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
set.seed(1)
Y <- matrix(rnorm(1000 * 1000), 1000)
fit <- function(progress) {
  .Call("quadrift_fitPath", Y, 1000, 1e6, FALSE, TRUE, 1L, progress, PACKAGE = "quadrift")
}
too_much <- function(fraction) numeric(2^40)  # 8 TB
outcome <- function() tryCatch({ fit(too_much); "finished" },
                               error = function(e) conditionMessage(e))
first <- outcome()
before <- rss_mb()
outcomes <- replicate(20, outcome())
report("first ", first)
report("same ", all(outcomes == first))
report("growth ", round(rss_mb() - before))
small <- .Call("quadrift_fitPath", Y[1:50, 1:50], 50, 60, FALSE, TRUE, 1L, NULL,
               PACKAGE = "quadrift")
report("small ", length(small$Lambda))
report("done")
'

test_that("an R error inside a fit, repeated under a memory limit, leaks nothing", {
  skip_on_os(c("windows", "mac"))  # ulimit -v and /proc/self/status
  dir <- tempfile("quadrift-unwind-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  status <- file.path(dir, "status")
  writeLines(unwind_child, script)
  # About 2 GB of address space: the fits need a few hundred MB on top of R.
  command <- sprintf("ulimit -v 2000000 && %s --vanilla %s %s",
                     shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script),
                     shQuote(status))
  output <- system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE,
                    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))))
  lines <- if (file.exists(status)) readLines(status) else character(0)
  field <- function(key) sub(paste0("^", key, " "), "", grep(paste0("^", key, " "), lines, value = TRUE))
  expect_true("done" %in% lines, info = paste(output, collapse = "\n"))
  expect_match(field("first"), "cannot allocate vector")
  expect_identical(field("same"), "TRUE")
  expect_lt(as.numeric(field("growth")), 50)
  expect_gt(as.numeric(field("small")), 0)
})
