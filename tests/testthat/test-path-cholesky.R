# The Cholesky factor of the active Gram matrix under insertions and
# deletions, made in the order the path loop makes them.

cholesky_states <- function(n, operations) harness("harness_cholesky", n, operations)

# R'R equals the Gram matrix of the active columns (explicit design), R is
# upper triangular with exact zeros below the diagonal and a positive
# diagonal.
expect_factor_of_active <- function(state, X, info) {
  R <- state$R
  m <- length(state$indices)
  expect_identical(dim(R), c(m, m), info = info)
  if (m == 0) return(invisible())
  gram <- crossprod(X[, state$indices + 1, drop = FALSE])
  expect_equal(crossprod(R), gram, tolerance = 1e-12, info = info)
  expect_identical(R[lower.tri(R)], numeric(sum(lower.tri(R))), info = info)
  expect_true(all(diag(R) > 0), info = info)
}

test_that("the first insertion is the square root of the variable's block size", {
  skip_without_harness()
  n <- 4
  for (k in 0:15) {
    expected <- sqrt((n - k %% n) * (n - k %/% n))
    expect_identical(cholesky_states(n, paste("add", k))[[1]]$R, matrix(expected))
  }
  expect_identical(cholesky_states(n, "add 0")[[1]]$R, matrix(4))
})

test_that("the worked 3 x 3 factor and its two deletions", {
  skip_without_harness()
  both <- c("add 0", "add 4")
  states <- cholesky_states(3, both)
  R <- states[[2]]$R
  expect_equal(R, matrix(c(3, 0, 4 / 3, sqrt(20) / 3), 2), tolerance = 1e-15)
  expect_identical(R[2, 1], 0)
  expect_equal(cholesky_states(3, c(both, "del 0"))[[3]],
               list(R = matrix(2), indices = 4L), tolerance = 1e-15)
  expect_identical(cholesky_states(3, c(both, "del 1"))[[3]], list(R = matrix(3), indices = 0L))
})

test_that("the last deletion empties the factor and the next insertion starts afresh", {
  skip_without_harness()
  states <- cholesky_states(3, c("add 5", "del 0", "add 0"))
  expect_identical(states[[1]]$R, matrix(sqrt(2)))
  expect_identical(states[[2]], list(R = matrix(numeric(0), 0, 0), indices = integer(0)))
  expect_identical(states[[3]], list(R = matrix(3), indices = 0L))
})

# Operations that keep the active list valid, with fixed seeds: additions of
# inactive variables and deletions of random positions.
random_operations <- function(p, count, seed) {
  set.seed(seed)
  active <- integer(0)
  ops <- character(count)
  for (i in seq_len(count)) {
    if (length(active) == 0 || (length(active) < p && runif(1) < 0.6)) {
      candidates <- setdiff(seq_len(p) - 1L, active)
      j <- candidates[sample.int(length(candidates), 1)]
      ops[i] <- paste("add", j)
      active <- c(active, j)
    } else {
      t <- sample.int(length(active), 1) - 1L
      ops[i] <- paste("del", t)
      active <- active[-(t + 1)]
    }
  }
  ops
}

test_that("after any insert/delete sequence R'R is the active Gram matrix in active order", {
  skip_without_harness()
  sequences <- list(
    list(n = 4, ops = c("add 0", "add 5", "add 10", "add 15", "add 3", "add 12",
                        "del 0", "del 4", "del 1", "add 0", "del 3", "add 6")),
    list(n = 3, ops = random_operations(9, 40, 1)),
    list(n = 5, ops = random_operations(25, 80, 2)),
    list(n = 6, ops = random_operations(36, 80, 3)))
  for (s in sequences) {
    X <- reference_design(s$n)
    states <- cholesky_states(s$n, s$ops)
    active <- integer(0)
    for (i in seq_along(s$ops)) {
      info <- paste0("n = ", s$n, ", operation ", i, " (", s$ops[i], ")")
      arg <- as.integer(sub("^\\S+ ", "", s$ops[i]))
      if (startsWith(s$ops[i], "add")) {
        active <- c(active, arg)
      } else {
        active <- active[-(arg + 1)]
        # Rows above the deleted position only lose their entry in its column.
        before <- states[[i - 1]]$R
        kept <- seq_len(arg)
        expect_identical(states[[i]]$R[kept, , drop = FALSE],
                         before[kept, -(arg + 1), drop = FALSE], info = info)
      }
      expect_identical(states[[i]]$indices, active, info = info)
      expect_factor_of_active(states[[i]], X, info)
    }
  }
})

test_that("the factor's solves give the library's solve() bits, its fallback included", {
  skip_without_harness()
  set.seed(9)
  random_upper <- function(m) {
    R <- matrix(stats::rnorm(m * m), m)
    R[lower.tri(R)] <- 0
    diag(R) <- abs(diag(R)) + 1
    R
  }
  near_singular <- random_upper(6)
  near_singular[6, 6] <- 1e-300
  zero_diagonal <- random_upper(5)
  zero_diagonal[5, 5] <- 0
  cases <- list(
    list(what = "well conditioned", R = random_upper(7), before = integer()),
    list(what = "in buffers grown past it", R = random_upper(20), before = c(3L, 17L, 40L)),
    list(what = "one entry", R = matrix(2.5), before = integer()),
    list(what = "near singular (approximate solution)", R = near_singular, before = 2L),
    list(what = "a zero on the diagonal", R = zero_diagonal, before = integer()))
  for (cs in cases) {
    b <- stats::rnorm(nrow(cs$R))
    # the factor's two solves warn first, then the library's two
    printed <- capture.output(out <- harness("harness_factor_solves", cs$R, b, cs$before),
                              type = "message")
    expect_identical(out$matrix, cs$R, info = cs$what)
    expect_identical(out$transposed, out$library_transposed, info = cs$what)
    expect_identical(out$direct, out$library_direct, info = cs$what)
    half <- length(printed) / 2
    expect_identical(printed[seq_len(half)], printed[half + seq_len(half)], info = cs$what)
    expect_identical(half > 0, grepl("singular|diagonal", cs$what), info = cs$what)
  }
  # where the library finds no solution, neither does the factor
  with_nan <- random_upper(4)
  with_nan[1, 3] <- NaN
  capture.output(expect_error(harness("harness_factor_solves", with_nan, stats::rnorm(4), integer()),
                              "solution not found"), type = "message")
})

# The solves skip LAPACK's condition estimate where the factor's bound on
# the condition number shows that the estimate would pass the test
# (rcond >= epsilon). Checked against LAPACK's own estimate and against the
# condition number of the explicit inverse, on factors grown column by
# column and shrunk by removals, from well conditioned to singular.
test_that("the condition bound skips the estimate only where the estimate passes", {
  skip_without_harness()
  set.seed(17)
  random_upper <- function(m, diagonal = abs(stats::rnorm(m)) + 2) {
    R <- matrix(stats::rnorm(m * m), m)
    R[lower.tri(R)] <- 0
    diag(R) <- diagonal
    R
  }
  X <- reference_design(8)
  gram_factor <- chol(crossprod(X[, sample(ncol(X), 40)]))
  graded <- function(m, smallest) random_upper(m, 10^seq(0, log10(smallest), length.out = m))
  singular <- random_upper(12)
  singular[7, 7] <- 0
  with_nan <- random_upper(10)
  with_nan[2, 6] <- NaN
  with_inf <- random_upper(10)
  with_inf[4, 9] <- Inf
  # `usable`: the states in which the factor is well conditioned and the
  # bound must show it, closely. A factor that has been ill conditioned
  # keeps a large residual until the inverse is rebuilt, after removals
  # enough to pay for it.
  cases <- list(
    list(what = "random, well conditioned", R = random_upper(40), removals = integer(),
         usable = "all"),
    list(what = "random, 25 removals", R = random_upper(80),
         removals = vapply(80:56, function(size) sample.int(size, 1) - 1L, 0L), usable = "all"),
    list(what = "a Gram factor of the design, 15 removals", R = gram_factor,
         removals = c(0, 38, 20, 5:16), usable = "all"),
    list(what = "graded to 1e-6, conditioned again after three removals", R = graded(30, 1e-6),
         removals = c(3, 10, 2), usable = "last"),
    list(what = "graded to 1e-12", R = graded(30, 1e-12), removals = 0:5),
    list(what = "graded to 1e-16, its small pivots removed", R = graded(30, 1e-16),
         removals = 29:20),
    list(what = "graded to 1e-20", R = graded(30, 1e-20), removals = integer()),
    list(what = "a zero on the diagonal, then removed", R = singular, removals = c(6, 0, 0),
         usable = "last"),
    list(what = "a NaN, then removed", R = with_nan, removals = 5, usable = "last"),
    list(what = "an Inf", R = with_inf, removals = 1))
  # the bound's loops in their AVX2 build (where the processor has it) and
  # in the baseline one
  fallbacks <- skips <- 0
  for (wide in c(TRUE, FALSE)) for (cs in cases) {
    states <- harness("harness_condition_bounds", cs$R, cs$removals, wide)
    for (i in seq_along(states)) {
      st <- states[[i]]
      info <- sprintf("%s, state %d, %s loops", cs$what, i, if (st$wide) "AVX2" else "baseline")
      R <- st$R
      inverse <- tryCatch(backsolve(R, diag(nrow(R))), error = function(e) matrix(Inf, nrow(R), nrow(R)))
      kappa <- c(L = norm(R, "I") * norm(inverse, "I"), U = norm(R, "O") * norm(inverse, "O"))
      # the residual bound holds for the bound's S (up to the rounding of
      # the product that checks it)
      if (is.finite(st$residual)) {
        m <- nrow(R)
        product_rounding <- m * .Machine$double.eps * norm(R, "F") * norm(st$inverse, "F")
        expect_lte(norm(R %*% st$inverse - diag(m), "F"), st$residual + product_rounding,
                   label = paste(info, "residual"))
      }
      for (tri in c("L", "U")) {
        fails <- is.nan(st$rcond[[tri]]) || st$rcond[[tri]] < .Machine$double.eps
        fallbacks <- fallbacks + fails
        skips <- skips + st$certain[[tri]]
        # the decision is LAPACK's wherever the bound makes it
        if (st$certain[[tri]]) expect_false(fails, info = paste(info, tri))
        # the bound is an upper bound, and a close one where R is well
        # conditioned
        if (is.finite(st$bound[[tri]])) {
          expect_gte(st$bound[[tri]], kappa[[tri]] * (1 - 1e-6), label = paste(info, tri))
        }
        usable <- identical(cs$usable, "all") || (identical(cs$usable, "last") && i == length(states))
        if (usable) {
          expect_lt(kappa[[tri]], 1e8, label = paste(info, tri))
          expect_true(st$certain[[tri]], info = paste(info, tri))
          expect_lte(st$bound[[tri]], 2 * kappa[[tri]], label = paste(info, tri))
        }
      }
    }
  }
  # the table reaches both sides of the test
  expect_gt(fallbacks, 0)
  expect_gt(skips, 0)
})
