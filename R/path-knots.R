# Points on the path. Knot 0 is the zero vector at the starting penalty
# Lambda[1]; knot k (k = 1..K) is row k of Beta, at the penalty level where
# step k ends: Lambda[k + 1], or lambda_end for the last step. Between two
# knots the coefficients are linear in the penalty level, in the step and in
# their L1 norm (no coefficient changes sign inside a step).

knot_lambda <- function(fit) c(fit$Lambda, fit$lambda_end)

# The penalty level at which the coefficients of each step hold: the end of
# the step, as in lars. Every table and printout of the package shows this.
step_lambda <- function(fit) knot_lambda(fit)[-1]

# The L1 norms of knots 0..K.
knot_norms <- function(fit) c(0, Matrix::rowSums(abs(fit$Beta)))

# The n x n sparse coefficient matrix of knot k (0 <= k <= K).
step_coefficients <- function(fit, k) {
  n <- fit$n
  if (k == 0) return(Matrix::sparseMatrix(i = integer(), j = integer(), x = numeric(), dims = c(n, n)))
  row <- fit$Beta[k, , drop = FALSE]
  cells <- Matrix::summary(row)
  Matrix::sparseMatrix(i = (cells$j - 1) %% n + 1, j = (cells$j - 1) %/% n + 1,
                       x = cells$x, dims = c(n, n))
}

# Where a point s lies: the two knots around it and the weight of the later
# one. At a knot the weight is 0 and only that knot is used.
locate_point <- function(fit, s, mode) {
  K <- length(fit$Lambda)
  switch(mode,
    step = {
      if (s < 0 || s > K) stop_quadrift("s_step_range", K)
      lower <- floor(s)
      list(lower = lower, upper = min(lower + 1, K), weight = s - lower)
    },
    lambda = locate_lambda(fit, s),
    fraction = {
      if (s < 0 || s > 1) stop_quadrift("s_fraction_range")
      norms <- knot_norms(fit)
      locate_rising(norms, s * norms[K + 1])
    },
    norm = {
      norms <- knot_norms(fit)
      if (s < 0 || s > max(norms)) stop_quadrift("s_norm_range", format(max(norms), digits = 6))
      locate_rising(norms, s)
    })
}

locate_lambda <- function(fit, s) {
  K <- length(fit$Lambda)
  if (K == 0) return(list(lower = 0, upper = 0, weight = 0))
  lam <- knot_lambda(fit)
  if (s >= lam[1]) return(list(lower = 0, upper = 0, weight = 0))
  if (s < lam[K + 1]) stop_quadrift("s_lambda_range", format(lam[K + 1], digits = 6))
  k <- which(lam[-1] <= s)[1]  # s lies between knot k - 1 and knot k
  if (lam[k + 1] == s) return(list(lower = k, upper = k, weight = 0))
  weight <- (lam[k] - s) / (lam[k] - lam[k + 1])
  list(lower = k - 1, upper = k, weight = weight)
}

# The first point of the path where `value` (the L1 norm, say, of knots
# 0..K) reaches `target`. After a removal the norm can fall again, so the
# first point is the one meant.
locate_rising <- function(value, target) {
  i <- which(value >= target)[1]
  if (value[i] == target) return(list(lower = i - 1, upper = i - 1, weight = 0))
  list(lower = i - 2, upper = i - 1, weight = (target - value[i - 1]) / (value[i] - value[i - 1]))
}

point_coefficients <- function(fit, s, mode) {
  if (length(fit$Lambda) > 0 && nrow(fit$Beta) == 0) stop_quadrift("no_beta")
  at <- locate_point(fit, s, mode)
  b <- step_coefficients(fit, at$lower)
  if (at$weight == 0) return(b)
  (1 - at$weight) * b + at$weight * step_coefficients(fit, at$upper)
}
