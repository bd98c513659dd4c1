# The grid model's dynamic programme and refinement against brute force over
# every partition of small maps.

# Every partition of 1..n whose segments start at 1 and at bins of
# `allowed`, as vectors of starts.
all_partitions <- function(allowed) {
  subsets <- lapply(0:length(allowed), function(m) utils::combn(allowed, m, simplify = FALSE))
  lapply(unlist(subsets, recursive = FALSE), function(s) c(1L, as.integer(s)))
}

# The criterion of every grid of row and column partitions from `parts`, as
# a matrix.
all_grid_values <- function(m, parts, crit) {
  values <- matrix(0, length(parts), length(parts))
  for (a in seq_along(parts)) {
    for (b in seq_along(parts)) {
      rss <- block_grid_rss(m$Y, parts[[a]], parts[[b]], m$valid)
      values[a, b] <- quadrift:::grid_value(rss, length(parts[[a]]), length(parts[[b]]), crit)
    }
  }
  values
}

# A small noisy block map with masked rows and columns and, with na_cells,
# that many NA cells elsewhere (mirrored when symmetric): the programme then
# cannot take a block's count as the product of its rows and columns.
small_map <- function(nr, nc, seed, masked_rows = integer(), masked_cols = integer(),
                      symmetric = FALSE, na_cells = 0) {
  set.seed(seed)
  lev <- matrix(stats::rnorm(9, sd = 2), 3)
  rs <- findInterval(seq_len(nr), c(1, sort(sample(2:nr, 2))))
  cs <- findInterval(seq_len(nc), c(1, sort(sample(2:nc, 2))))
  Y <- lev[rs, cs] + matrix(stats::rnorm(nr * nc, sd = 0.5), nr)
  Y[sample(length(Y), na_cells)] <- NA
  if (symmetric) {
    Y[is.na(t(Y))] <- NA
    Y[lower.tri(Y)] <- t(Y)[lower.tri(Y)]
  }
  row_valid <- !seq_len(nr) %in% masked_rows
  col_valid <- !seq_len(nc) %in% masked_cols
  Y[!row_valid, ] <- NA
  Y[, !col_valid] <- NA
  list(Y = Y, row_valid = row_valid, col_valid = col_valid,
       valid = !is.na(Y) & outer(row_valid, col_valid))
}

grid_cases <- list(
  list(axis = "rows", nr = 8, nc = 6, mr = integer(), mc = integer(), other = c(1, 3, 5)),
  list(axis = "rows", nr = 7, nc = 7, mr = c(1, 4, 5), mc = 2, other = c(1, 4)),
  list(axis = "cols", nr = 5, nc = 8, mr = 3, mc = c(2, 6, 8), other = c(1, 2, 4)),
  list(axis = "shared", nr = 8, nc = 8, mr = c(3, 4), mc = c(3, 4), other = c(1, 5, 7)),
  list(axis = "shared", nr = 7, nc = 7, mr = integer(), mc = integer(), other = 1),
  # symmetric data: the shared cost is twice that of the rows
  list(axis = "shared", nr = 8, nc = 8, mr = c(2, 6), mc = c(2, 6), other = c(1, 3, 6),
       symmetric = TRUE),
  # NA cells: counts that are not products of rows and columns
  list(axis = "rows", nr = 8, nc = 7, mr = 3, mc = 5, other = c(1, 3, 6), na = 5),
  list(axis = "shared", nr = 8, nc = 8, mr = 4, mc = 4, other = c(1, 5), na = 3,
       symmetric = TRUE),
  list(axis = "shared", nr = 7, nc = 7, mr = integer(), mc = integer(), other = c(1, 4), na = 4)
)

test_that("the partition programme gives the least RSS for every k, as brute force does", {
  for (i in seq_along(grid_cases)) {
    cs <- grid_cases[[i]]
    m <- small_map(cs$nr, cs$nc, 40 + i, cs$mr, cs$mc, symmetric = isTRUE(cs$symmetric),
                   na_cells = if (is.null(cs$na)) 0 else cs$na)
    label <- sprintf("case %d (%s)", i, cs$axis)
    valid_axis <- if (cs$axis == "cols") m$col_valid else m$row_valid
    allowed <- quadrift:::breakable_starts(valid_axis)
    costs <- quadrift:::native_block_costs(m$Y, m$row_valid, m$col_valid)
    kmax <- length(allowed) + 2  # one more than can be placed
    dp <- quadrift:::native_grid_partition(costs, cs$axis, cs$other, allowed, kmax)
    cost_of <- function(q) switch(cs$axis,
      rows = block_grid_rss(m$Y, q, cs$other, m$valid),
      cols = block_grid_rss(m$Y, cs$other, q, m$valid),
      shared = block_grid_rss(m$Y, q, cs$other, m$valid) + block_grid_rss(m$Y, cs$other, q, m$valid))
    parts <- all_partitions(allowed)
    cost <- vapply(parts, cost_of, 0)
    size <- lengths(parts)
    for (k in seq_len(kmax - 1)) {
      best <- which(size == k)[which.min(cost[size == k])]
      expect_equal(dp$cost[k], cost[best], tolerance = 1e-12, label = paste(label, "k =", k))
      expect_identical(dp$starts[[k]], parts[[best]], label = paste(label, "k =", k))
    }
    expect_identical(dp$cost[kmax], Inf, label = label)
    # starting only on valid bins loses nothing once segments cost a penalty
    # (a break inside a masked run costs what one at its end does)
    every <- all_partitions(2:length(valid_axis))
    pen <- 0.5
    expect_equal(min(cost + pen * size), min(vapply(every, cost_of, 0) + pen * lengths(every)),
                 tolerance = 1e-12, label = label)
  }
})

# The grid model's state for a map, as fit_grid_model() builds it.
grid_state <- function(m, sigma2, symmetric) {
  costs <- quadrift:::native_block_costs(m$Y, m$row_valid, m$col_valid)
  list(costs = costs, dims = dim(m$Y),
       row_starts_ok = quadrift:::breakable_starts(m$row_valid),
       col_starts_ok = quadrift:::breakable_starts(m$col_valid),
       crit = list(sigma2 = sigma2, cells = sum(m$valid), symmetric = symmetric,
                   rss_floor = 1e-300))
}

test_that("the partition programme and the block costs give the same results on any number of threads", {
  # 300 bins: several bands of ends, layers enough to share, row blocks of
  # the prefix sums; with NA cells the counts do not factorise
  for (na in c(0, 400)) {
    m <- small_map(300, 300, 17, masked_rows = c(40, 41), masked_cols = c(40, 41),
                   symmetric = TRUE, na_cells = na)
    costs <- quadrift:::native_block_costs(m$Y, m$row_valid, m$col_valid)
    allowed <- quadrift:::breakable_starts(m$row_valid)
    other <- quadrift:::uniform_starts(300, 30, m$row_valid)
    rect <- data.frame(r1 = c(1, 7, 100, 257, 1), r2 = c(300, 290, 260, 300, 1),
                       c1 = c(1, 40, 3, 250, 300), c2 = c(300, 41, 299, 260, 300))
    stats <- function(costs) quadrift:::native_block_stats(costs, rect$r1, rect$r2, rect$c1, rect$c2)
    one <- quadrift:::native_grid_partition(costs, "shared", other, allowed, 40, 1L)
    for (threads in c(2L, 5L)) {
      label <- sprintf("%d NA cells, %d threads", na, threads)
      expect_identical(quadrift:::native_grid_partition(costs, "shared", other, allowed, 40, threads),
                       one, label = label)
      costs_t <- quadrift:::native_block_costs(m$Y, m$row_valid, m$col_valid, threads)
      expect_identical(stats(costs_t), stats(costs), label = label)
      expect_identical(quadrift:::native_grid_partition(costs_t, "rows", other, allowed, 40, 1L),
                       quadrift:::native_grid_partition(costs, "rows", other, allowed, 40, 1L),
                       label = label)
    }
  }
})

# RSS of the blocks of rows a..b against the column segments starting at
# `other` (or of columns a..b against the row segments, transposed).
band_rss <- function(m, a, b, other, transposed = FALSE) {
  if (transposed) {
    block_grid_rss(m$Y[, a:b, drop = FALSE], other, 1L, m$valid[, a:b, drop = FALSE])
  } else {
    block_grid_rss(m$Y[a:b, , drop = FALSE], 1L, other, m$valid[a:b, , drop = FALSE])
  }
}

test_that("on maps too large for brute force the programme is the layered one without pruning", {
  # The layered programme written out: every segment's cost summed directly
  # over its blocks, every start tried for every k, the first least wins.
  layered <- function(cost_of, positions, kmax) {
    m <- length(positions) - 1
    G <- matrix(Inf, m + 1, kmax)
    back <- matrix(NA_integer_, m + 1, kmax)
    for (b in 2:(m + 1)) {
      for (a in 1:(b - 1)) {
        c_ab <- cost_of(positions[a], positions[b] - 1)
        if (a == 1) {
          G[b, 1] <- c_ab
          back[b, 1] <- 1L
          next
        }
        for (k in seq_len(min(kmax, a))[-1]) {
          if (G[a, k - 1] + c_ab < G[b, k]) {
            G[b, k] <- G[a, k - 1] + c_ab
            back[b, k] <- a
          }
        }
      }
    }
    lapply(seq_len(kmax), function(k) {
      if (!is.finite(G[m + 1, k])) return(NULL)
      starts <- integer(k)
      b <- m + 1
      for (j in k:1) {
        b <- back[b, j]
        starts[j] <- positions[b]
      }
      starts
    })
  }
  cases <- list(list(axis = "rows", n = 36, masked = c(5, 17, 18), symmetric = FALSE, na = 0),
                list(axis = "shared", n = 36, masked = 30, symmetric = TRUE, na = 0),
                list(axis = "shared", n = 30, masked = integer(), symmetric = FALSE, na = 0),
                list(axis = "cols", n = 36, masked = 9, symmetric = FALSE, na = 20),
                list(axis = "shared", n = 36, masked = 12, symmetric = TRUE, na = 20))
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    m <- small_map(cs$n, cs$n, 120 + i, cs$masked, cs$masked, symmetric = cs$symmetric,
                   na_cells = cs$na)
    other <- c(1L, 9L, 20L, 27L)
    allowed <- quadrift:::breakable_starts(m$row_valid)
    costs <- quadrift:::native_block_costs(m$Y, m$row_valid, m$col_valid)
    cost_of <- function(a, b) {
      rows <- band_rss(m, a, b, other)
      cols <- band_rss(m, a, b, other, TRUE)
      switch(cs$axis, rows = rows, cols = cols, shared = rows + cols)
    }
    want <- layered(cost_of, as.integer(c(1, allowed, cs$n + 1)), 8)
    dp <- quadrift:::native_grid_partition(costs, cs$axis, other, allowed, 8)
    expect_identical(dp$starts, want, label = sprintf("case %d (%s)", i, cs$axis))
  }
})

test_that("a joint move's RSS, read off the current grid, is that of the moved grid", {
  m <- small_map(24, 24, 9, masked_rows = c(4, 13), masked_cols = c(4, 13), symmetric = TRUE)
  costs <- quadrift:::native_block_costs(m$Y, m$row_valid, m$col_valid)
  rows <- c(1L, 6L, 11L, 19L)
  cols <- c(1L, 6L, 15L, 19L)
  ok <- quadrift:::breakable_starts(m$row_valid)
  adds <- setdiff(ok, union(rows, cols))
  removes <- c(6L, 19L)
  got <- quadrift:::native_joint_moves(costs, rows, cols, adds, removes)
  want <- c(vapply(adds, function(b) block_grid_rss(m$Y, sort(c(rows, b)), sort(c(cols, b)), m$valid), 0),
            vapply(removes, function(b) block_grid_rss(m$Y, rows[rows != b], cols[cols != b], m$valid), 0))
  expect_equal(got$rss, want, tolerance = 1e-12)
  expect_lt(max(abs(got$rss - want)), got$slack)
  # the move joint_move() takes is the best of all, by the full RSS
  state <- grid_state(m, sigma2 = 0.25, symmetric = FALSE)
  move <- quadrift:::joint_move(state, rows, cols, FALSE)
  step <- rep(c(1, -1), c(length(adds), length(removes)))
  value <- mapply(function(rss, s) {
    quadrift:::grid_value(rss, length(rows) + s, length(cols) + s, state$crit)
  }, want, step)
  b <- c(adds, removes)[which.min(value)]
  expect_identical(move$rows, if (b %in% adds) sort(c(rows, b)) else rows[rows != b])
  expect_equal(move$value, min(value), tolerance = 1e-12)
  # on threads, every move the same; the shared step's candidate grids
  # scored together as one at a time
  expect_identical(quadrift:::native_joint_moves(costs, rows, cols, adds, removes, 3L), got)
  grids <- list(rows, cols, 1L, c(1L, 2L, 24L))
  expect_identical(quadrift:::native_shared_grid_rss(costs, grids, 3L),
                   vapply(grids, function(g) quadrift:::native_grid_rss(costs, g, g), 0))
  expect_error(quadrift:::native_joint_moves(costs, rows, cols, 6L, integer()), "already there")
  expect_error(quadrift:::native_joint_moves(costs, rows, cols, integer(), 11L), "not there")
})

test_that("one step of the alternation is the exact minimiser of the criterion given the other axis", {
  for (i in 1:3) {
    cs <- grid_cases[[i]]
    m <- small_map(cs$nr, cs$nc, 60 + i, cs$mr, cs$mc)
    state <- grid_state(m, sigma2 = 0.25, symmetric = FALSE)
    step <- quadrift:::best_partition(state, cs$axis, as.integer(cs$other), NULL)
    valid_axis <- if (cs$axis == "cols") m$col_valid else m$row_valid
    parts <- all_partitions(quadrift:::breakable_starts(valid_axis))
    value <- vapply(parts, function(q) {
      rss <- if (cs$axis == "rows") block_grid_rss(m$Y, q, cs$other, m$valid) else
        block_grid_rss(m$Y, cs$other, q, m$valid)
      rss / 0.25 + length(q) * length(cs$other) * log(sum(m$valid))
    }, 0)
    expect_identical(step$starts, parts[[which.min(value)]], label = sprintf("case %d", i))
    expect_equal(step$value, min(value), tolerance = 1e-12)
  }
})

test_that("refinement never increases the criterion and ends at a partition each step keeps", {
  set.seed(5)
  for (i in 1:12) {
    shared <- i %% 2 == 0
    n <- sample(6:10, 1)
    m <- small_map(n, n, 80 + i, masked_rows = if (i %% 3 == 0) c(2, 3) else integer(),
                   symmetric = shared)
    if (shared) m$col_valid <- m$row_valid
    m$Y[, !m$col_valid] <- NA
    m$valid <- !is.na(m$Y)
    state <- grid_state(m, sigma2 = stats::runif(1, 0.05, 1), symmetric = shared)
    rows <- sort(unique(c(1L, sample(state$row_starts_ok, 2))))
    cols <- if (shared) rows else sort(unique(c(1L, sample(state$col_starts_ok, 3))))
    value_of <- function(r, c) {
      quadrift:::grid_value(block_grid_rss(m$Y, r, c, m$valid), length(r), length(c), state$crit)
    }
    out <- quadrift:::grid_refine(state, rows, cols, shared, NULL)
    label <- sprintf("map %d, shared = %s", i, shared)
    expect_lte(out$value, value_of(rows, cols) + 1e-9, label = label)
    expect_equal(out$value, value_of(out$rows, out$cols), tolerance = 1e-10, label = label)
    if (shared) expect_identical(out$rows, out$cols, label = label)
    again <- quadrift:::grid_refine(state, out$rows, out$cols, shared, NULL)
    expect_identical(again[c("rows", "cols")], out[c("rows", "cols")], label = label)
    expect_identical(again$steps, 1L, label = label)
  }
})

test_that("on clear block maps the refinement reaches the best grid over all partitions", {
  for (shared in c(FALSE, TRUE)) {
    for (seed in 1:4) {
      m <- small_map(8, 8, 100 + seed, symmetric = shared)
      state <- grid_state(m, sigma2 = 0.25, symmetric = shared)
      parts <- all_partitions(2:8)
      value_of <- function(r, c) {
        quadrift:::grid_value(block_grid_rss(m$Y, r, c, m$valid), length(r), length(c), state$crit)
      }
      if (shared) {
        value <- vapply(parts, function(q) value_of(q, q), 0)
        best <- list(rows = parts[[which.min(value)]], cols = parts[[which.min(value)]])
      } else {
        value <- all_grid_values(m, parts, state$crit)
        at <- which(value == min(value), arr.ind = TRUE)[1, ]
        best <- list(rows = parts[[at[1]]], cols = parts[[at[2]]])
      }
      start <- quadrift:::uniform_starts(8, 4, rep(TRUE, 8))
      out <- quadrift:::grid_refine(state, start, start, shared, NULL)
      label <- sprintf("seed %d, shared = %s", seed, shared)
      expect_identical(out[c("rows", "cols")], best, label = label)
      expect_equal(out$value, min(value), tolerance = 1e-12, label = label)
    }
  }
})

# Diagonal blocks of a symmetric map at `starts`, levels 2, 4, 6, ... on the
# diagonal and 0 elsewhere, with symmetric noise.
diagonal_map <- function(n, starts, sd, seed) {
  set.seed(seed)
  seg <- findInterval(seq_len(n), starts)
  Y <- ifelse(outer(seg, seg, "=="), 2 * seg[row(diag(n))], 0)
  E <- matrix(stats::rnorm(n * n, sd = sd), n)
  E[lower.tri(E)] <- t(E)[lower.tri(E)]
  list(Y = Y + E, row_valid = rep(TRUE, n), col_valid = rep(TRUE, n),
       valid = matrix(TRUE, n, n))
}

test_that("a diagonal block that needs its row and column break at once is found", {
  # From one block, adding the row break of a small diagonal block alone
  # (or its column break alone) does not pay: the alternation used to stop
  # at 1 4 7 for the first layout, 1 5 7 for the second.
  cases <- list(list(starts = c(1, 3, 4, 7), seed = 2), list(starts = c(1, 4, 5, 7), seed = 5))
  parts <- all_partitions(2:8)
  for (cs in cases) for (shared in c(FALSE, TRUE)) {
    m <- diagonal_map(8, cs$starts, 0.4, cs$seed)
    state <- grid_state(m, sigma2 = 0.16, symmetric = shared)
    value_of <- function(r, c) {
      quadrift:::grid_value(block_grid_rss(m$Y, r, c, m$valid), length(r), length(c), state$crit)
    }
    value <- if (shared) vapply(parts, function(q) value_of(q, q), 0) else
      all_grid_values(m, parts, state$crit)
    at <- if (shared) rep(which.min(value), 2) else which(value == min(value), arr.ind = TRUE)[1, ]
    out <- quadrift:::grid_refine(state, 1L, 1L, shared, NULL)
    label <- sprintf("blocks at %s, shared = %s", paste(cs$starts, collapse = " "), shared)
    expect_identical(out[c("rows", "cols")], list(rows = parts[[at[1]]], cols = parts[[at[2]]]),
                     label = label)
    expect_identical(out$rows, as.integer(cs$starts), label = label)
  }
  # the 60-bin map of the same kind, through the public entry
  m <- diagonal_map(60, c(1, 8, 11, 46), 0.4, 6)
  s <- segmentation(m$Y, model = "grid")
  expect_identical(s$row_breaks, c(8L, 11L, 46L))
  expect_identical(s$col_breaks, c(8L, 11L, 46L))
})

test_that("the grid model's breaks do not depend on the unit of the data", {
  # the symmetry test once passed any matrix of tiny values, turning a
  # one-block map into a shared grid
  set.seed(1)
  Y <- matrix(stats::rnorm(900), 30)
  Y[1:15, 1:12] <- Y[1:15, 1:12] + 3
  ref <- segmentation(quadrift(Y))
  expect_identical(ref$row_breaks, 16L)
  for (k in c(-100, -60, -30, 30, 60)) {
    s <- segmentation(quadrift(Y * 2^k))
    expect_identical(s[c("row_breaks", "col_breaks")], ref[c("row_breaks", "col_breaks")],
                     label = paste("scale 2^", k))
    expect_identical(s$blocks$mean, ref$blocks$mean * 2^k, label = paste("scale 2^", k))
  }
})

test_that("the symmetry test is isSymmetric() of the data brought to unit scale", {
  set.seed(8)
  S <- crossprod(matrix(stats::rnorm(36), 6))
  B <- crossprod(matrix(stats::rnorm(150^2), 150))
  nudge <- function(M, i, j, by) {
    M[i, j] <- M[i, j] * (1 + by)
    M
  }
  cases <- list(
    exact = S, tiny = S * 1e-300, huge = S * 2^900, rounded = round(S),
    below_tolerance = nudge(S, 4, 3, 1e-15), above_tolerance = nudge(S, 4, 3, 1e-12),
    first_row = nudge(S, 1, 5, 1e-13), na_paired = replace(S, c(2, 7), NA),
    na_alone = replace(S, 2, NA), not_square = S[, -1], one = S[1, 1, drop = FALSE],
    two = S[1:2, 1:2], all_na = matrix(NA_real_, 3, 3),
    # past one tile of the first pass: a cell far from the diagonal
    big = B, big_na_alone = replace(B, cbind(150, 3), NA),
    big_na_paired = replace(B, rbind(c(150, 3), c(3, 150)), NA),
    big_above = nudge(B, 140, 70, 1e-12), big_below = nudge(B, 140, 70, 1e-15)
  )
  for (name in names(cases)) {
    Y <- cases[[name]]
    want <- nrow(Y) == ncol(Y) &&
      isSymmetric(quadrift:::times_pow2(Y, -quadrift:::unit_exponent(Y)))
    expect_identical(quadrift:::is_symmetric_data(Y), want, label = name)
  }
  expect_true(quadrift:::is_symmetric_data(cases$below_tolerance))
  expect_false(quadrift:::is_symmetric_data(cases$above_tolerance))
  expect_true(quadrift:::is_symmetric_data(cases$big))
  expect_false(quadrift:::is_symmetric_data(cases$big_na_alone))
  expect_false(quadrift:::is_symmetric_data(cases$big_above))
})

test_that("with k fixed every axis gets k segments, the least RSS the alternation reaches", {
  m <- small_map(8, 8, 7)
  state <- grid_state(m, sigma2 = 0.25, symmetric = FALSE)
  for (k in 1:4) {
    out <- quadrift:::grid_refine(state, 1L, 1L, FALSE, k)
    expect_identical(c(length(out$rows), length(out$cols)), c(k, k))
    # every row step is the best k-segment partition for the final columns
    parts <- all_partitions(2:8)
    parts <- parts[lengths(parts) == k]
    rss <- vapply(parts, function(q) block_grid_rss(m$Y, q, out$cols, m$valid), 0)
    expect_identical(out$rows, parts[[which.min(rss)]], label = paste("k =", k))
  }
})

test_that("the variance within blocks is half the mean squared difference of neighbours in a block", {
  m <- small_map(6, 7, 3, masked_rows = 2)
  rows <- c(1L, 4L)
  cols <- c(1L, 3L, 6L)
  costs <- quadrift:::native_block_costs(m$Y, m$row_valid, m$col_valid)
  got <- quadrift:::within_block_variance(m$Y, m$row_valid, m$col_valid, rows, cols, costs,
                                           dim(m$Y))
  rseg <- findInterval(1:6, rows)
  cseg <- findInterval(1:7, cols)
  d <- c()
  for (i in 1:6) for (j in 1:7) {
    if (i < 6 && m$valid[i, j] && m$valid[i + 1, j] && rseg[i] == rseg[i + 1]) d <- c(d, m$Y[i + 1, j] - m$Y[i, j])
    if (j < 7 && m$valid[i, j] && m$valid[i, j + 1] && cseg[j] == cseg[j + 1]) d <- c(d, m$Y[i, j + 1] - m$Y[i, j])
  }
  expect_equal(got, mean(d^2) / 2)
})

test_that("segmentation() refuses the grid model beyond its size limit, before the dense matrix is made", {
  # 50,000 bins: the dense matrix alone would need 18.6 GB
  n <- 50000L
  huge <- contact_map(Matrix::sparseMatrix(i = seq_len(n), j = seq_len(n), x = 1))
  expect_quadrift_error(segmentation(huge, model = "grid"), "grid_too_large", n, n, 8192, 8192,
                        format(8192^2 * 40 / 2^30, digits = 2))
  old <- options(quadrift.grid_max_bins = 12)
  on.exit(options(old))
  set.seed(2)
  Y <- matrix(stats::rnorm(13 * 13), 13)
  cases <- list(list(Y, 13L, 13L), list(Matrix::Matrix(Y), 13L, 13L), list(Y[1:12, ], 12L, 13L),
                list(contact_map(Y + t(Y)), 13L, 13L))
  for (case in cases) {
    expect_quadrift_error(segmentation(case[[1]], model = "grid"), "grid_too_large", case[[2]], case[[3]],
                          12, 12, format(12^2 * 40 / 2^30, digits = 2))
  }
  # at the limit it fits; the domain model reads only the band and has no such limit
  expect_s3_class(segmentation(Y[1:12, 1:12]), "quadrift_segmentation")
  expect_s3_class(segmentation(contact_map(abs(Y + t(Y))), model = "domains", band = 6), "quadrift_segmentation")
})
