# The block grid of a step and its least-squares fit. The distinct rows of
# the active change points, with row 1, start the row segments; likewise for
# the columns. The least-squares fit of a block-constant matrix on that grid
# is the mean of Y on every block, read from a table of 2-D cumulative sums.

# Cumulative sums with a zero first row and column: S[i + 1, j + 1] is the
# sum of Y[1:i, 1:j]. Y is centred first: no grid fit depends on a constant
# shift, and the block sums lose less to cancellation. Data far from unit
# magnitude are first multiplied by 2^-k (exactly, see data_exponent()), so
# that squares cannot overflow: sums and residual sums of squares are then in
# those units, and `scale` = 2^k turns them back.
block_sum_table <- function(Y) {
  k <- data_exponent(Y)
  if (k != 0) Y <- times_pow2(Y, -k)
  Yc <- Y - mean(Y)
  S <- matrix(0, nrow(Y) + 1, ncol(Y) + 1)
  S[-1, -1] <- t(apply(matrix(apply(Yc, 2, cumsum), nrow(Y)), 1, cumsum))
  list(S = S, total_ss = sum(Yc^2), mean = mean(Y), n = nrow(Y), exponent = k)
}

segment_starts <- function(breaks) as.integer(sort(unique(c(1, breaks))))

# Sums, sizes and means of the blocks of the grid cut at `row_starts` and
# `col_starts`, as matrices with one entry per block. The means are in the
# units of the data, the sums and the residual sum of squares in those of
# the table.
grid_fit <- function(table, row_starts, col_starts) {
  n <- table$n
  r1 <- row_starts
  r2 <- c(row_starts[-1] - 1L, as.integer(n))
  c1 <- col_starts
  c2 <- c(col_starts[-1] - 1L, as.integer(n))
  S <- table$S
  sums <- S[r2 + 1, c2 + 1, drop = FALSE] - S[r1, c2 + 1, drop = FALSE] -
    S[r2 + 1, c1, drop = FALSE] + S[r1, c1, drop = FALSE]
  sizes <- outer(r2 - r1 + 1, c2 - c1 + 1)
  means <- sums / sizes + table$mean
  list(r1 = r1, r2 = r2, c1 = c1, c2 = c2, sums = sums, sizes = sizes,
       means = if (table$exponent == 0) means else times_pow2(means, table$exponent),
       rss = max(0, table$total_ss - sum(sums^2 / sizes)))
}

#' Block segmentation at a step of the path
#'
#' Reads the grid of blocks that the active change points of a step describe
#' and fits it to the data by least squares: the level of each block is the
#' mean of \code{Y} over it. This refit is free of the lasso's shrinkage, and
#' it is what \code{\link{select_step}} compares across steps.
#'
#' A change point at (r, c) starts a new row segment at row r and a new
#' column segment at column c. The breakpoints reported are those starts,
#' other than row or column 1 where every segmentation starts.
#'
#' @param fit a fit made by \code{\link{quadrift}}.
#' @param step the step, a whole number from 1 to the number of steps (0,
#'   the one-block start, for a path without a step because the data hold
#'   nothing to fit). By default the step that \code{\link{select_step}}
#'   chooses with its default criterion.
#' @return An object of class \code{"quadrift_segmentation"}, a list with
#'   \item{step}{the step;}
#'   \item{row_breaks, col_breaks}{the sorted distinct rows and columns (> 1)
#'     at which a new segment starts;}
#'   \item{blocks}{a data frame with one row per block of the grid (row
#'     segments varying fastest): \code{row_start}, \code{row_end},
#'     \code{col_start}, \code{col_end}, \code{cells} and \code{mean}, the
#'     mean of \code{Y} on the block;}
#'   \item{rss}{the residual sum of squares of the block means;}
#'   \item{n}{the side of the matrix.}
#' @seealso \code{\link{select_step}}, \code{\link{plot.quadrift}}
#' @examples
#' set.seed(3)
#' sim <- simulate_blocks(24, breaks = c(9, 17), sd = 0.2)
#' fit <- quadrift(sim$Y)
#' seg <- segmentation(fit)
#' seg$row_breaks
#' seg$blocks
#' @export
segmentation <- function(fit, step = select_step(fit)$step) {
  check_fit(fit)
  step <- check_step(step, fit)
  table <- block_sum_table(fit$Y)
  rows <- segment_starts(if (step > 0) fit$RowBreaks[[step]])
  cols <- segment_starts(if (step > 0) fit$ColBreaks[[step]])
  g <- grid_fit(table, rows, cols)
  blocks <- data.frame(
    row_start = rep(g$r1, times = length(cols)),
    row_end = rep(g$r2, times = length(cols)),
    col_start = rep(g$c1, each = length(rows)),
    col_end = rep(g$c2, each = length(rows)),
    cells = as.integer(g$sizes),
    mean = as.vector(g$means)
  )
  structure(list(step = step, row_breaks = rows[-1], col_breaks = cols[-1], blocks = blocks,
                 rss = times_pow2(g$rss, 2 * table$exponent), n = fit$n),
            class = "quadrift_segmentation")
}

#' @export
print.quadrift_segmentation <- function(x, max_rows = 20, ...) {
  cat(sprintf("Segmentation of a %d x %d matrix at step %d: %d x %d blocks\n", x$n, x$n, x$step,
              length(x$row_breaks) + 1, length(x$col_breaks) + 1))
  cat("row breaks:   ", format_breaks(x$row_breaks), "\n", sep = "")
  cat("column breaks:", format_breaks(x$col_breaks), "\n", sep = "")
  print_head(x$blocks, max_rows, "blocks")
  invisible(x)
}

format_breaks <- function(b) if (length(b)) paste0(" ", paste(b, collapse = " ")) else " none"

# Prints the first rows of a data frame and says how many are left out.
print_head <- function(df, max_rows, what) {
  print(utils::head(df, max_rows), row.names = FALSE)
  if (nrow(df) > max_rows) {
    cat(sprintf("... %d more %s (print with max_rows = Inf to see all)\n", nrow(df) - max_rows, what))
  }
}
