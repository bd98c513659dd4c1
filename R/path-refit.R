# The block grid of a step of the path and its least-squares fit, which
# select_step() compares across steps and segmentation(method = "path")
# reports. The distinct rows of the active change points, with row 1, start
# the row segments; likewise for the columns. The least-squares fit of a
# block-constant matrix on that grid is the mean of Y on every block, read
# from a table of 2-D cumulative sums.

# Cumulative sums with a zero first row and column: S[i + 1, j + 1] is the
# sum of Y[1:i, 1:j]. Y is centred first: no grid fit depends on a constant
# shift, and the block sums lose less to cancellation. Data far from unit
# magnitude are first multiplied by 2^-k (exactly, see data_exponent()), so
# that squares cannot overflow: sums and residual sums of squares are then in
# those units, and `exponent` k turns them back.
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

# The grid of step `step` of a fit, refitted: its segment starts and the
# table of its blocks (row segments varying fastest). Step 0 is the one-block
# start of a path without steps (data that hold nothing to fit).
step_grid <- function(fit, step) {
  rows <- segment_starts(if (step > 0) fit$RowBreaks[[step]])
  cols <- segment_starts(if (step > 0) fit$ColBreaks[[step]])
  table <- block_sum_table(fit$Y)
  g <- grid_fit(table, rows, cols)
  blocks <- data.frame(
    row_start = rep(g$r1, times = length(cols)),
    row_end = rep(g$r2, times = length(cols)),
    col_start = rep(g$c1, each = length(rows)),
    col_end = rep(g$c2, each = length(rows)),
    cells = as.integer(g$sizes),
    mean = as.vector(g$means)
  )
  list(rows = rows, cols = cols, blocks = blocks, rss = times_pow2(g$rss, 2 * table$exponent))
}
