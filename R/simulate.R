#' Simulate a block-constant matrix with noise
#'
#' Cuts \eqn{1, \ldots, n}{1..n} into segments starting at 1 and at
#' \code{breaks}, gives block (i, j) of the grid the level \code{levels[i, j]}
#' and adds Gaussian noise. Rows and columns share the breaks, as in a
#' contact map whose domains lie along the diagonal.
#'
#' @param n the side of the matrix.
#' @param breaks the first rows (and columns) of the segments after the
#'   first: increasing whole numbers between 2 and \code{n}.
#' @param levels a K x K matrix of block levels, K = \code{length(breaks) + 1}.
#'   The default, \code{diag(K)}, is a map of K domains of level 1 on a
#'   background of 0.
#' @param sd the standard deviation of the noise.
#' @param symmetric if \code{TRUE}, the noise is symmetric (the upper
#'   triangle mirrored), so the matrix is symmetric when \code{levels} is.
#' @return A list with \code{Y} (the noisy matrix), \code{mean} (the block
#'   matrix without noise), \code{breaks} and \code{levels}.
#' @examples
#' set.seed(1)
#' sim <- simulate_blocks(12, breaks = c(5, 9), sd = 0.1)
#' round(sim$Y, 1)
#' simulate_blocks(6, breaks = 4, levels = matrix(c(2, 1, 1, 3), 2), sd = 0)$mean
#' @export
simulate_blocks <- function(n, breaks, levels = NULL, sd = 0.2, symmetric = TRUE) {
  check_size(n, "n")
  ok <- is.numeric(breaks) && all(is.finite(breaks)) && all(breaks == floor(breaks)) &&
    all(breaks >= 2) && all(breaks <= n) && !is.unsorted(breaks, strictly = TRUE)
  if (!ok) stop_quadrift("bad_breaks", n)
  K <- length(breaks) + 1
  if (is.null(levels)) levels <- diag(K)
  if (!is.matrix(levels) || !is.numeric(levels) || any(dim(levels) != K) ||
      any(!is.finite(levels))) {
    stop_quadrift("bad_levels", K, K)
  }
  check_number(sd, "sd")
  if (sd < 0) stop_quadrift("negative", "sd", describe_value(sd))
  check_flag(symmetric, "symmetric")
  segment <- findInterval(seq_len(n), c(1, breaks))
  mean <- levels[segment, segment, drop = FALSE]
  noise <- matrix(stats::rnorm(n * n, sd = sd), n, n)
  if (symmetric) noise[lower.tri(noise)] <- t(noise)[lower.tri(noise)]
  list(Y = mean + noise, mean = mean, breaks = as.integer(breaks), levels = levels)
}
