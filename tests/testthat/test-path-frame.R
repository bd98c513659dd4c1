test_that("exceptions outside std::exception reach R with the fixed message", {
  skip_without_harness()
  expect_error(harness("harness_throw_unknown"), "^c\\+\\+ exception \\(unknown reason\\)$")
})

test_that("a std::exception becomes a classed condition with its what() text", {
  skip_without_harness()
  e <- tryCatch(harness("harness_throw_logic", "boom"), error = identity)
  expect_identical(class(e), c("std::logic_error", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(e), "boom")
})

# Whether the global environment of a fresh R process with quadrift loaded
# has a random seed before and after the given lines of code.
seed_before_and_after <- function(code) {
  fresh_r(c("suppressMessages(library(quadrift))",
            "before <- exists('.Random.seed', globalenv())",
            code,
            "cat(before, exists('.Random.seed', globalenv()), '\\n')"))
}

test_that("every call, successful or failed, stores R's random-number state", {
  calls <- c(
    "invisible(.Call('quadrift_Xprod', diag(2), PACKAGE = 'quadrift'))",
    "try(.Call('quadrift_Xprod', 1:3, PACKAGE = 'quadrift'), silent = TRUE)",
    "invisible(.Call('quadrift_doLARS2D', diag(2), 2, 2, FALSE, TRUE, PACKAGE = 'quadrift'))",
    "try(.Call('quadrift_doLARS2D', diag(2), 'x', 2, FALSE, TRUE, PACKAGE = 'quadrift'), silent = TRUE)")
  for (call in calls) expect_identical(seed_before_and_after(call), "FALSE TRUE ", info = call)
  expect_identical(seed_before_and_after("invisible(diag(2))"), "FALSE FALSE ")
})

test_that("the generator's state is the same after a call as before it", {
  set.seed(42)
  state <- .Random.seed
  routine_xprod(diag(3))
  try(routine_path(1:3, 1, 1, FALSE, FALSE), silent = TRUE)
  expect_identical(.Random.seed, state)
})

test_that("conditions from both routines carry the message, the call and the C++ stack", {
  for (e in list(tryCatch(routine_xprod("a"), error = identity),
                 tryCatch(routine_path(diag(2), 1:2, 1, TRUE, TRUE), error = identity))) {
    expect_identical(names(unclass(e)), c("message", "call", "cppstack"))
    expect_s3_class(e, "C++Error")
  }
})

test_that("Rcpp's conversion and S4 exceptions get the fixed texts whatever Rcpp's wording", {
  skip_without_harness()
  cases <- list(
    list("not_a_matrix", "Rcpp::not_a_matrix", "not a matrix"),
    list("not_s4", "Rcpp::not_s4", "not an S4 object"),
    list("no_such_slot", "Rcpp::no_such_slot", "no such slot"),
    list("S4_creation_error", "Rcpp::S4_creation_error",
         "error creating object of S4 class : dgCMatrix"))
  for (case in cases) {
    e <- tryCatch(harness("harness_throw_rcpp", case[[1]]), error = identity)
    expect_identical(class(e), c(case[[2]], "C++Error", "error", "condition"))
    expect_identical(conditionMessage(e), case[[3]])
  }
})
