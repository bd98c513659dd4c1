# Armadillo's warnings stay off the console while a path fit runs and are
# printed again afterwards, however the fit ended. Run in the harness
# library, whose path-fitting routine and warning share one error stream.

singular_warning <- "warning: solve(): system is singular; attempting approx solution"

messages_of <- function(expr) capture.output(invisible(expr), type = "message")

expect_warning_printed <- function(info) {
  expect_identical(messages_of(harness("harness_arma_warning")), c("", singular_warning),
                   info = info)
}

harness_fit <- function(Y, maxBreaks = 3, maxActive = 3) {
  harness("harness_doLARS2D", Y, maxBreaks, maxActive, FALSE, TRUE)
}

# Runs code while methods::getClass (which R's C-level class lookup calls
# when a fit builds its "dgCMatrix") first evaluates tracer for that class;
# the tracer runs in the methods namespace.
with_class_lookup_tracer <- function(tracer, code) {
  methods_ns <- asNamespace("methods")
  suppressMessages(trace("getClass", where = methods_ns, print = FALSE,
                         tracer = bquote(if (identical(Class, "dgCMatrix")) .(tracer))))
  on.exit(suppressMessages(untrace("getClass", where = methods_ns)))
  code
}

test_that("a library warning reaches the console at once outside a fit", {
  skip_without_harness()
  expect_warning_printed("outside a fit")
  expect_identical(messages_of(harness("harness_silenced_warning", FALSE)), character(0))
  expect_warning_printed("after the silencing scope")
  e <- tryCatch(messages_of(harness("harness_silenced_warning", TRUE)), error = identity)
  expect_identical(conditionMessage(e), "failed after the warning")
  expect_warning_printed("after the silencing scope was left by an exception")
  expect_identical(messages_of(harness("harness_silenced_warning_then_error_message")),
                   c("", "error: Mat::operator(): index out of bounds"))
})

test_that("warnings are silenced during a fit and printed again after it, however it ended", {
  skip_without_harness()
  lookup_in_methods <- quote(eval(quote(getClass("dgCMatrix")), asNamespace("methods")))
  warn <- quote(.Call("harness_arma_warning", PACKAGE = "quadriftHarness"))
  with_class_lookup_tracer(warn, {
    # The tracer's warning is printed outside a fit ...
    expect_identical(messages_of(eval(lookup_in_methods)), c("", singular_warning))
    # ... but not while a fit builds its result.
    expect_identical(messages_of(fit <- harness_fit(diag(3))), character(0))
  })
  expect_identical(fit, native_fit(diag(3), 3, 3))
  expect_warning_printed("after a successful fit")

  failures <- list(
    "not a matrix" = list(1:4, 3),
    "expecting a single value" = list(diag(2), c(1, 2)),
    "Y must be a square matrix, not 2 x 3" = list(matrix(0, 2, 3), 3))
  for (message in names(failures)) {
    args <- failures[[message]]
    e <- tryCatch(harness_fit(args[[1]], args[[2]]), error = identity)
    expect_identical(conditionMessage(e), message)
    expect_warning_printed(paste("after the failure", message))
  }
})

test_that("an R error while the result is built unwinds the fit", {
  skip_without_harness()
  with_class_lookup_tracer(quote(stop("class lookup failed")), {
    e <- tryCatch(harness_fit(diag(3)), error = identity)
  })
  expect_identical(conditionMessage(e), "class lookup failed")
  expect_warning_printed("after an R error in the class lookup")

  # A coercion warning turned into an error, while the data are converted.
  e <- local({
    old <- options(warn = 2)
    on.exit(options(old))
    tryCatch(harness_fit(matrix(1i + 1:4, 2)), error = identity)
  })
  expect_match(conditionMessage(e), "imaginary parts discarded")
  expect_warning_printed("after an R error in the coercion")
})

test_that("an R error in the progress callback unwinds the fit and restores the warnings", {
  skip_without_harness()
  Y <- noisy_blocks(300, 48)
  calls <- 0
  fail <- function(fraction) {
    calls <<- calls + 1
    stop("progress failed at ", fraction)
  }
  e <- tryCatch(harness("harness_fitPath", Y, 300, 1e6, FALSE, TRUE, 1L, fail),
                error = identity)
  expect_match(conditionMessage(e), "^progress failed at ")
  expect_identical(calls, 1)
  # A library warning reaches the console again.
  printed <- capture.output(invisible(harness("harness_arma_warning")), type = "message")
  expect_identical(printed,
                   c("", "warning: solve(): system is singular; attempting approx solution"))
})
