# A long fit in a child R process, interrupted by SIGINT as Ctrl-C would:
# the child must catch an "interrupt" condition, free what the fit held and
# go on to fit again. The only time limit is a generous one against hanging.

# The child's program. It reports through `status`, one line per event; the
# verbose lines of the fit go to its stdout, so the parent can see that the
# solver itself is running before it sends the signal.
interrupt_child <- '
args <- commandArgs(TRUE)
status <- args[1]
report <- function(...) cat(..., "\n", file = status, append = TRUE, sep = "")
suppressPackageStartupMessages(library(quadrift))
fit <- function(Y, breaks, active, verbose) {
  .Call("quadrift_doLARS2D", Y, breaks, active, verbose, TRUE, PACKAGE = "quadrift")
}
# args: the status file, the arguments of a small fit to make afterwards,
# the file for its result.
heap_mb <- function() gc(full = TRUE)["Vcells", 2]
set.seed(1)
# R keeps about 1 MB after its first large vector, whoever makes it.
invisible(fit(matrix(rnorm(400 * 400), 400), 1, 1, FALSE))
before <- heap_mb()
report("pid ", Sys.getpid())
outcome <- tryCatch({
  fit(matrix(rnorm(400 * 400), 400), 1e6, 1e6, TRUE)
  "finished"
}, interrupt = function(i) paste(class(i), collapse = " "))
report("outcome ", outcome)
report("heap ", round(heap_mb() - before, 3))
small <- readRDS(args[2])
saveRDS(do.call(.Call, c("quadrift_doLARS2D", small, PACKAGE = "quadrift")), args[3])
report("done")
'

# Polls until condition() is TRUE; fails after `timeout` seconds.
wait_for <- function(condition, what, timeout = 60) {
  deadline <- Sys.time() + timeout
  while (!condition()) {
    if (Sys.time() > deadline) stop("timed out waiting for ", what)
    Sys.sleep(0.05)
  }
}

test_that("SIGINT stops a long fit with an interrupt condition and the process fits again", {
  skip_on_os("windows")  # no SIGINT to send
  dir <- tempfile("quadrift-interrupt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- file.path(dir, c("child.R", "status", "stdout", "small-args.rds", "small.rds"))
  names(files) <- c("script", "status", "stdout", "small_args", "small")
  writeLines(interrupt_child, files[["script"]])
  saveRDS(fit_reference_args, files[["small_args"]])
  file.create(files[["status"]])
  status <- function() readLines(files[["status"]], warn = FALSE)
  field <- function(key) sub(paste0("^", key, " "), "", grep(paste0("^", key, " "), status(), value = TRUE))

  system2(file.path(R.home("bin"), "Rscript"),
          c("--vanilla", shQuote(files[c("script", "status", "small_args", "small")])),
          stdout = files[["stdout"]], stderr = files[["stdout"]], wait = FALSE,
          env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))))
  wait_for(function() length(field("pid")) == 1, "the child to start")
  pid <- as.integer(field("pid"))
  on.exit(tools::pskill(pid), add = TRUE)  # a no-op once the child has ended
  wait_for(function() any(grepl("^Step [0-9]+:", readLines(files[["stdout"]], warn = FALSE))),
           "the first step of the fit")

  tools::pskill(pid, tools::SIGINT)
  wait_for(function() "done" %in% status(), "the child to finish")
  expect_identical(field("outcome"), "interrupt condition")
  expect_lt(as.numeric(field("heap")), 0.5)  # the 1.3 MB matrix of the fit is released
  expect_identical(readRDS(files[["small"]]), fit_reference())
})
