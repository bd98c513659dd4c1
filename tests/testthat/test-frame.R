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
