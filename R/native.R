# Thin wrappers around the package's .Call routines. Argument checking
# with user-facing messages happens in the exported functions that call these.

# The lasso path with its grid passes on `threads` threads (the results of
# quadrift_doLARS2D, bit for bit, for any number), calling
# `progress(fraction)` now and then; the list has a sixth element, PathFull.
native_fit_path <- function(Y, max_breaks, max_active, verbose, beta, threads, progress) {
  .Call("quadrift_fitPath", Y, max_breaks, max_active, verbose, beta, threads, progress,
        PACKAGE = "quadrift")
}

native_xprod <- function(B) {
  .Call("quadrift_Xprod", B, PACKAGE = "quadrift")
}

native_block_costs <- function(Y, row_valid, col_valid) {
  .Call("quadrift_blockCosts", Y, row_valid, col_valid, PACKAGE = "quadrift")
}

native_block_stats <- function(costs, r1, r2, c1, c2) {
  .Call("quadrift_blockStats", costs, as.integer(r1), as.integer(r2), as.integer(c1),
        as.integer(c2), PACKAGE = "quadrift")
}

native_grid_rss <- function(costs, rows, cols) {
  .Call("quadrift_gridRss", costs, as.integer(rows), as.integer(cols), PACKAGE = "quadrift")
}

native_joint_moves <- function(costs, rows, cols, adds, removes) {
  .Call("quadrift_jointMoves", costs, as.integer(rows), as.integer(cols), as.integer(adds),
        as.integer(removes), PACKAGE = "quadrift")
}

native_neighbour_differences <- function(Y, row_valid, col_valid, rows, cols) {
  .Call("quadrift_neighbourDifferences", Y, as.logical(row_valid), as.logical(col_valid),
        as.integer(rows), as.integer(cols), PACKAGE = "quadrift")
}

native_valid_counts <- function(costs) {
  .Call("quadrift_validCounts", costs, PACKAGE = "quadrift")
}

native_grid_partition <- function(costs, axis, other_starts, starts, kmax, threads = 1L) {
  .Call("quadrift_gridPartition", costs, axis, as.integer(other_starts), as.integer(starts),
        as.integer(kmax), as.integer(threads), PACKAGE = "quadrift")
}
