# Nested levels of the domain model and its boundary score: the score
# against brute force over every layout, the nesting of the levels, the
# files that carry both, and the errors.

# The inner edges (1..n-1, the edge before 0-based bin e) at which a layout
# (rows of 1-based start, end) has a boundary: a domain starts after it or
# ends before it.
layout_boundaries <- function(layout, n) {
  e <- c(layout[, 1] - 1L, layout[, 2])
  sort(unique(e[e >= 1 & e <= n - 1]))
}

# Small maps of every kind the partition meets: masked bins, domains that
# may or may not span them, bands narrower than the domains.
score_cases <- data.frame(
  n = c(8, 9, 9, 10, 10),
  band = c(8, 4, 9, 6, 10),
  max_size = c(4, 5, 9, 5, 4),
  masked = c("", "5", "", "3 4", "7"),
  span_masked = c(TRUE, TRUE, FALSE, TRUE, FALSE),
  stringsAsFactors = FALSE)

score_map <- function(n, seed) {
  Y <- sparse_symmetric_map(n, seed = seed, zeros = 0.2)
  Y[2:4, 2:4] <- Y[2:4, 2:4] + 1.5
  Y[6:8, 6:8] <- Y[6:8, 6:8] + 1
  Y
}

test_that("forced and removed boundaries cost what brute force over every layout finds", {
  for (r in seq_len(nrow(score_cases))) {
    cs <- score_cases[r, ]
    info <- paste(cs, collapse = " ")
    masked <- seq_len(cs$n) %in% as.integer(strsplit(cs$masked, " ")[[1]])
    Y <- score_map(cs$n, r)
    costs <- quadrift:::domain_costs(contact_map(Y, masked = masked)$matrix, masked, cs$band, cs$max_size,
                                     "distance", cs$span_masked)
    px <- band_pixels(Y, cs$band, masked, TRUE)
    layouts <- all_layouts(cs$n, cs$max_size, masked, quadrift:::masked_run_limit(cs$span_masked, cs$max_size))
    for (penalty in c(0.05, 0.6)) {
      background <- 0.1
      objective <- vapply(layouts, layout_rss, 1, px = px, background = background + costs$offset) +
        penalty * vapply(layouts, nrow, 1)
      bounds <- lapply(layouts, layout_boundaries, n = cs$n)
      # Any layout will do as the call: the least costly, and another one.
      called <- quadrift:::native_domain_partition(costs$handle, penalty, background, 0L)
      e <- quadrift:::native_edge_costs(costs$handle, penalty, background, called$start, called$end)
      baseline <- layout_rss(px, matrix(integer(0), 0, 2), background + costs$offset)
      expect_equal(e$best + baseline, min(objective), tolerance = 1e-10, info = info)
      expect_equal(e$called + baseline, called$objective, tolerance = 1e-10, info = info)
      for (edge in seq_len(cs$n - 1)) {
        has <- vapply(bounds, function(b) edge %in% b, NA)
        with <- if (any(has)) min(objective[has]) else Inf
        expect_equal(e$with[edge + 1] + baseline, with, tolerance = 1e-10, info = paste(info, penalty, edge))
        expect_equal(e$without[edge + 1] + baseline, min(objective[!has]), tolerance = 1e-10,
                     info = paste(info, penalty, edge))
      }
    }
  }
})

test_that("boundary_score() is the brute-force change of the criterion at every edge", {
  for (r in seq_len(nrow(score_cases))) {
    cs <- score_cases[r, ]
    info <- paste(cs, collapse = " ")
    masked <- seq_len(cs$n) %in% as.integer(strsplit(cs$masked, " ")[[1]])
    if (!cs$span_masked) next  # segmentation() lets domains span short runs of masked bins
    Y <- score_map(cs$n, r)
    seg <- suppressWarnings(segmentation(contact_map(Y, masked = masked), band = cs$band,
                                         max_size = cs$max_size, transform = "none", normalize = "none"))
    px <- band_pixels(Y, cs$band, masked, FALSE)
    layouts <- all_layouts(cs$n, cs$max_size, masked, quadrift:::domain_masked_run(cs$max_size))
    objective <- vapply(layouts, layout_rss, 1, px = px, background = seg$background) +
      seg$penalty * vapply(layouts, nrow, 1)
    bounds <- lapply(layouts, layout_boundaries, n = cs$n)
    d <- domains(seg)
    d <- d[d$kind == "domain", ]
    now <- objective[[match(layout_key(cbind(d$start, d$end)), vapply(layouts, layout_key, ""))]]
    called <- boundaries(seg)$bin - 1L
    expected <- vapply(seq_len(cs$n - 1), function(edge) {
      has <- vapply(bounds, function(b) edge %in% b, NA)
      other <- if (edge %in% called) min(objective[!has]) else min(objective[has], Inf)
      if (is.finite(other)) (if (edge %in% called) 1 else -1) * (other - now) / seg$sigma2 else NA_real_
    }, 1)
    score <- boundary_score(seg)
    expect_identical(score$bin, 2:cs$n, info = info)
    expect_equal(score$score, expected, tolerance = 1e-8, info = info)
    expect_identical(score$boundary, score$bin %in% boundaries(seg)$bin, info = info)
  }
  # The call is the optimum: positive exactly at its boundaries.
  seg <- segmentation(contact_map(example_map$counts))
  score <- boundary_score(seg)
  expect_identical(score$bin[score$score > 0], boundaries(seg)$bin)
})

test_that("the distance profile of the coarser levels counts and sums the pixels of every square by distance", {
  n <- 12
  band <- 5
  masked <- seq_len(n) %in% c(4, 9)
  Y <- score_map(n, 7)
  M <- contact_map(Y, masked = masked)$matrix
  costs <- quadrift:::domain_costs(M, masked, band, 4, "distance")
  profile <- quadrift:::distance_profile(M, masked, band, costs)
  px <- band_pixels(Y, band, masked, TRUE)
  px$y <- px$y - costs$offset
  squares <- rbind(c(1, 12), c(2, 7), c(3, 3), c(5, 11), c(8, 10))
  got <- profile$squares(squares[, 1], squares[, 2])
  for (r in seq_len(nrow(squares))) {
    inside <- px$i >= squares[r, 1] & px$j <= squares[r, 2]
    expect_equal(got$count[r, ], tabulate(px$d[inside] + 1, band), label = r)
    expect_equal(got$sum[r, ], vapply(0:(band - 1), function(d) sum(px$y[inside & px$d == d]), 1),
                 tolerance = 1e-10, label = r)
  }
  expect_equal(profile$count, tabulate(px$d + 1, band))
  expect_equal(profile$sum, vapply(0:(band - 1), function(d) sum(px$y[px$d == d]), 1), tolerance = 1e-10)
})

# Nested maps: domains, each cut into sub-domains, at two strengths.
nested_case <- function(seed, top, sub, n = 120) {
  set.seed(seed)
  top_ends <- c(0, 40, 85, n)
  sub_ends <- sort(c(top_ends, 18, 62, 100))
  id <- function(ends) findInterval(seq_len(n) - 1, ends, left.open = FALSE)
  t <- id(top_ends)
  s <- id(sub_ends)
  d <- abs(outer(seq_len(n), seq_len(n), "-"))
  mu <- 40 * (d + 1)^-1 * ifelse(outer(t, t, "=="), top, 1) * ifelse(outer(s, s, "=="), sub, 1)
  C <- matrix(0, n, n)
  up <- upper.tri(C, diag = TRUE)
  C[up] <- stats::rpois(sum(up), mu[up])
  C[lower.tri(C)] <- t(C)[lower.tri(C)]
  list(map = contact_map(C), counts = C, top = top_ends[-c(1, 4)] + 1L, fine = sub_ends[-c(1, 7)] + 1L)
}

test_that("levels nest exactly, level 1 is the call without levels, and each level finds its own scale", {
  masked_map <- contact_map(example_map$counts, masked = seq_len(60) %in% c(20, 21, 44))
  # Where the domains are the stronger structure, level 1 finds them, level
  # 2 their sub-domains, and level 0 merges nothing; where the sub-domains
  # are, level 1 finds those and level 0 merges them into their domains.
  cases <- list(
    list(name = "strong domains, weaker sub-domains", case = nested_case(1, 3, 2), band = 60,
         find = c("0" = "top", "1" = "top", "2" = "fine", "3" = "fine")),
    list(name = "weak domains, strong sub-domains", case = nested_case(2, 2, 3), band = 60,
         find = c("0" = "top", "1" = "fine", "2" = "fine")),
    list(name = "example map", case = list(map = contact_map(example_map$counts))),
    list(name = "masked bins", case = list(map = masked_map)))
  for (cs in cases) {
    map <- cs$case$map
    seg <- segmentation(map, levels = -1:3, band = cs$band, max_size = cs$band)
    plain <- segmentation(map, band = cs$band, max_size = cs$band)
    expect_identical(seg$levels, -1:3, label = cs$name)
    one <- domains(seg, level = 1)
    expect_identical(one, domains(plain), label = cs$name)
    expect_identical(boundaries(seg), boundaries(plain), label = cs$name)
    expect_identical(seg$boundary_score, plain$boundary_score, label = cs$name)
    all <- domains(seg, level = NULL)
    for (l in -1:3) {
      d <- domains(seg, level = l)
      # each level tiles the map
      expect_identical(d$start, c(1L, d$end[-nrow(d)] + 1L), label = paste(cs$name, l))
      expect_identical(d$end[nrow(d)], nrow(map$matrix), label = paste(cs$name, l))
      expect_identical(d, all[all$tier == l, ], ignore_attr = TRUE, label = paste(cs$name, l))
      expect_true(all(d$end[d$kind == "domain"] - d$start[d$kind == "domain"] + 1L <= seg$max_size))
      if (l < 3) {
        expect_true(all(boundaries(seg, level = l)$bin %in% boundaries(seg, level = l + 1)$bin), label = paste(cs$name, l))
      }
    }
    for (l in names(cs$find)) {
      expect_identical(boundaries(seg, level = as.numeric(l))$bin, as.integer(cs$case[[cs$find[[l]]]]),
                       label = paste(cs$name, l))
    }
  }
})

test_that("every level and the score round-trip through the files", {
  res <- 40000
  bins <- data.frame(chrom = "chr7", start = (0:119) * res, end = (1:120) * res)
  case <- nested_case(1, 3, 2)
  map <- contact_map(case$counts, bins = bins)
  seg <- segmentation(map, levels = 0:2, band = 60)
  files <- write_domains(seg, file.path(new_dir(), "nested.chr7"))
  expect_named(files, c("domains_bed", "domains_bedpe", "boundaries_bed", "score_bedgraph", "blocks"))
  d <- domains(seg, level = NULL)
  d <- d[d$kind == "domain", ]
  d <- d[order(d$start), ]  # sorted as BED files are, the levels in order at each start
  bed <- read_browser_file(files[["domains_bed"]])
  expect_identical(bed[c("chrom", "start", "end", "tier")], d[c("chrom", "start", "end", "tier")], ignore_attr = TRUE)
  expect_equal(bed$level, d$level, tolerance = 1e-9)
  expect_false(anyDuplicated(bed$name) > 0)
  bedpe <- read_browser_file(files[["domains_bedpe"]])
  expect_identical(bedpe[c("chr1", "x1", "x2", "tier")], unname(bed[c("chrom", "start", "end", "tier")]),
                   ignore_attr = TRUE)
  expect_identical(bedpe$name, bed$name)
  s <- boundary_score(seg)
  expect_identical(readLines(files[["score_bedgraph"]], 1), "track type=bedGraph name=\"boundary score\"")
  graph <- utils::read.delim(files[["score_bedgraph"]], header = FALSE, skip = 1, stringsAsFactors = FALSE)
  expect_identical(graph[, 1:3], data.frame(V1 = s$chrom, V2 = as.integer(s$start), V3 = as.integer(s$end),
                                            stringsAsFactors = FALSE))
  expect_equal(graph$V4, s$score, tolerance = 1e-9)
  # the pictures: every level's outlines, the score under the triangle
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(map, seg), map)
  expect_identical(plot(map, seg, type = "triangle"), map)
  expect_identical(nrow(quadrift:::domain_squares(seg)),
                   nrow(unique(d[c("start", "end")])))
  # one level: no tier column
  flat <- write_domains(segmentation(map), file.path(new_dir(), "flat.chr7"))
  expect_false("tier" %in% names(read_browser_file(flat[["domains_bed"]])))
})

test_that("levels and scores refuse what they cannot do", {
  map <- contact_map(example_map$counts)
  seg <- segmentation(map, levels = 2)
  expect_identical(seg$levels, 1:2)
  expect_true(any(grepl(sprintf("levels: 1 with 5 domains, 2 with %d domains", sum(domains(seg, level = 2)$kind == "domain")),
                        capture.output(print(seg)), fixed = TRUE)))
  cases <- list(
    list(quote(segmentation(map, levels = 0)), "domain_levels", "0"),
    list(quote(segmentation(map, levels = c(2, 3))), "domain_levels", quadrift:::describe_value(c(2, 3))),
    list(quote(segmentation(map, levels = c(0, 2))), "domain_levels", quadrift:::describe_value(c(0, 2))),
    list(quote(segmentation(map, levels = 1.5)), "domain_levels", "1.5"),
    list(quote(segmentation(map, levels = "2")), "domain_levels", "\"2\""),
    list(quote(segmentation(example_map$counts, levels = 2)), "domain_option", "levels"),
    list(quote(domains(seg, level = 3)), "domain_no_level", "1, 2", "3"),
    list(quote(boundaries(seg, level = "1")), "domain_no_level", "1, 2", "\"1\""),
    list(quote(boundary_score(segmentation(example_map$counts))), "no_boundary_score", "seg"))
  here <- environment()
  for (cs in cases) {
    expect_error(eval(cs[[1]], here), do.call(quadrift:::error_text, c(list(cs[[2]]), cs[-(1:2)])),
                 fixed = TRUE, class = paste0("quadrift_", cs[[2]]))
  }
})
