# The design-product routine and the solver's three design operators, against
# the explicit design kronecker(L, L) and against sums taken in the order the
# solver promises (a faster version must reproduce them bit for bit).

ordered_xtxa <- function(n, indices, w) {
  b <- numeric(n * n)
  b[indices + 1] <- w
  as.vector(ordered_xtprod(ordered_xprod(matrix(b, n, n))))
}

test_that("Xprod is X vec(B) for the explicit design, for square and other shapes", {
  set.seed(11)
  for (d in list(c(1, 1), c(2, 2), c(3, 3), c(6, 6), c(2, 5), c(5, 2), c(1, 4), c(4, 1))) {
    B <- matrix(rnorm(prod(d)), d[1], d[2])
    expect_equal(routine_xprod(B), explicit_xprod(B),
                 tolerance = 1e-13, info = paste(d, collapse = " x "))
    expect_identical(as.vector(routine_xprod(B)), as.vector(ordered_xprod(B)))
  }
})

test_that("Xprod gives the documented values as an m x 1 matrix without other attributes", {
  cases <- list(
    list(B = matrix(c(1, 3, 2, 4), 2), expected = c(1, 4, 3, 10)),
    list(B = matrix(7.5), expected = 7.5),
    list(B = matrix(1, 3, 3), expected = c(1, 2, 3, 2, 4, 6, 3, 6, 9)),
    list(B = matrix(1:6, 2, 3), expected = c(1, 3, 4, 10, 9, 21)),
    list(B = matrix(numeric(0), 0, 3), expected = numeric(0)),
    list(B = matrix(integer(0), 4, 0), expected = numeric(0)),
    list(B = matrix(numeric(0), 0, 0), expected = numeric(0)))
  for (case in cases) {
    expect_identical(routine_xprod(case$B), matrix(case$expected, ncol = 1))
    expect_identical(attributes(routine_xprod(case$B)), list(dim = c(length(case$expected), 1L)))
  }
})

test_that("integer, logical, raw and real complex matrices give the same result as doubles", {
  values <- matrix(c(1, 0, 2, 5, 0, 1), 2)
  for (B in list(matrix(as.integer(values), 2), matrix(as.raw(values), 2),
                 matrix(complex(real = values), 2))) {
    expect_identical(routine_xprod(B), routine_xprod(values), info = typeof(B))
  }
  expect_identical(routine_xprod(values != 0), routine_xprod(1 * (values != 0)))
  expect_identical(routine_xprod(matrix(c(TRUE, FALSE, TRUE, TRUE), 2)), matrix(c(1, 1, 2, 3), ncol = 1))
  expect_warning(z <- routine_xprod(matrix(c(1 + 2i, 3 - 1i), 1)), "imaginary parts discarded")
  expect_identical(z, matrix(c(1, 4), ncol = 1))
})

test_that("NA and NaN spread to every cell at or below and at or right of their cell", {
  for (missing in c(NA, NaN)) {
    B <- matrix(1, 4, 3)
    B[2, 2] <- missing
    expect_identical(matrix(is.na(routine_xprod(B)), 4, 3), outer(1:4 >= 2, 1:3 >= 2, "&"))
  }
})

test_that("Xprod never modifies its argument", {
  set.seed(3)
  for (B in list(matrix(rnorm(9), 3), matrix(1:6, 2), matrix(c(TRUE, FALSE), 2, 2))) {
    before <- unserialize(serialize(B, NULL))
    routine_xprod(B)
    expect_identical(B, before)
  }
})

test_that("Xprod rejects what is not a numeric matrix, with the fixed texts and classes", {
  not_matrix <- c("Rcpp::not_a_matrix", "C++Error", "error", "condition")
  not_compatible <- c("Rcpp::not_compatible", "C++Error", "error", "condition")
  cases <- list(
    list(1:4, "not a matrix", not_matrix),
    list(c(a = 1, b = 2), "not a matrix", not_matrix),
    list(numeric(0), "not a matrix", not_matrix),
    list(array(1, c(2, 2, 2)), "not a matrix", not_matrix),
    list(matrix("a", 2, 2), "not compatible with requested type", not_compatible),
    list("a", "not compatible with requested type", not_compatible),
    list(list(1, 2), "not compatible with requested type", not_compatible),
    list(data.frame(a = 1:2), "not compatible with requested type", not_compatible),
    list(NULL, "not compatible with requested type", not_compatible),
    list(sum, "not compatible with requested type", not_compatible))
  for (case in cases) {
    e <- tryCatch(routine_xprod(case[[1]]), error = identity)
    expect_identical(conditionMessage(e), case[[2]])
    expect_identical(class(e), case[[3]])
  }
})

test_that("XProd and XtProd match the explicit design and are adjoint, for any shape", {
  skip_without_harness()
  set.seed(5)
  for (d in list(c(1, 1), c(2, 2), c(4, 4), c(7, 7), c(3, 5), c(5, 3), c(1, 6))) {
    B <- matrix(rnorm(prod(d)), d[1], d[2])
    Y <- matrix(rnorm(prod(d)), d[1], d[2])
    products <- harness("harness_design_products", B)
    expect_equal(products$XProd, drop(explicit_xprod(B)), tolerance = 1e-13)
    expect_equal(products$XtProd, drop(explicit_xtprod(B)), tolerance = 1e-13)
    expect_identical(products$XProd, as.vector(ordered_xprod(B)))
    expect_identical(products$XtProd, as.vector(ordered_xtprod(B)))
    expect_equal(sum(harness("harness_design_products", B)$XProd * as.vector(Y)),
                 sum(as.vector(B) * harness("harness_design_products", Y)$XtProd),
                 tolerance = 1e-12)
  }
  expect_identical(harness("harness_design_products", matrix(1, 3, 3))$XtProd,
                   c(9, 6, 3, 6, 4, 2, 3, 2, 1))
  expect_identical(harness("harness_design_products", matrix(numeric(0), 0, 2)),
                   list(XProd = numeric(0), XtProd = numeric(0)))
})

test_that("a new solver holds X'Y, summed in the solver's order, for any shape", {
  skip_without_harness()
  set.seed(8)
  for (d in list(c(3, 3), c(2, 3), c(0, 4), c(1, 1))) {
    Y <- matrix(rnorm(prod(d)), d[1], d[2])
    state <- harness("harness_solver_state", Y)
    expect_identical(state$correlations,
                     matrix(as.vector(ordered_xtprod(Y)), ncol = 1))
  }
})

test_that("XtXAProd is X'X_A w for the active variables in active order", {
  skip_without_harness()
  set.seed(9)
  for (n in c(2, 4, 6)) {
    X <- reference_design(n)
    for (size in c(1, 3, n)) {
      indices <- sample(n * n, size) - 1L
      w <- rnorm(size)
      result <- harness("harness_xtxa", matrix(0, n, n), indices, w)
      expect_equal(result, drop(crossprod(X, X[, indices + 1, drop = FALSE] %*% w)),
                   tolerance = 1e-13)
      expect_identical(result, ordered_xtxa(n, indices, w))
    }
  }
  expect_identical(harness("harness_xtxa", matrix(0, 3, 3), integer(0), numeric(0)), numeric(9))
  expect_identical(harness("harness_xtxa", matrix(0, 2, 2), 0L, 1), c(4, 2, 2, 1))
})

test_that("XtXAProd of one variable with weight 1 is the overlap of two blocks", {
  skip_without_harness()
  n <- 4
  r <- (0:15) %% n
  c <- (0:15) %/% n
  for (k in 0:15) {
    expected <- (n - pmax(r[k + 1], r)) * (n - pmax(c[k + 1], c))
    expect_identical(harness("harness_xtxa", matrix(0, n, n), k, 1), as.double(expected))
  }
})

test_that("XtXAProd works on the column-count grid and checks its weights", {
  skip_without_harness()
  # Non-square data: nVars = 6, but the grid is 3 x 3.
  expect_length(harness("harness_xtxa", matrix(0, 2, 3), 0L, 1), 9)
  e <- tryCatch(harness("harness_xtxa", matrix(0, 2, 2), c(0L, 3L), 1), error = identity)
  expect_identical(conditionMessage(e), "Mat::elem(): size mismatch")
  expect_identical(class(e), c("std::logic_error", "C++Error", "error", "condition"))
})
