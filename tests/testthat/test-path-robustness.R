# Arguments that R's own functions never make, limits that cannot work, and
# calls that fail or are interrupted half-way: each must end in a clean R
# condition and leave nothing behind (no preserved argument, no current C++
# exception, no Armadillo warning silence left on).

fit_small <- function(Y, ...) routine_path(Y, 2, 10, FALSE, TRUE)

# Evaluates expr with warnings turned into errors.
with_warnings_as_errors <- function(expr) {
  old <- options(warn = 2)
  on.exit(options(old))
  expr
}

# The value of expr; R's own console lines on stderr (the newline it writes
# when it takes an interrupt) are dropped.
quietly <- function(expr) {
  utils::capture.output(value <- expr, type = "message")
  value
}

# MB of R's vector heap in use after a full collection.
heap_mb <- function() gc(full = TRUE)["Vcells", 2]

test_that("a \"dim\" that does not describe the vector is refused, not read past its end", {
  cases <- list(c(-1L, -6L), c(NA, 6L), c(6L, NA), c(1000L, 1000L), c(3L, 3L), c(0L, 6L),
                c(.Machine$integer.max, 2L))
  for (routine in list(routine_xprod, fit_small)) {
    for (dim in cases) {
      x <- with_unchecked_dim(as.double(1:6), dim)
      expect_true(is.matrix(x))
      label <- ifelse(is.na(dim), "NA", dim)
      expect_error(routine(x), class = "std::invalid_argument",
                   regexp = sprintf("^matrix \"dim\" %s x %s does not match its length 6$",
                                    label[1], label[2]))
    }
  }
})

test_that("a matrix of 2^32 elements or more is refused before its data is touched", {
  # ALTREP sequences with "dim": no element exists until the data pointer is
  # asked for, which would allocate 32 GB.
  for (dim in list(c(65536L, 65536L), c(65537L, 65536L), c(4L, 1073741824L))) {
    x <- altrep_matrix(dim)
    before <- heap_mb()
    for (routine in list(routine_xprod, fit_small)) {
      expect_error(routine(x), class = "std::length_error",
                   regexp = sprintf("^matrix has %d x %d elements, more than 32-bit indices can address$",
                                    dim[1], dim[2]))
    }
    expect_lt(heap_mb() - before, 1)
  }
})

test_that("a long vector as a limit or a flag is refused like any other length", {
  long <- seq(1, 2^32)  # an ALTREP sequence, no element stored
  Y <- diag(2)
  for (position in 2:5) {
    args <- list(Y, 2, 10, FALSE, TRUE)
    args[[position]] <- long
    expect_error(do.call(routine_path, args), class = "Rcpp::not_compatible",
                 regexp = "^expecting a single value$")
  }
})

test_that("an R error raised while the arguments are converted leaves nothing behind", {
  skip_without_harness()
  Y <- matrix(c(4, 1, 1, 3, 0, 1, 2, 2, 5), 3)
  expected <- routine_path(Y, 2, 10, FALSE, TRUE)
  # Under options(warn = 2) the coercion warning of a complex argument becomes
  # an R error, raised inside the conversion: of the matrix itself, or of a
  # limit after the matrix has been taken and preserved.
  cases <- list(
    list(Y + 1i, 2, 10, FALSE, TRUE),
    list(Y, 2 + 1i, 10, FALSE, TRUE),
    list(Y, 2, 10 + 1i, FALSE, TRUE))
  for (args in cases) {
    expect_error(with_warnings_as_errors(do.call(routine_path, args)),
                 "^\\(converted from warning\\) imaginary parts discarded in coercion$")
    expect_false(harness("harness_active_exception"))
    # The same fit in the harness library, whose Armadillo error stream the
    # harness can write to (harness_* routines of warningHarness.cpp): the
    # warning silence of the fit is over.
    expect_error(with_warnings_as_errors(do.call(harness, c("harness_doLARS2D", args))),
                 "^\\(converted from warning\\) imaginary parts discarded in coercion$")
    expect_match(capture.output(invisible(harness("harness_arma_warning")), type = "message"),
                 "^warning: solve\\(\\): system is singular", all = FALSE)
  }
  # The argument matrix is released: a failed call keeps no 8 MB matrix alive.
  failing_call <- function() {
    big <- matrix(0, 1000, 1000)
    try(with_warnings_as_errors(routine_path(big, 2 + 1i, 10, FALSE, TRUE)), silent = TRUE)
  }
  before <- heap_mb()
  for (i in 1:5) failing_call()
  expect_lt(heap_mb() - before, 8)
  expect_identical(routine_path(Y, 2, 10, FALSE, TRUE), expected)
})

test_that("an interrupted fit signals an interrupt condition and frees the call", {
  skip_without_harness()
  set.seed(7)
  Y <- matrix(rnorm(64), 8)
  steps <- harness("harness_fit_interrupted", Y, 0)
  expect_gt(steps, 6)
  for (at in c(1, 2, 6)) {
    caught <- quietly(tryCatch(harness("harness_fit_interrupted", Y, at), interrupt = function(i) i))
    expect_s3_class(caught, "interrupt")
    expect_false(harness("harness_active_exception"))
  }
  interrupted_call <- function() {
    big <- matrix(rnorm(1e6), 1000)
    quietly(tryCatch(harness("harness_fit_interrupted", big, 1), interrupt = function(i) NULL))
  }
  before <- heap_mb()
  for (i in 1:3) interrupted_call()
  expect_lt(heap_mb() - before, 8)
  expect_identical(harness("harness_fit_interrupted", Y, 0), steps)
})
