# The grid model: a partition of the rows and one of the columns (or one
# partition shared by both) into consecutive segments, the matrix constant
# on every block, fitted by exact alternating refinement of penalised block
# residual sums of squares. The native side (BlockCosts, GridPartition)
# holds the 2-D prefix sums and solves the 1-D dynamic programme of one
# axis; this file runs the alternation, the criterion and the variance, and
# segment_grid() at its end is what segmentation(model = "grid") calls.
#
# Objective. For row starts R and column starts C with |R| x |C| blocks,
#   value = RSS(R x C) / sigma2 + D log N,
# the Bayesian information criterion of the Gaussian block model with the
# noise variance fixed at sigma2 (up to terms that do not depend on the
# grid), N the number of valid cells and D the number of block levels. A
# symmetric matrix with a shared partition holds every off-diagonal value
# twice, so there the criterion counts each pair once: RSS / 2 over N / 2
# cells and D = k (k + 1) / 2 levels for k segments; otherwise D = |R| |C|.
#
# Exactness. With the other axis fixed, one step of the alternation finds,
# for every k up to kmax, the k-segment partition of least RSS (exact, by
# the dynamic programme), and keeps the k of least value: the step is the
# exact minimiser of the criterion given the other axis. Alternating rows
# and columns is coordinate descent: the value never increases, and it
# stops when a full round changes nothing, at a partition optimal for each
# axis given the other (a local optimum of the pair, not always the global
# one). With a shared partition P, one step minimises
#   sum over segments s of Q, t of P of RSS(s x t) + RSS(t x s)
# exactly over Q (the cost of Q as rows plus as columns against P), and Q
# replaces P only when the shared criterion of Q x Q is lower than that of
# P x P: the value never increases and the result is again a local optimum.

# Segments start only on valid bins: a run of masked bins belongs to the
# segment before it, and only the first segment starts on a masked bin, when
# bin 1 is one. Masked bins carry no data, so where a break falls inside a
# masked run changes no cost; this rule picks one place for it.
breakable_starts <- function(valid) {
  s <- which(valid)
  as.integer(s[s > 1])
}

# The segment starts (from 1) of a fixed number of equal segments, moved to
# valid bins.
uniform_starts <- function(n, segments, valid) {
  starts <- unique(as.integer(round(seq(1, n + 1, length.out = segments + 1))))
  starts <- starts[starts <= n]
  snap_starts(starts, valid)
}

# Moves every start > 1 to the first valid bin at or after it, dropping
# starts that fall past the last valid bin or coincide.
snap_starts <- function(starts, valid) {
  allowed <- breakable_starts(valid)
  if (length(allowed) == 0) return(1L)
  moved <- allowed[findInterval(starts[starts > 1] - 1, allowed) + 1]
  sort(unique(c(1L, stats::na.omit(moved))))
}

# The table of every block of a grid (row segments varying fastest) with its
# valid cells, mean and residual sum of squares.
grid_blocks <- function(costs, rows, cols, dims) {
  r1 <- rows
  r2 <- c(rows[-1] - 1L, dims[1])
  c1 <- cols
  c2 <- c(cols[-1] - 1L, dims[2])
  R <- length(rows)
  C <- length(cols)
  b <- data.frame(row_start = rep(r1, times = C), row_end = rep(r2, times = C),
                  col_start = rep(c1, each = R), col_end = rep(c2, each = R))
  s <- native_block_stats(costs, b$row_start, b$row_end, b$col_start, b$col_end)
  b$cells <- as.integer(s$count)
  b$mean <- s$mean
  attr(b, "rss") <- s$rss
  b
}

# The sum of the blocks' RSS, as sum() of grid_blocks()'s would give it.
grid_rss <- function(costs, rows, cols, dims) native_grid_rss(costs, rows, cols)

# The noise variance estimated within the blocks of a grid: half the mean
# squared difference of horizontally and vertically adjacent valid cells in
# the same block. Differences do not see the block levels, so a grid that
# misses some breaks still gives a fair estimate; one with too many only
# loses pairs. Without any such pair, the residual variance of the blocks.
within_block_variance <- function(Y, row_valid, col_valid, rows, cols, costs, dims) {
  d <- native_neighbour_differences(Y, row_valid, col_valid, rows, cols)
  total <- d$vertical + d$horizontal
  pairs <- d$vertical_pairs + d$horizontal_pairs
  if (pairs > 0) return(total / pairs / 2)
  cells <- native_valid_counts(costs)$cells
  blocks <- length(rows) * length(cols)
  if (cells > blocks) grid_rss(costs, rows, cols, dims) / (cells - blocks) else 0
}

# The criterion of a grid, from its RSS and its numbers of segments.
grid_value <- function(rss, R, C, crit) {
  rss <- max(rss, crit$rss_floor)
  penalty <- if (is.null(crit$penalty)) 1 else crit$penalty
  if (crit$symmetric) {
    rss / (2 * crit$sigma2) + penalty * R * (R + 1) / 2 * log(crit$cells / 2)
  } else {
    rss / crit$sigma2 + penalty * R * C * log(crit$cells)
  }
}

grid_threads <- function(state) if (is.null(state$threads)) 1L else state$threads

# One step of the alternation: the best partition of `axis` ("rows", "cols"
# or "shared") given the other partition, over k = 1..kmax segments (or k
# only), with the criterion of every candidate. kmax grows while the best k
# is the largest tried.
best_partition <- function(state, axis, other, k) {
  allowed <- if (axis == "cols") state$col_starts_ok else state$row_starts_ok
  m <- length(allowed) + 1
  if (!is.null(k) && k > m) return(NULL)
  kmax <- if (is.null(k)) min(m, max(20L, length(other) + 10L)) else k
  repeat {
    dp <- grid_partition(state, axis, other, allowed, kmax)
    sizes <- if (is.null(k)) seq_len(kmax) else k
    sizes <- sizes[is.finite(dp$cost[sizes])]
    cand <- lapply(sizes, function(j) dp$starts[[j]])
    # for one axis the programme's cost is the grid's RSS; a shared
    # candidate is scored on its own grid
    rss <- if (axis == "shared") {
      native_shared_grid_rss(state$costs, cand, grid_threads(state))
    } else {
      dp$cost[sizes]
    }
    value <- vapply(seq_along(sizes), function(i) {
      switch(axis,
        rows = grid_value(rss[i], sizes[i], length(other), state$crit),
        cols = grid_value(rss[i], length(other), sizes[i], state$crit),
        shared = grid_value(rss[i], sizes[i], sizes[i], state$crit))
    }, 0)
    best <- which.min(value)
    if (!is.null(k) || sizes[best] < kmax || kmax >= m) break
    kmax <- min(m, 2L * kmax)
  }
  list(starts = cand[[best]], value = value[best],
       curve = data.frame(axis = axis, size = sizes, rss = rss, value = value))
}

# The programme's partitions of `axis` for `other`, which depend on neither
# the variance nor the criterion: each round of fit_grid_model() begins
# with the step that ended the round before, so the last result for each
# axis is kept in state$partitions (an environment) and reused.
grid_partition <- function(state, axis, other, allowed, kmax) {
  memo <- state$partitions
  key <- paste(kmax, paste(other, collapse = " "))
  if (!is.null(memo) && identical(memo[[axis]]$key, key)) return(memo[[axis]]$dp)
  dp <- native_grid_partition(state$costs, axis, other, allowed, kmax, grid_threads(state))
  if (!is.null(memo)) memo[[axis]] <- list(key = key, dp = dp)
  dp
}

# The best grid one joint move away: a break added at the same bin of both
# axes (where neither has it) or removed from both. A diagonal block of a
# symmetric map lowers the criterion only once both its row and its column
# break are in place, so the alternation, which moves one axis at a time,
# can stop short of it. Only square maps have joint moves; NULL when there
# is none.
joint_move <- function(state, rows, cols, shared) {
  dims <- state$dims
  if (dims[1] != dims[2]) return(NULL)
  ok <- intersect(state$row_starts_ok, state$col_starts_ok)
  adds <- setdiff(ok, union(rows, cols))
  removes <- setdiff(intersect(rows, cols), 1L)
  moves <- c(adds, removes)
  if (length(moves) == 0) return(NULL)
  added <- seq_along(moves) <= length(adds)
  grid_of <- function(i) {
    b <- moves[i]
    if (added[i]) list(rows = sort(c(rows, b)), cols = sort(c(cols, b))) else
      list(rows = rows[rows != b], cols = cols[cols != b])
  }
  # Each grid's RSS is first read off the current one, the blocks a move
  # changes replaced; only the grids that may be the best by more than that
  # rounding get their full RSS, of which the first least value wins (adds
  # first, each kind in increasing order of the bin).
  rough <- native_joint_moves(state$costs, rows, cols, adds, removes, grid_threads(state))
  step <- ifelse(added, 1L, -1L)
  value <- vapply(seq_along(moves), function(i) {
    grid_value(rough$rss[i], length(rows) + step[i], length(cols) + step[i], state$crit)
  }, 0)
  slack <- 2 * rough$slack / (if (state$crit$symmetric) 2 else 1) / state$crit$sigma2 +
    1e-9 * abs(min(value))
  near <- which(value <= min(value) + slack)
  grids <- lapply(near, grid_of)
  exact <- vapply(grids, function(g) {
    grid_value(grid_rss(state$costs, g$rows, g$cols, dims), length(g$rows), length(g$cols),
               state$crit)
  }, 0)
  best <- which.min(exact)
  c(grids[[best]], value = exact[best])
}

# Alternating refinement from the start grid at a fixed variance. Returns
# the final starts, their value, the number of steps taken and the curve of
# the last step of each axis.
grid_refine <- function(state, rows, cols, shared, k, max_steps = 100L) {
  dims <- state$dims
  value_of <- function(r, c) {
    if (!is.null(k) && (length(r) != k || length(c) != k)) return(Inf)
    grid_value(grid_rss(state$costs, r, c, dims), length(r), length(c), state$crit)
  }
  current <- value_of(rows, cols)
  curves <- list()
  steps <- 0L
  # a change must gain more than rounding (the start may not be a candidate,
  # with k fixed, and then has an infinite value)
  improved <- function(v) v < current && (is.infinite(current) || current - v > gain_tolerance * abs(current))
  repeat {
    steps <- steps + 1L
    changed <- FALSE
    if (shared) {
      step <- best_partition(state, "shared", rows, k)
      curves$shared <- step$curve
      if (improved(step$value)) {
        rows <- cols <- step$starts
        current <- step$value
        changed <- TRUE
      }
    } else {
      # rows for the current columns, then columns for the new rows
      for (axis in c("rows", "cols")) {
        step <- best_partition(state, axis, if (axis == "rows") cols else rows, k)
        curves[[axis]] <- step$curve
        if (improved(step$value)) {
          if (axis == "rows") rows <- step$starts else cols <- step$starts
          current <- step$value
          changed <- TRUE
        }
      }
    }
    if (!changed && is.null(k)) {
      # the alternation has stopped: try one break more or less on both
      # axes at once, which neither axis' programme can see alone
      move <- joint_move(state, rows, cols, shared)
      if (!is.null(move) && improved(move$value)) {
        rows <- move$rows
        cols <- move$cols
        current <- move$value
        changed <- TRUE
      }
    }
    if (!changed || steps >= max_steps) break
  }
  list(rows = rows, cols = cols, value = current, steps = steps,
       curve = do.call(rbind, unname(curves)))
}

# The whole grid model on a matrix Y (NA cells and the cells of invalid rows
# and columns carry no data): refinement from the start grid, then the
# variance re-estimated within the new blocks and the refinement repeated
# until the partition repeats (a few rounds).
fit_grid_model <- function(Y, row_valid, col_valid, shared, k, start_rows, start_cols,
                           max_rounds = 5L, penalty = 1,
                           symmetric = shared && is_symmetric_data(Y), threads = 1L) {
  dims <- dim(Y)
  # Data far from unit magnitude are fitted as Y * 2^-e (exact), whose
  # squares neither overflow nor underflow; levels and sums of squares are
  # scaled back at the end.
  e <- data_exponent(Y)
  if (e != 0) Y <- times_pow2(Y, -e)
  # the block costs take 24 bytes a cell outside R's heap: the temporaries
  # of the input's checks, which R has not yet collected, would add theirs
  invisible(gc(verbose = FALSE))
  costs <- native_block_costs(Y, row_valid, col_valid, threads)
  counts <- native_valid_counts(costs)
  cells <- counts$cells
  total <- grid_rss(costs, 1L, 1L, dims)
  state <- list(costs = costs, dims = dims, threads = threads, partitions = new.env(),
                row_starts_ok = breakable_starts(row_valid & counts$rows > 0),
                col_starts_ok = breakable_starts(col_valid & counts$cols > 0))
  if (shared) state$col_starts_ok <- state$row_starts_ok <-
    breakable_starts(row_valid & col_valid & (counts$rows + counts$cols) > 0)
  rows <- start_rows
  cols <- start_cols
  sigma2 <- NA_real_
  for (round in seq_len(max_rounds)) {
    estimate <- within_block_variance(Y, row_valid, col_valid, rows, cols, costs, dims)
    # exact data has no noise to measure: a floor relative to the spread of
    # the data, with the same floor on RSS, makes exact fits tie
    sigma2 <- max(estimate, variance_floor * total / cells, .Machine$double.xmin)
    state$crit <- list(sigma2 = sigma2, cells = cells, symmetric = symmetric, penalty = penalty,
                       rss_floor = max(rss_floor * total, .Machine$double.xmin))
    fit <- grid_refine(state, rows, cols, shared, k)
    same <- identical(fit$rows, rows) && identical(fit$cols, cols)
    rows <- fit$rows
    cols <- fit$cols
    if (same) break
  }
  blocks <- grid_blocks(costs, rows, cols, dims)
  rss <- sum(attr(blocks, "rss"))
  attr(blocks, "rss") <- NULL
  curve <- fit$curve
  if (e != 0) {
    blocks$mean <- times_pow2(blocks$mean, e)
    rss <- times_pow2(rss, 2 * e)
    sigma2 <- times_pow2(sigma2, 2 * e)
    curve$rss <- times_pow2(curve$rss, 2 * e)
  }
  list(rows = rows, cols = cols, blocks = blocks, rss = rss, value = fit$value,
       curve = curve, sigma2 = sigma2, rounds = round, steps = fit$steps)
}

# The grid model fits the dense matrix, at about 40 bytes per cell (the
# data and its prefix sums): past the limit it would
# exhaust the memory of the session (or of a batch's worker, which takes the
# batch down when it is killed for it).
grid_max_bins <- function() getOption("quadrift.grid_max_bins", 8192)

# Refuses, before its dense matrix is made, a matrix or contact map for the
# grid model with more bins than the limit (a fit's matrix is already made).
check_grid_size <- function(x, limit = grid_max_bins()) {
  if (!(is.matrix(x) || inherits(x, "Matrix") || inherits(x, "quadrift_contacts"))) return(invisible(x))
  n <- dim(x)
  if (max(n) > limit) {
    stop_quadrift("grid_too_large", n[1], n[2], limit, limit, format(limit^2 * 40 / 2^30, digits = 2))
  }
  invisible(x)
}

# The grid model of segmentation(): checks its options, starts from the
# path's grid of a fit and from equal segments, and refines.
segment_grid <- function(input, shared, k, criterion, step, penalty = 1, threads = NULL) {
  criterion <- check_choice(criterion, "bic", "criterion")
  Y <- input$Y
  dims <- dim(Y)
  if (is.null(shared)) {
    shared <- symmetric <- is_symmetric_data(Y)
  } else {
    check_flag(shared, "shared")
    symmetric <- shared && is_symmetric_data(Y)
  }
  if (shared && dims[1] != dims[2]) stop_quadrift("shared_not_square", dims[1], dims[2])
  present <- native_present_counts(Y)
  row_valid <- present$rows > 0
  col_valid <- present$cols > 0
  if (shared) row_valid <- col_valid <- row_valid & col_valid
  if (!is.null(k)) {
    for (axis in if (shared) "row" else c("row", "column")) {
      ok <- if (axis == "row") row_valid else col_valid
      possible <- length(breakable_starts(ok)) + 1L
      if (k > possible) {
        stop_quadrift("k_too_large", k, possible, if (shared) "bins" else paste0(axis, "s"))
      }
    }
  }
  if (!is.null(input$fit)) {
    fit <- input$fit
    if (is.null(step)) step <- select_step(fit)$step else step <- check_step(step, fit)
    # step 0: the one-block start of a path without steps
    path_rows <- segment_starts(if (step > 0) fit$RowBreaks[[step]])
    path_cols <- segment_starts(if (step > 0) fit$ColBreaks[[step]])
    if (shared) path_rows <- path_cols <- sort(unique(c(path_rows, path_cols)))
  } else {
    if (!is.null(step)) stop_quadrift("path_option", "step")
    step <- NA_integer_
    path_rows <- path_cols <- 1L
  }
  rows <- snap_starts(c(path_rows, uniform_starts(dims[1], start_segments(dims[1]), row_valid)),
                      row_valid)
  cols <- if (shared) rows else
    snap_starts(c(path_cols, uniform_starts(dims[2], start_segments(dims[2]), col_valid)), col_valid)
  g <- fit_grid_model(Y, row_valid, col_valid, shared, k, rows, cols, penalty = penalty,
                      symmetric = symmetric, threads = fit_threads(threads))
  list(step = as.integer(step), rows = g$rows, cols = g$cols, blocks = g$blocks, rss = g$rss,
       curve = g$curve, criterion = if (is.null(k)) criterion else NA_character_,
       sigma2 = g$sigma2, shared = shared, rounds = g$rounds)
}

# Equal start segments of about 10 bins, at most 200.
start_segments <- function(n) as.integer(min(200, max(1, ceiling(n / 10))))
