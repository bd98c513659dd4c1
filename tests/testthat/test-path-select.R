test_that("selection recovers the domains of simulated block matrices at moderate noise", {
  # four domains of level 1 on a background of 0, evenly spaced, Gaussian
  # noise of sd 0.2 and 0.3 (the jumps are 1); one fixed seed per row
  cases <- expand.grid(n = c(20, 40, 60, 100), sd = c(0.2, 0.3))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    set.seed(100 + i)
    truth <- as.integer(round(seq(1, n + 1, length.out = 5))[2:4])
    sim <- simulate_blocks(n, truth, sd = cases$sd[i])
    fit <- quadrift(sim$Y)
    label <- sprintf("n = %d, sd = %.1f", n, cases$sd[i])
    for (criterion in c("bic", "ebic")) {
      seg <- segmentation(fit, method = "path", step = select_step(fit, criterion)$step)
      expect_identical(seg$row_breaks, truth, label = paste(label, criterion, "rows"))
      expect_identical(seg$col_breaks, truth, label = paste(label, criterion, "cols"))
    }
    # the slope heuristic finds every domain, and may cut one more time
    seg <- segmentation(fit, method = "path", step = select_step(fit, "slope")$step)
    expect_true(all(truth %in% seg$row_breaks) && all(truth %in% seg$col_breaks),
                label = paste(label, "slope"))
  }
})

test_that("the bundled contact map is segmented at its domain boundaries", {
  fit <- quadrift(log1p(example_map$counts))
  seg <- segmentation(fit, method = "path")
  expect_identical(seg$row_breaks, example_map$domains$start[-1])
  expect_identical(seg$col_breaks, example_map$domains$start[-1])
})

test_that("the criterion curve is the documented formula on least-squares block fits", {
  set.seed(7)
  sim <- simulate_blocks(16, c(6, 11), sd = 0.3)
  fit <- quadrift(sim$Y, max_breaks = 8)
  N <- 16^2
  bic <- select_step(fit, "bic")
  curve <- bic$curve
  for (k in c(1, 3, nrow(curve))) {
    row_starts <- sort(unique(c(1, fit$RowBreaks[[k]])))
    col_starts <- sort(unique(c(1, fit$ColBreaks[[k]])))
    expect_equal(curve$rss[k], block_grid_rss(sim$Y, row_starts, col_starts))
    expect_identical(curve$blocks[k], length(row_starts) * length(col_starts))
    expect_identical(curve$row_breaks[k], length(row_starts) - 1L)
    expect_identical(curve$active[k], length(fit$RowBreaks[[k]]))
  }
  expect_equal(curve$value, N * log(curve$rss / N) + curve$blocks * log(N))
  expect_identical(bic$step, which.min(curve$value))
  expect_identical(curve$lambda, c(fit$Lambda[-1], fit$lambda_end))

  ebic <- select_step(fit, "ebic", gamma = 0.5)
  expect_equal(ebic$curve$value, curve$value +
    lchoose(15, curve$row_breaks) + lchoose(15, curve$col_breaks))
  expect_equal(select_step(fit, "ebic", gamma = 0)$curve$value, curve$value)

  slope <- select_step(fit, "slope")
  expect_identical(slope$step, which.min(slope$curve$value))
})

test_that("the slope constant is the slope at the largest dimension jump", {
  jump <- quadrift:::jump_constant
  # a convex curve: the models change at kappa = 50/3, 8, 1/7, 1/18; the
  # last change is the widest (25 -> 16)
  expect_equal(jump(c(1, 4, 9, 16, 25), c(100, 50, 10, 9, 8.5)), 0.5 / 9)
  # a point above the hull is never selected and changes nothing; repeated
  # dimensions count by their best fit; models past the lowest RSS are ignored
  expect_equal(jump(c(1, 4, 9, 9, 12, 16, 25, 30), c(100, 50, 10, 30, 9.9, 9, 8.5, 8.5)),
               jump(c(1, 4, 9, 12, 16, 25), c(100, 50, 10, 9.9, 9, 8.5)))
  # equally wide jumps: the steeper one
  expect_equal(jump(c(1, 3, 5), c(10, 4, 3)), 3)
  expect_identical(jump(c(4, 4), c(2, 1)), 0)
})

test_that("on exact data BIC and EBIC take the earliest exact fit", {
  # (the slope heuristic calibrates on over-fitting noise and has none here)
  exact <- simulate_blocks(12, c(5, 9), sd = 0)$mean
  fit <- quadrift(exact, max_breaks = 6)
  for (criterion in c("bic", "ebic")) {
    sel <- select_step(fit, criterion)
    seg <- segmentation(fit, method = "path", step = sel$step)
    expect_identical(seg$row_breaks, c(5L, 9L), label = criterion)
    exact_steps <- sel$curve$step[sel$curve$rss <= 1e-12 * sum((exact - mean(exact))^2)]
    expect_identical(sel$step, min(exact_steps), label = criterion)
  }
})

test_that("segmentation gives the grid of a step and the block means of Y", {
  set.seed(9)
  sim <- simulate_blocks(15, c(4, 10), sd = 0.5)
  fit <- quadrift(sim$Y, max_breaks = 6)
  for (k in c(1, 4, length(fit$Lambda))) {
    seg <- segmentation(fit, method = "path", step = k)
    expect_s3_class(seg, "quadrift_segmentation")
    expect_identical(seg$row_breaks, setdiff(sort(unique(as.integer(fit$RowBreaks[[k]]))), 1L))
    expect_identical(seg$col_breaks, setdiff(sort(unique(as.integer(fit$ColBreaks[[k]]))), 1L))
    b <- seg$blocks
    expect_identical(nrow(b), (length(seg$row_breaks) + 1L) * (length(seg$col_breaks) + 1L))
    expect_identical(sum(b$cells), 225L)
    means <- mapply(function(r1, r2, c1, c2) mean(sim$Y[r1:r2, c1:c2]),
                    b$row_start, b$row_end, b$col_start, b$col_end)
    expect_equal(b$mean, means)
    expect_equal(seg$rss, block_grid_rss(sim$Y, c(1, seg$row_breaks), c(1, seg$col_breaks)))
  }
  expect_identical(segmentation(fit, method = "path")$step, select_step(fit)$step)
  out <- capture.output(print(segmentation(fit, method = "path", step = 4), max_rows = 3))
  expect_match(out[1], "at step 4", fixed = TRUE)
  expect_match(out[length(out)], "more blocks", fixed = TRUE)
})

test_that("selection and segmentation check their arguments", {
  set.seed(1)
  fit <- quadrift(simulate_blocks(10, 5, sd = 0.2)$Y, max_breaks = 3)
  K <- length(fit$Lambda)
  for (bad in list(0, K + 1, 1.5, NA, "1")) {
    expect_quadrift_error(segmentation(fit, method = "path", step = bad), "step_range", K)
  }
  expect_quadrift_error(select_step(fit, "aic"), "not_choice", "criterion",
                        "\"bic\", \"ebic\", \"slope\"")
  expect_quadrift_error(select_step(fit, "ebic", gamma = 2), "gamma_range", "2")
  expect_quadrift_error(select_step(fit, "ebic", gamma = NA), "not_number", "gamma", "NA")
})
