# The domain model: its dynamic programme against brute force over every
# layout, the fitted object, domains() and boundaries(), and the errors.

# max_run: the longest run of masked bins a domain may span (Inf: any, 0:
# none); min_size: the shortest domain.
dp_cases <- data.frame(
  n = c(8, 9, 10, 9, 10, 10, 10, 11),
  band = c(3, 9, 4, 10, 6, 10, 8, 11),
  max_size = c(4, 9, 5, 3, 10, 10, 8, 11),
  masked = c("", "", "3", "1 6", "2 5 9", "4 5 6", "3 4 8", "5 6"),
  penalty = c(0.5, 0.1, 1, 0.3, 0.05, 0.05, 0.1, 0.05),
  background = c(0.2, -0.1, 0, 0.4, 0.1, 0, 0.1, -0.2),
  max_run = c(Inf, Inf, 0, Inf, 0, 2, 1, Inf),
  min_size = c(2, 3, 2, 2, 2, 2, 3, 4),
  stringsAsFactors = FALSE)

test_that("the partition is the best of all layouts, for a penalty and for every domain count", {
  for (r in seq_len(nrow(dp_cases))) {
    cs <- dp_cases[r, ]
    info <- paste(cs, collapse = " ")
    masked <- seq_len(cs$n) %in% as.integer(strsplit(cs$masked, " ")[[1]])
    Y <- sparse_symmetric_map(cs$n, seed = r, zeros = 0.3)
    # Lift two blocks so that some layouts win by a margin.
    Y[2:4, 2:4] <- Y[2:4, 2:4] + 1.5
    Y[6:8, 6:8] <- Y[6:8, 6:8] + 1
    costs <- quadrift:::domain_costs(contact_map(Y, masked = masked)$matrix, masked, cs$band,
                                     cs$max_size, "distance", cs$max_run, min_size = cs$min_size)
    px <- band_pixels(Y, cs$band, masked, TRUE)
    layouts <- all_layouts(cs$n, cs$max_size, masked, cs$max_run, cs$min_size)
    rss <- vapply(layouts, layout_rss, 1, px = px, background = cs$background + costs$offset)
    size <- vapply(layouts, nrow, 1)
    # No layout has a domain starting or ending on a masked bin.
    expect_false(any(vapply(layouts, function(l) any(masked[l]), NA)))

    got <- quadrift:::native_domain_partition(costs$handle, cs$penalty, cs$background, 0L)
    objective <- rss + cs$penalty * size
    best <- which.min(objective)
    expect_identical(paste(got$start, got$end, collapse = " "), layout_key(layouts[[best]]), info = info)
    expect_equal(got$objective, min(objective), tolerance = 1e-10, info = info)

    most <- max(size)
    expect_identical(quadrift:::max_domain_count(masked, cs$max_size, cs$max_run, cs$min_size), as.integer(most),
                     info = info)
    # Every count up to the most that fit; counts whose domains cannot all
    # be enriched over the background have no layout (Inf).
    fixed <- quadrift:::native_domain_partition(costs$handle, 0, cs$background, most)
    best_rss <- vapply(0:most, function(m) min(rss[size == m]), 1)
    expect_equal(fixed$curve, best_rss, tolerance = 1e-10, info = info)
    expect_length(fixed$start, if (is.finite(best_rss[most + 1])) most else 0)
    feasible <- max(size[is.finite(rss)])
    at_feasible <- quadrift:::native_domain_partition(costs$handle, 0, cs$background, feasible)
    expect_equal(at_feasible$objective, best_rss[feasible + 1], tolerance = 1e-10, info = info)
  }
})

test_that("the fitted background is the mean of the pixels outside domains, and a fixed point", {
  set.seed(11)
  Y <- sparse_symmetric_map(40, seed = 3, zeros = 0.2)
  for (b in list(1:12, 13:25, 30:38)) Y[b, b] <- Y[b, b] + 2
  masked <- seq_len(40) %in% c(5, 20, 21)
  fit <- quadrift:::fit_domain_model(contact_map(Y, masked = masked)$matrix, masked, band = 15,
                                     max_size = 15, normalize = "distance")
  px <- band_pixels(Y, 15, masked, TRUE)
  d <- fit$domains_table[fit$domains_table$kind == "domain", ]
  inside <- Reduce(`|`, Map(function(a, b) px$i >= a & px$j <= b, d$start, d$end), rep(FALSE, nrow(px)))
  expect_equal(fit$background, mean(px$y[!inside]), tolerance = 1e-12)
  expect_equal(d$level, mapply(function(a, b) mean(px$y[px$i >= a & px$j <= b]), d$start, d$end),
               tolerance = 1e-12)
  expect_equal(fit$rss, layout_rss(px, cbind(d$start, d$end), fit$background), tolerance = 1e-10)
  # No domain starts or ends on a masked bin; the segments tile the map.
  expect_false(any(masked[c(d$start, d$end)]))
  expect_identical(fit$domains_table$start[-1], fit$domains_table$end[-nrow(fit$domains_table)] + 1L)
  expect_identical(fit$rows, c(1L, fit$domains_table$start[-1]))
  # Pixels of masked bins count nowhere: garbage in them changes nothing.
  Z <- Y
  Z[masked, ] <- 1e3
  Z[, masked] <- 1e3
  again <- quadrift:::fit_domain_model(Z, masked, band = 15, max_size = 15, normalize = "distance")
  expect_equal(again$domains_table, fit$domains_table)
  # The BIC choice is the best row of its curve.
  expect_identical(nrow(d), as.integer(fit$curve$size[which.min(fit$curve$value)]))
})

test_that("a fixed k gives k domains, and the three blocks of a clear map are found", {
  Y <- matrix(0, 30, 30)
  for (b in list(1:10, 11:18, 19:30)) Y[b, b] <- 1
  set.seed(5)
  E <- matrix(stats::rnorm(900, sd = 0.1), 30)
  Y <- Y + (E + t(E)) / 2
  seg <- segmentation(Y, model = "domains")
  expect_identical(seg$row_breaks, c(11L, 19L))
  for (k in c(1, 4)) {
    fixed <- segmentation(Y, k = k, model = "domains")
    expect_identical(sum(fixed$domains_table$kind == "domain"), as.integer(k))
    expect_identical(fixed$curve$size, as.numeric(0:k))
  }
})

test_that("max_size bounds every domain, below the width of the strength contrasts too", {
  # Six blocks of 7 to 33 bins: a max_size shorter than a block makes the
  # model cut it into domains of at most max_size bins, the longest of them
  # exactly max_size.
  set.seed(1)
  Y <- matrix(0, 120, 120)
  ends <- c(0, 14, 39, 46, 79, 99, 120)
  for (k in 1:6) Y[(ends[k] + 1):ends[k + 1], (ends[k] + 1):ends[k + 1]] <- 1
  E <- matrix(stats::rnorm(120^2, sd = 0.3), 120)
  Y <- Y + (E + t(E)) / 2
  for (max_size in c(3, 5, 8, 19, 30)) {
    # (3 bins, below the floor of the defaults, is warned about and kept)
    seg <- withCallingHandlers(segmentation(Y, model = "domains", band = 50, max_size = max_size),
                               quadrift_domain_below_floor = function(w) invokeRestart("muffleWarning"))
    d <- domains(seg)
    d <- d[d$kind == "domain", ]
    expect_identical(max(d$end - d$start + 1L), as.integer(max_size), label = max_size)
    expect_identical(seg$max_size, as.integer(max_size))
  }
})

test_that("domains() and boundaries() give bins without coordinates and bp with them", {
  res <- 40000
  bins <- data.frame(chrom = "chr2", start = (0:59) * res, end = (1:60) * res)
  with_bins <- segmentation(contact_map(example_map$counts, bins = bins), model = "domains")
  plain <- segmentation(contact_map(example_map$counts), model = "domains", band = 50, max_size = 50)
  truth <- example_map$domains
  d_plain <- domains(plain)
  expect_identical(names(d_plain), c("start", "end", "level", "kind", "tier"))
  expect_identical(d_plain$start, as.integer(truth$start))
  expect_identical(d_plain$end, as.integer(truth$end))
  d_bp <- domains(with_bins)
  expect_identical(names(d_bp), c("chrom", "start", "end", "bin_start", "bin_end", "level", "kind", "tier"))
  expect_identical(d_bp$bin_start, d_plain$start)
  expect_equal(d_bp$start, (d_plain$start - 1) * res)
  expect_equal(d_bp$end, d_plain$end * res)
  expect_true(all(d_bp$chrom == "chr2"))
  b <- boundaries(with_bins)
  expect_identical(names(b), c("chrom", "start", "end", "bin", "strength", "tier"))
  expect_identical(b$bin, as.integer(truth$start[-1]))
  expect_equal(b$start, (b$bin - 1) * res)
  expect_equal(b$end, b$bin * res)
  expect_true(all(b$strength > 1))
  expect_identical(names(boundaries(plain)), c("bin", "strength", "tier"))
  # A gap run between two domains is one segment.
  Y <- matrix(0, 20, 20)
  Y[1:6, 1:6] <- 3
  Y[13:20, 13:20] <- 3
  set.seed(1)
  E <- matrix(stats::rnorm(400, sd = 0.2), 20)
  gap <- domains(segmentation(Y + (E + t(E)) / 2, model = "domains", normalize = "none"))
  expect_identical(gap$kind, c("domain", "gap", "domain"))
  expect_identical(gap$start, c(1L, 7L, 13L))
})

test_that("a bin without contacts in a raw map carries no data", {
  # chrA of the fixture: its bin 5 (40-50 kb) has no contact, which only
  # balancing masks; counted as zeros it split the first domain at 40 kb.
  f <- shipped_mcool()
  raw <- read_contacts(f, "chrA", resolution = 10000, normalization = "raw")
  empty <- Matrix::rowSums(raw$matrix) == 0
  expect_identical(which(empty), 5L)
  expect_false(any(raw$masked))
  seg <- segmentation(raw, band = 8)
  expect_identical(domains(seg)$start, c(0L, 80000L, 190000L))
  masked <- contact_map(raw$matrix, bins = raw$bins, masked = empty, normalization = "raw")
  expect_identical(seg$row_breaks, segmentation(masked, band = 8)$row_breaks)
})

test_that("bad arguments get clear errors", {
  map <- contact_map(example_map$counts)
  read_band <- contact_map(example_map$counts, band = 10)
  cases <- list(
    list(quote(segmentation(map, band = 1, model = "domains")), "domain_band", "1"),
    list(quote(segmentation(map, band = 2.5, model = "domains")), "domain_band", "2.5"),
    list(quote(segmentation(map, band = "a", model = "domains")), "domain_band", "\"a\""),
    list(quote(segmentation(read_band, band = 20, model = "domains")), "domain_band_unread", 20L, 10L),
    list(quote(segmentation(map, max_size = 1, model = "domains")), "domain_max_size", "1"),
    list(quote(segmentation(map, k = -1, model = "domains")), "not_size", "k", "-1"),
    list(quote(segmentation(map, k = 31, max_size = 5, model = "domains")), "domain_k_too_large", 31L, 30L, 2L, 5L),
    list(quote(segmentation(contact_map(example_map$counts, masked = rep(TRUE, 60)), model = "domains")),
         "unusable_all_masked", 60L),
    list(quote(segmentation(contact_map(example_map$counts, masked = seq_len(60) != 7), model = "domains")),
         "unusable_few_bins", 1L, 60L, 2L),
    list(quote(segmentation(contact_map(matrix(0, 5, 5)), model = "domains")), "unusable_no_contacts"),
    list(quote(segmentation(contact_map(matrix(3, 1, 1)), model = "domains")), "unusable_bins", "1 bin", 2L),
    list(quote(segmentation(map, min_size = 4, max_size = 3, model = "domains")), "domain_min_above_max",
         4L, "3"),
    list(quote(segmentation(map, min_size = 1, model = "domains")), "domain_min_size", "1"),
    list(quote(segmentation(map, penalty = 0, model = "domains")), "bad_penalty", "0"),
    list(quote(segmentation(map, penalty = 2, method = "path", model = "grid")), "refine_option", "penalty"),
    list(quote(segmentation(map, min_size = 3, model = "grid")), "domain_option", "min_size"),
    list(quote(segmentation(map, method = "path", model = "domains")), "domain_method"),
    list(quote(segmentation(map, shared = FALSE, model = "domains")), "domain_unshared"),
    list(quote(segmentation(map, step = 3, model = "domains")), "domain_unused", "step"),
    list(quote(segmentation(matrix(1, 3, 4), model = "domains")), "not_square", "x", 3L, 4L),
    list(quote(segmentation(map, criterion = "aic", model = "domains")), "domain_criterion", "\"aic\""),
    list(quote(segmentation(map, normalize = "ice", model = "domains")), "not_choice", "normalize",
         "\"distance\", \"none\""),
    list(quote(segmentation(map, transform = "sqrt", model = "domains")), "bad_transform", "\"sqrt\""),
    list(quote(segmentation(map, transform = function(x) x + 1, model = "domains")), "transform_result"),
    list(quote(segmentation(contact_map(-example_map$counts), model = "domains", transform = "log1p")),
         "transform_negative", "log1p"),
    list(quote(domains(list())), "not_segmentation", "seg"))
  here <- environment()
  for (cs in cases) {
    expect_error(eval(cs[[1]], here), do.call(quadrift:::error_text, c(list(cs[[2]]), cs[-(1:2)])),
                 fixed = TRUE, class = paste0("quadrift_", cs[[2]]))
  }
})

test_that("a grid segmentation with one partition has domains and boundaries too", {
  set.seed(3)
  sim <- simulate_blocks(30, breaks = c(9, 20), sd = 0.2)
  seg <- segmentation(sim$Y, model = "grid")
  d <- domains(seg)
  expect_identical(d$start, c(1L, seg$row_breaks))
  expect_identical(d$end, c(seg$row_breaks - 1L, 30L))
  expect_equal(d$level, seg$blocks$mean[seg$blocks$row_start == seg$blocks$col_start])
  b <- boundaries(seg)
  expect_identical(b$bin, seg$row_breaks)
  expect_true(all(is.na(b$strength)))
  unshared <- segmentation(sim$Y, model = "grid", shared = FALSE, k = 3)
  unshared$col_breaks <- c(5L, 20L)
  expect_quadrift_error(domains(unshared), "unshared_breaks", "seg")
})

test_that("sizes fit the resolution, never below 5 bins, and the band fits the memory limit", {
  at <- function(width) {
    contact_map(example_map$counts, bins = data.frame(chrom = "c", start = (0:59) * width, end = (1:60) * width))
  }
  # (resolution, options) -> (band, max_size, the class of the warning, if any)
  cases <- list(
    list(1e6, list(), 5L, 5L, "quadrift_domain_default_floored"),
    list(2.5e5, list(), 8L, 8L, NA_character_),
    list(1e4, list(), 60L, 60L, NA_character_),
    list(1e4, list(band = 3), 3L, 60L, "quadrift_domain_below_floor"),
    list(1e4, list(max_size = 4), 60L, 4L, "quadrift_domain_below_floor"),
    list(1e6, list(band = 12, max_size = 12), 12L, 12L, NA_character_)
  )
  for (case in cases) {
    label <- paste(format(case[[1]], scientific = FALSE), paste(names(case[[2]]), case[[2]], collapse = " "))
    warned <- NA_character_
    seg <- withCallingHandlers(do.call(segmentation, c(list(at(case[[1]])), case[[2]])), warning = function(w) {
      warned <<- class(w)[1]
      invokeRestart("muffleWarning")
    })
    expect_identical(c(seg$band, seg$max_size), c(case[[3]], case[[4]]), label = label)
    expect_identical(warned, case[[5]], label = label)
  }

  # a limit that the 60-bin band exceeds: the default band is narrowed, a
  # given one refused with the estimate
  map <- at(1e4)
  need <- quadrift:::domain_memory(60, 60, 60, length(map$matrix@x))
  withr::local_options(quadrift.max_memory = 0.6 * need / 2^30)
  expect_warning(seg <- segmentation(map), class = "quadrift_domain_band_narrowed")
  expect_lt(seg$band, 60L)
  expect_lte(quadrift:::domain_memory(60, seg$band, 60, length(map$matrix@x)), 0.6 * need)
  expect_error(segmentation(map, band = 60), class = "quadrift_domain_memory")
  expect_identical(segmentation(map, band = seg$band)$domains_table, seg$domains_table)
})
