# Fixtures and independent oracles for the tests of the R layer.

# The design written out: X = kronecker(L, L), L lower-triangular ones.
explicit_design <- function(n) {
  L <- lower.tri(diag(n), diag = TRUE) * 1
  kronecker(L, L)
}

# Correlations X'(y - Xb) of coefficients b (an n x n matrix) on data Y,
# through the explicit design.
explicit_correlations <- function(Y, b) {
  X <- explicit_design(nrow(Y))
  drop(crossprod(X, as.vector(Y) - X %*% as.vector(as.matrix(b))))
}

# How far b is from the optimality conditions of
# 1/2 ||y - Xb||^2 + lambda ||b||_1: `level` measures |c_j| = lambda on the
# support and |c_j| <= lambda off it, `sign` the sign condition c_j =
# lambda * sign(b_j) on the support.
optimality_gaps <- function(Y, b, lambda) {
  c <- explicit_correlations(Y, b)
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
