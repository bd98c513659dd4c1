# The entry point: what each input and method dispatches to, the fields of
# the result, its methods, and the errors.

sim_map <- function(n = 40, breaks = c(11, 25), sd = 0.2, seed = 1) {
  set.seed(seed)
  simulate_blocks(n, breaks, sd = sd)
}

test_that("each input and method dispatches to the model, method and start it documents", {
  sim <- sim_map()
  fit <- quadrift(sim$Y)
  sel <- select_step(fit)$step
  map <- contact_map(sim$Y)
  map_fit <- quadrift(map)
  cases <- list(
    list(call = quote(segmentation(sim$Y)), model = "grid", method = "refine", step = NA),
    list(call = quote(segmentation(Matrix::Matrix(sim$Y))), model = "grid", method = "refine", step = NA),
    list(call = quote(segmentation(fit)), model = "grid", method = "refine", step = sel),
    list(call = quote(segmentation(fit, step = 3)), model = "grid", method = "refine", step = 3),
    list(call = quote(segmentation(fit, method = "path")), model = "grid", method = "path", step = sel),
    list(call = quote(segmentation(fit, method = "path", step = 2)), model = "grid", method = "path", step = 2,
         breaks = setdiff(sort(unique(as.integer(fit$RowBreaks[[2]]))), 1L)),
    list(call = quote(segmentation(sim$Y, method = "path")), model = "grid", method = "path", step = sel),
    list(call = quote(segmentation(map, model = "grid")), model = "grid", method = "refine", step = NA),
    list(call = quote(segmentation(map_fit, model = "grid")), model = "grid", method = "refine", step = sel),
    list(call = quote(segmentation(map_fit, model = "grid", method = "path")), model = "grid",
         method = "path", step = sel)
  )
  for (cs in cases) {
    label <- deparse(cs$call)
    seg <- eval(cs$call)
    expect_s3_class(seg, "quadrift_segmentation")
    expect_identical(seg[c("model", "method", "step")],
                     list(model = cs$model, method = cs$method, step = as.integer(cs$step)),
                     label = label)
    expect_identical(seg$dim, c(40L, 40L), label = label)
    expect_identical(seg$n, 40L, label = label)
    breaks <- if (is.null(cs$breaks)) c(11L, 25L) else cs$breaks
    expect_identical(seg$row_breaks, breaks, label = label)
    expect_identical(seg$col_breaks, breaks, label = label)
    expect_true(all(c("size", "rss", "value") %in% names(seg$curve)), label = label)
  }
  # the path method is the path's own grid
  path <- segmentation(fit, method = "path", step = 4)
  expect_identical(path$row_breaks, setdiff(sort(unique(as.integer(fit$RowBreaks[[4]]))), 1L))
})

test_that("contact maps and their fits default to the domain model; each model takes its options", {
  truth <- example_map$domains$start[-1]
  map <- contact_map(example_map$counts)
  map_fit <- quadrift(map)
  cases <- list(
    list(call = quote(segmentation(map)), model = "domains", transform = "auto"),
    list(call = quote(segmentation(map_fit)), model = "domains", transform = "auto"),
    list(call = quote(segmentation(map, band = 30, max_size = 20)), model = "domains",
         transform = "auto"),
    list(call = quote(segmentation(map, model = "grid", transform = "log1p")), model = "grid",
         transform = "log1p"),
    list(call = quote(segmentation(map_fit, model = "grid", method = "path")), model = "grid",
         transform = "none"),
    list(call = quote(segmentation(log1p(example_map$counts))), model = "grid", transform = "none")
  )
  for (cs in cases) {
    label <- deparse(cs$call)
    seg <- eval(cs$call)
    expect_identical(seg[c("model", "transform")], cs[c("model", "transform")], label = label)
    expect_identical(seg$row_breaks, truth, label = label)
    expect_identical(seg$col_breaks, truth, label = label)
    if (seg$model == "domains") {
      expect_identical(seg$domains_table$start, c(1L, truth), label = label)
      expect_true(all(c("size", "rss", "value") %in% names(seg$curve)), label = label)
    }
  }
  expect_identical(segmentation(map, band = 30, max_size = 20)[c("band", "max_size")],
                   list(band = 30L, max_size = 20L))
})

test_that("the grid model finds the blocks of rectangular and non-symmetric maps on each axis", {
  set.seed(2)
  lev <- matrix(stats::rnorm(12, sd = 2), 3, 4)
  rs <- findInterval(1:30, c(1, 9, 20))
  cs <- findInterval(1:45, c(1, 7, 22, 35))
  Y <- lev[rs, cs] + matrix(stats::rnorm(30 * 45, sd = 0.3), 30)
  seg <- segmentation(Y)
  expect_false(seg$shared)
  expect_identical(seg$row_breaks, c(9L, 20L))
  expect_identical(seg$col_breaks, c(7L, 22L, 35L))
  expect_setequal(unique(seg$curve$axis), c("rows", "cols"))
  expect_identical(segmentation(Y, k = 2)$row_breaks, 20L)
  k3 <- segmentation(Y, k = 3)
  expect_identical(c(length(k3$row_breaks), length(k3$col_breaks)), c(2L, 2L))
  expect_true(is.na(k3$criterion))
})

test_that("fitted and as.matrix give the block means, NA on masked bins; the block table adds up", {
  sim <- sim_map(30, c(9, 21), sd = 0.3, seed = 4)
  masked <- seq_len(30) %in% c(1, 2, 15, 16, 17, 30)
  map <- contact_map(sim$Y, masked = masked)
  seg <- segmentation(map, model = "grid")
  expect_identical(seg$masked, masked)
  # no segment starts on a masked bin
  expect_false(any(masked[seg$row_breaks]))
  M <- fitted(seg)
  expect_identical(as.matrix(seg), M)
  expect_true(all(is.na(M[masked, ])) && all(is.na(M[, masked])))
  b <- seg$blocks
  Y <- as.matrix(map)
  for (i in seq_len(nrow(b))) {
    block <- Y[b$row_start[i]:b$row_end[i], b$col_start[i]:b$col_end[i]]
    expect_identical(b$cells[i], sum(!is.na(block)))
    if (b$cells[i] > 0) expect_equal(b$mean[i], mean(block, na.rm = TRUE))
    keep <- !is.na(block)
    expect_equal(M[b$row_start[i]:b$row_end[i], b$col_start[i]:b$col_end[i]][keep],
                 rep(b$mean[i], sum(keep)))
  }
  expect_equal(seg$rss, block_grid_rss(Y, c(1, seg$row_breaks), c(1, seg$col_breaks)))
  # the breaks are the true ones, moved off the masked run where needed
  expect_identical(seg$row_breaks, c(9L, 21L))
})

test_that("degenerate maps give one block or the finest grid, without error", {
  cases <- list(
    list(Y = matrix(3, 10, 10), rows = integer()),
    list(Y = matrix(0, 12, 7), rows = integer()),
    list(Y = matrix(5, 1, 1), rows = integer()),
    # exact blocks: found exactly, with no spurious break
    list(Y = simulate_blocks(16, c(5, 12), sd = 0)$mean, rows = c(5L, 12L))
  )
  for (i in seq_along(cases)) {
    seg <- segmentation(cases[[i]]$Y)
    expect_identical(seg$row_breaks, cases[[i]]$rows, label = sprintf("case %d", i))
    expect_identical(seg$col_breaks, cases[[i]]$rows, label = sprintf("case %d", i))
  }
  # NA cells are missing values, not errors
  Y <- sim_map(20, 8, seed = 5)$Y
  Y[3, 4] <- NA
  seg <- segmentation(Y, shared = TRUE)
  expect_identical(seg$row_breaks, 8L)
  expect_identical(sum(seg$blocks$cells), 399L)
})

test_that("segmentation refuses bad arguments with messages that name them", {
  sim <- sim_map(12, 6)
  fit <- quadrift(sim$Y, max_breaks = 3)
  K <- length(fit$Lambda)
  masked_map <- contact_map(diag(3), masked = rep(TRUE, 3))
  seg <- segmentation(sim$Y)
  cases <- list(
    list(quote(segmentation(list())), "not_segmentation_input", "an object of class list"),
    list(quote(segmentation("a")), "not_segmentation_input", "\"a\""),
    list(quote(segmentation(matrix("a", 2, 2))), "bad_input", "x"),
    list(quote(segmentation(matrix(0, 0, 3))), "empty", "x"),
    list(quote(segmentation(matrix(c(1, Inf, 2, 3), 2))), "infinite_cells", "x", 1L, 2L, 1L),
    list(quote(segmentation(matrix(c(1, NA, 2, -Inf, 3, Inf), 2))), "infinite_cells", "x", 2L, 2L, 2L),
    list(quote(segmentation(matrix(NA_integer_, 2, 2))), "no_data", "x"),
    list(quote(segmentation(matrix(NA_real_, 3, 3))), "no_data", "x"),
    list(quote(segmentation(masked_map, model = "grid")), "no_data", "x"),
    list(quote(segmentation(sim$Y, model = "tads")), "not_choice", "model", "\"grid\", \"domains\""),
    list(quote(segmentation(sim$Y, method = "lars")), "not_choice", "method", "\"refine\", \"path\""),
    list(quote(segmentation(sim$Y, criterion = "slope")), "not_choice", "criterion", "\"bic\""),
    list(quote(segmentation(fit, method = "path", criterion = "aic")), "not_choice", "criterion",
         "\"bic\", \"ebic\", \"slope\""),
    list(quote(segmentation(matrix(1:6, 2), shared = TRUE)), "shared_not_square", 2L, 3L),
    list(quote(segmentation(sim$Y, shared = NA)), "not_flag", "shared"),
    list(quote(segmentation(sim$Y, k = 13)), "k_too_large", 13L, 12L, "bins"),
    list(quote(segmentation(matrix(stats::rnorm(12), 3), k = 4)), "k_too_large", 4L, 3L, "rows"),
    list(quote(segmentation(contact_map(sim$Y, masked = seq_len(12) > 4), model = "grid", k = 5)),
         "k_too_large", 5L, 4L, "bins"),
    list(quote(segmentation(sim$Y, k = 0)), "not_size", "k", "0"),
    list(quote(segmentation(sim$Y, k = 2.5)), "not_size", "k", "2.5"),
    list(quote(segmentation(fit, method = "path", k = 2)), "refine_option", "k"),
    list(quote(segmentation(sim$Y, step = 2)), "path_option", "step"),
    list(quote(segmentation(fit, step = K + 1)), "step_range", K),
    list(quote(segmentation(fit, method = "path", step = 0)), "step_range", K),
    list(quote(segmentation(sim$Y, band = 5)), "domain_option", "band"),
    list(quote(segmentation(sim$Y, max_size = 5)), "domain_option", "max_size"),
    list(quote(segmentation(sim$Y, normalize = "distance")), "domain_option", "normalize"),
    list(quote(segmentation(sim$Y, transform = "log1p")), "grid_transform"),
    list(quote(segmentation(fit, model = "grid", transform = "log1p")), "grid_transform"),
    list(quote(segmentation(sim$Y, threads = 0)), "not_size", "threads", "0"),
    list(quote(segmentation(sim$Y, kk = 2)), "unknown_arguments", "", "segmentation", "'kk'"),
    # an old positional step lands on 'model'
    list(quote(segmentation(fit, 3)), "not_choice", "model", "\"grid\", \"domains\""),
    list(quote(segmentation(fit, "grid", "path", NULL, NULL, "bic", NULL, NULL, NULL, NULL, NULL,
                            NULL, 3)), "unknown_arguments", "", "segmentation", "an unnamed argument (3)"),
    list(quote(summary(seg, digits = 2)), "unknown_arguments", "", "summary", "'digits'"),
    list(quote(fitted(seg, 1, type = "x")), "unknown_arguments", "s", "fitted",
         "an unnamed argument (1), 'type'"),
    list(quote(as.matrix(seg, rownames.force = TRUE)), "unknown_arguments", "", "as.matrix",
         "'rownames.force'")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), do.call(quadrift:::error_text, cs[-1]), fixed = TRUE,
                 class = paste0("quadrift_", cs[[2]]), label = deparse(cs[[1]]))
  }
})

test_that("print, summary and plot describe the segmentation", {
  sim <- sim_map()
  seg <- segmentation(sim$Y)
  out <- capture.output(print(seg, max_rows = 2))
  expect_match(out[1], "40 x 40 matrix by the grid model: 3 x 3 blocks, shared breaks", fixed = TRUE)
  expect_true(any(grepl("row breaks:    11 25", out, fixed = TRUE)))
  expect_match(out[length(out)], "7 more blocks", fixed = TRUE)
  s <- summary(seg)
  expect_identical(c(s$row_segments, s$col_segments), c(3L, 3L))
  expect_equal(unname(s$lengths[c(1, 5)]), c(10, 16))
  expect_true(any(grepl("segments: 3 rows x 3 columns (9 blocks)", capture.output(print(s)),
                        fixed = TRUE)))
  path <- capture.output(print(segmentation(quadrift(sim$Y), method = "path", step = 4)))
  expect_match(path[1], "at step 4", fixed = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(seg), seg)
  expect_identical(plot(seg, data = sim$Y), seg)
  expect_quadrift_error(plot(seg, data = diag(3)), "not_square", "data", 3L, 3L)
})

test_that("a fit of a contact map keeps the map's coordinates for the segmentation", {
  sim <- sim_map(30, c(9, 21), seed = 6)
  bins <- data.frame(chrom = "chr2", start = (0:29) * 5000, end = (1:30) * 5000)
  map <- contact_map(sim$Y, bins = bins, masked = seq_len(30) == 4, normalization = "balanced")
  fit <- quadrift(map)
  expect_null(fit$contacts$matrix)
  expect_identical(fit$contacts$bins, map$bins)
  expect_identical(fit$Y[4, ], rep(0, 30))
  seg <- segmentation(fit, model = "grid")
  expect_identical(seg[c("bins", "resolution", "chrom", "normalization")],
                   list(bins = map$bins, resolution = 5000, chrom = "chr2", normalization = "balanced"))
  expect_identical(seg$masked, map$masked)
  expect_identical(seg$row_breaks, c(9L, 21L))
  plain <- segmentation(sim$Y)
  expect_null(plain$bins)
  expect_identical(plain[c("resolution", "chrom", "file")],
                   list(resolution = NA_real_, chrom = NA_character_, file = NA_character_))
})
