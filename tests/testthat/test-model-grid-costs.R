# The prefix-sum block costs against sums taken directly over the cells.

direct_stats <- function(Y, valid, r1, r2, c1, c2) {
  if (r1 > r2 || c1 > c2) return(c(sum = 0, count = 0, rss = 0, mean = NaN))
  y <- Y[r1:r2, c1:c2][valid[r1:r2, c1:c2]]
  if (length(y) == 0) return(c(sum = 0, count = 0, rss = 0, mean = NaN))
  c(sum = sum(y), count = length(y), rss = sum((y - mean(y))^2), mean = mean(y))
}

test_that("sums, counts, RSS and means of rectangles equal direct sums, with masks and NA cells", {
  cases <- list(
    list(nr = 9, nc = 9, rows = integer(), cols = integer(), na = 0, offset = 0),
    list(nr = 7, nc = 11, rows = c(1, 4), cols = c(2, 3, 11), na = 0, offset = 0),
    list(nr = 10, nc = 6, rows = 10, cols = integer(), na = 8, offset = 0),
    # a large common level: the centring and long double keep the RSS exact
    list(nr = 8, nc = 8, rows = 5, cols = 5, na = 3, offset = 1e9)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    set.seed(20 + i)
    Y <- matrix(stats::rnorm(cs$nr * cs$nc), cs$nr) + cs$offset
    Y[sample(length(Y), cs$na)] <- NA
    row_valid <- !seq_len(cs$nr) %in% cs$rows
    col_valid <- !seq_len(cs$nc) %in% cs$cols
    valid <- !is.na(Y) & outer(row_valid, col_valid)
    costs <- quadrift:::native_block_costs(Y, row_valid, col_valid)
    # every rectangle, and a few empty ones (start after end)
    rect <- expand.grid(r1 = seq_len(cs$nr), r2 = seq_len(cs$nr), c1 = seq_len(cs$nc),
                        c2 = seq_len(cs$nc))
    rect <- rect[(rect$r1 <= rect$r2 & rect$c1 <= rect$c2) | (rect$r1 == rect$r2 + 1), ]
    got <- quadrift:::native_block_stats(costs, rect$r1, rect$r2, rect$c1, rect$c2)
    want <- t(mapply(direct_stats, rect$r1, rect$r2, rect$c1, rect$c2,
                     MoreArgs = list(Y = Y, valid = valid)))
    label <- sprintf("case %d", i)
    expect_identical(got$count, want[, "count"], label = label)
    expect_equal(got$sum, want[, "sum"], tolerance = 1e-14, label = label)
    expect_equal(got$mean, want[, "mean"], tolerance = 1e-14, label = label)
    # RSS to the precision of the centred values, not of the raw sums
    expect_lt(max(abs(got$rss - want[, "rss"])), 1e-10 * max(1, want[, "rss"]), label = label)
    expect_true(all(got$rss >= 0), label = label)
  }
})

test_that("the native block costs refuse inconsistent input", {
  costs <- quadrift:::native_block_costs(matrix(1, 3, 4), rep(TRUE, 3), rep(TRUE, 4))
  expect_error(quadrift:::native_block_stats(costs, 1, 4, 1, 1), "outside the matrix")
  expect_error(quadrift:::native_block_stats(costs, 1:2, 1, 1, 1), "one length")
  expect_error(quadrift:::native_block_costs(matrix(1, 3, 4), rep(TRUE, 2), rep(TRUE, 4)),
               "one validity flag")
  expect_error(quadrift:::native_grid_partition(costs, "shared", 1, integer(), 2), "square")
  expect_error(quadrift:::native_grid_partition(costs, "rows", 2, integer(), 2), "start at 0")
  expect_error(quadrift:::native_grid_partition(costs, "rows", 1, c(3, 2), 2), "increase")
})
