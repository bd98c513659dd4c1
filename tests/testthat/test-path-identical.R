# The package's solver must give exactly the bits of the straightforward
# solver frozen in tests/native/Lars2DReference.cpp, on inputs that exercise
# ties, several variables entering at once, drops and every stop rule.

block_matrix <- function(n, n_blocks, noise, seed) {
  set.seed(seed)
  cuts <- sort(sample(2:n, n_blocks - 1))
  levels <- matrix(round(rnorm(n_blocks^2), 1), n_blocks)
  index <- findInterval(seq_len(n), c(1, cuts))
  levels[index, index] + noise * matrix(rnorm(n * n), n)
}

path_cases <- function() {
  random <- function(n, seed) { set.seed(seed); matrix(rnorm(n * n), n) }
  symmetric <- function(n, seed) { m <- random(n, seed); m + t(m) }
  integers <- function(n, seed) { set.seed(seed); matrix(sample(0:3, n * n, TRUE), n) }
  list(
    list(name = "2 x 2 worked example", Y = matrix(c(1, 0, 0, 0), 2), breaks = 2, active = 4),
    list(name = "2 x 2 to the full set", Y = random(2, 1), breaks = 9, active = 9),
    list(name = "3 x 3 random, all of it", Y = random(3, 2), breaks = 9, active = 20),
    list(name = "zeros: every variable ties", Y = matrix(0, 4, 4), breaks = 9, active = 16),
    list(name = "constant", Y = matrix(2.5, 5, 5), breaks = 9, active = 25),
    list(name = "symmetric ties", Y = symmetric(6, 3), breaks = 9, active = 30),
    list(name = "small integers", Y = integers(7, 4), breaks = 9, active = 40),
    list(name = "exact blocks", Y = block_matrix(12, 3, 0, 5), breaks = 12, active = 60),
    list(name = "noisy blocks", Y = block_matrix(20, 4, 0.3, 6), breaks = 20, active = 80),
    list(name = "random 10", Y = random(10, 7), breaks = 10, active = 100),
    list(name = "random 31", Y = random(31, 8), breaks = 31, active = 60),
    list(name = "break limit", Y = block_matrix(25, 5, 0.1, 9), breaks = 3, active = 200),
    list(name = "no step: breaks 0", Y = random(4, 10), breaks = 0, active = 5),
    list(name = "no step: active 0", Y = random(4, 11), breaks = 4, active = 0),
    list(name = "1 x 1", Y = matrix(-3, 1, 1), breaks = 2, active = 2),
    list(name = "blocks 120", Y = block_matrix(120, 6, 0.5, 12), breaks = 120, active = 40),
    list(name = "random 300", Y = random(300, 13), breaks = 300, active = 12)
  )
}

path_of <- function(case, beta, fun) {
  fun(case$Y, case$breaks, case$active, FALSE, beta)
}

test_that("the path is identical bit for bit to the straightforward solver", {
  skip_without_harness()
  package <- routine_path
  reference <- function(...) harness("harness_reference_path", ...)
  drops <- ties <- 0
  for (case in path_cases()) {
    for (beta in c(TRUE, FALSE)) {
      got <- path_of(case, beta, package)
      want <- path_of(case, beta, reference)
      expect_true(identical(got, want, num.eq = FALSE),
                  label = sprintf("%s, computeBeta = %s", case$name, beta))
    }
    drops <- drops + sum(unlist(want$Actions) < 0)
    ties <- ties + sum(lengths(lapply(want$Actions, function(a) a[a > 0])) > 1)
  }
  # The table must really contain what it is meant to exercise.
  expect_gt(drops, 0)
  expect_gt(ties, 0)
})

test_that("verbose lines are identical to the straightforward solver's", {
  skip_without_harness()
  case <- list(Y = block_matrix(15, 3, 0.2, 14), breaks = 15, active = 40)
  got <- capture.output(routine_path(case$Y, case$breaks, case$active, TRUE, TRUE))
  want <- capture.output(harness("harness_reference_path", case$Y, case$breaks, case$active,
                                 TRUE, TRUE))
  expect_identical(got, want)
  expect_true(any(grepl("deleted", got)))
})

test_that("the design products are identical bit for bit to the straightforward ones", {
  skip_without_harness()
  set.seed(15)
  special <- matrix(c(-0, 0, NaN, Inf, -Inf, 1e308, -1e308, 1, -1), 3)
  cases <- list(
    list(B = matrix(numeric(0), 0, 0), active = integer(0)),
    list(B = matrix(-0, 1, 1), active = 0L),
    list(B = matrix(rnorm(7), 1), active = integer(0)),
    list(B = matrix(rnorm(7), 7), active = integer(0)),
    list(B = matrix(rnorm(6), 2, 3), active = c(5L, 0L, 2L)),
    list(B = special, active = c(4L, 8L)),
    list(B = matrix(-0, 4, 4), active = c(15L, 0L, 5L)),
    list(B = matrix(rnorm(50 * 50), 50), active = sample(0:2499, 40)),
    list(B = matrix(rnorm(301 * 301), 301), active = sample(0:(301^2 - 1), 25))
  )
  for (case in cases) {
    w <- c(-0, 0, rnorm(length(case$active)))[seq_along(case$active)]
    out <- harness("harness_reference_products", case$B, case$active, w)
    for (product in names(out)) {
      expect_true(identical(out[[product]][[1]], out[[product]][[2]], num.eq = FALSE),
                  label = sprintf("%s of a %d x %d matrix", product, nrow(case$B), ncol(case$B)))
    }
  }
})

test_that("run() refuses a non-square grid, as the straightforward solver fails on it", {
  skip_without_harness()
  set.seed(16)
  for (shape in list(c(2, 3), c(3, 2), c(4, 1), c(1, 4), c(5, 5))) {
    Y <- matrix(rnorm(prod(shape)), shape[1])
    errors <- harness("harness_reference_run_errors", Y, 5, 5)
    label <- paste(shape, collapse = " x ")
    square <- shape[1] == shape[2]
    expect_identical(nzchar(errors), rep(!square, 2), label = label)
    if (!square) {
      expect_match(errors[1], sprintf("needs a square grid, not %d cells", prod(shape)),
                   fixed = TRUE, label = label)
    }
  }
})
