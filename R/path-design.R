#' Block-constant grid described by a coefficient matrix
#'
#' Multiplies the implicit design of the segmentation model by the
#' coefficients \code{B}: every cell \eqn{(i, j)} of the result holds the sum
#' of \code{B[i', j']} over \eqn{i' \le i} and \eqn{j' \le j}. A nonzero
#' coefficient at \eqn{(r, c)} is a change point that adds its value to every
#' cell at or below row \eqn{r} and at or right of column \eqn{c}; the result
#' is the piecewise-constant matrix that those change points describe.
#'
#' The design is \eqn{X = L \otimes L}{X = kronecker(L, L)}, with \eqn{L} the
#' lower-triangular matrix of ones, so the result is
#' \eqn{\mathrm{vec}(L B L^\top)}{vec(L B t(L))}. It is computed by
#' cumulative sums, never by forming \eqn{X}.
#'
#' @param B a numeric, integer or logical matrix of any shape.
#' @param shape if \code{TRUE} (the default) the result has the shape of
#'   \code{B}; if \code{FALSE} it is the column-major one-column matrix that
#'   the native routine returns.
#' @return A double matrix: \code{dim(B)}, or \code{prod(dim(B))} x 1 when
#'   \code{shape = FALSE}.
#' @examples
#' B <- matrix(0, 4, 4)
#' B[1, 1] <- 1      # overall level
#' B[3, 2] <- 2      # a block from row 3 and column 2 onwards
#' design_product(B)
#' @export
design_product <- function(B, shape = TRUE) {
  if (!is.matrix(B) || !(is.numeric(B) || is.logical(B))) {
    stop("'B' must be a numeric, integer or logical matrix", call. = FALSE)
  }
  out <- native_xprod(B)
  if (shape) dim(out) <- dim(B)
  out
}

# The adjoint product X' vec(V) = vec(L' V L) as an n x n matrix: every cell
# (i, j) holds the sum of V over the cells at or below row i and at or right
# of column j. Used for the correlations X'(y - Xb) of a point on the path.
design_crossprod <- function(V) {
  down <- apply(V, 2, function(v) rev(cumsum(rev(v))))
  across <- apply(matrix(down, nrow(V)), 1, function(v) rev(cumsum(rev(v))))
  t(matrix(across, ncol(V)))
}
