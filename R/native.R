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

native_block_costs <- function(Y, row_valid, col_valid, threads = 1L) {
  .Call("quadrift_blockCosts", Y, row_valid, col_valid, as.integer(threads), PACKAGE = "quadrift")
}

native_block_stats <- function(costs, r1, r2, c1, c2) {
  .Call("quadrift_blockStats", costs, as.integer(r1), as.integer(r2), as.integer(c1),
        as.integer(c2), PACKAGE = "quadrift")
}

native_grid_rss <- function(costs, rows, cols) {
  .Call("quadrift_gridRss", costs, as.integer(rows), as.integer(cols), PACKAGE = "quadrift")
}

native_shared_grid_rss <- function(costs, partitions, threads = 1L) {
  .Call("quadrift_sharedGridRss", costs, lapply(partitions, as.integer), as.integer(threads),
        PACKAGE = "quadrift")
}

native_joint_moves <- function(costs, rows, cols, adds, removes, threads = 1L) {
  .Call("quadrift_jointMoves", costs, as.integer(rows), as.integer(cols), as.integer(adds),
        as.integer(removes), as.integer(threads), PACKAGE = "quadrift")
}

native_neighbour_differences <- function(Y, row_valid, col_valid, rows, cols) {
  .Call("quadrift_neighbourDifferences", Y, as.logical(row_valid), as.logical(col_valid),
        as.integer(rows), as.integer(cols), PACKAGE = "quadrift")
}

# isSymmetric(Y * 2^shift) of a double matrix, and max(abs(Y), na.rm = TRUE)
# of a double vector, without their copies of Y.
native_is_symmetric <- function(Y, shift) {
  .Call("quadrift_isSymmetricData", Y, as.integer(shift), PACKAGE = "quadrift")
}

native_max_abs <- function(Y) .Call("quadrift_maxAbs", Y, PACKAGE = "quadrift")

# The number of infinite cells of a double matrix, the (row, column) of the
# first in column-major order, and whether some cell is not NA.
native_cell_scan <- function(Y) .Call("quadrift_cellScan", Y, PACKAGE = "quadrift")

# rowSums(!is.na(Y)) and colSums(!is.na(Y)) of a double matrix.
native_present_counts <- function(Y) .Call("quadrift_presentCounts", Y, PACKAGE = "quadrift")

native_valid_counts <- function(costs) {
  .Call("quadrift_validCounts", costs, PACKAGE = "quadrift")
}

native_grid_partition <- function(costs, axis, other_starts, starts, kmax, threads = 1L) {
  .Call("quadrift_gridPartition", costs, axis, as.integer(other_starts), as.integer(starts),
        as.integer(kmax), as.integer(threads), PACKAGE = "quadrift")
}

# The domain model's band costs: a handle to the native tables, with the noise
# variance and the totals; the sums of squares, partitions and edge costs
# below are read from it.
native_domain_costs <- function(i, j, x, n, masked, band, width, max_size, distance, masked_run,
                                min_size) {
  .Call("quadrift_domainCosts", i, j, x, n, masked, band, width, max_size, distance, masked_run,
        min_size,
        PACKAGE = "quadrift")
}

native_square_sums <- function(handle, a, b) {
  .Call("quadrift_domainSquareSums", handle, as.integer(a), as.integer(b), PACKAGE = "quadrift")
}

native_domain_partition <- function(handle, penalty, background, k) {
  .Call("quadrift_domainPartition", handle, as.numeric(penalty), as.numeric(background),
        as.integer(k), PACKAGE = "quadrift")
}

native_edge_costs <- function(handle, penalty, background, start, end) {
  .Call("quadrift_domainEdgeCosts", handle, as.numeric(penalty), as.numeric(background),
        as.integer(start), as.integer(end), PACKAGE = "quadrift")
}

# The balancing biases of the band's pixels (rows, cols, x: 1-based, the
# upper triangle within the band).
native_balance_band <- function(rows, cols, x, n, iterations, tolerance) {
  .Call("quadrift_balanceBand", rows, cols, x, n, iterations, tolerance, PACKAGE = "quadrift")
}

# The pixels of one chunk of a cooler's pixel table that fall in the rows
# and band asked for.
native_cooler_keep <- function(offsets, from, bin2, count, lo, row_first, row_last, band) {
  .Call("quadrift_coolerKeep", offsets, from, bin2, count, lo, row_first, row_last, band,
        PACKAGE = "quadrift")
}

# fsync() of a file or directory: "" when it is on disk, else why not.
native_fsync <- function(path) .Call("quadrift_fsync", path, PACKAGE = "quadrift")

# Holds the signals that would end R (TRUE) or lets them through (FALSE),
# raising any that came meanwhile.
native_hold_signals <- function(hold) invisible(.Call("quadrift_hold_signals", hold, PACKAGE = "quadrift"))

# Interrupts R when the process `pid` (the command's shell) is gone; and
# whether it is.
native_watch_parent <- function(pid) .Call("quadrift_watch_parent", pid, PACKAGE = "quadrift")
native_parent_gone <- function() .Call("quadrift_parent_gone", PACKAGE = "quadrift")
