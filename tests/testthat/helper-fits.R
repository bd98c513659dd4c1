# Fixtures and independent oracles for the tests of the R layer; the
# explicit design and residual correlations are in helper-reference.R.

# How far b is from the optimality conditions of
# 1/2 ||y - Xb||^2 + lambda ||b||_1: `level` measures |c_j| = lambda on the
# support and |c_j| <= lambda off it, `sign` the sign condition c_j =
# lambda * sign(b_j) on the support.
optimality_gaps <- function(Y, b, lambda) {
  c <- drop(explicit_correlations(Y, t(as.vector(as.matrix(b)))))
  on <- as.vector(as.matrix(b)) != 0
  bj <- as.vector(as.matrix(b))[on]
  list(level = max(c(0, abs(abs(c[on]) - lambda), abs(c[!on]) - lambda)),
       sign = max(c(0, abs(c[on] - lambda * sign(bj)))))
}

# A small noisy block matrix whose path has removals.
noisy_blocks <- function(n, seed) {
  set.seed(seed)
  Y <- matrix(stats::rnorm(n * n), n)
  Y[seq_len(n) > n / 2, ] <- Y[seq_len(n) > n / 2, ] + 2
  Y
}

first_removal <- function(fit) {
  which(vapply(fit$Actions, function(a) any(a < 0), NA))[1]
}

# Expected message of a classed quadrift error, built from the same table as
# the code's.
expect_quadrift_error <- function(expr, key, ...) {
  expect_error(expr, quadrift:::error_text(key, ...), fixed = TRUE,
               class = paste0("quadrift_", key))
}
