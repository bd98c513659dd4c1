# Boundary stability: half-depth resamples of a map's counts.

mcool <- shipped_mcool()

# Poisson counts of 90 bins in three domains of 30: the boundary at bin 31
# is strong (no enrichment across it), the one at 61 has a contrast of
# `weak` only (pixels across it are 3 / weak, inside 3).
planted_map <- function(seed, weak, depth = 40) {
  set.seed(seed)
  n <- 90
  dom <- rep(1:3, each = 30)
  same <- outer(dom, dom, "==")
  enrichment <- ifelse(same, 3, 1)
  enrichment[31:90, 31:90] <- ifelse(same[31:90, 31:90], 3, 3 / weak)
  mu <- depth / (abs(outer(1:n, 1:n, "-")) + 1) * enrichment
  C <- matrix(0, n, n)
  up <- upper.tri(C, diag = TRUE)
  C[up] <- stats::rpois(sum(up), mu[up])
  C[lower.tri(C)] <- t(C)[lower.tri(C)]
  contact_map(C, normalization = "raw")
}

test_that("a strong boundary is stable and one at the limit of detection is not", {
  map <- planted_map(4, weak = 1.6)
  set.seed(2)
  seg <- segmentation(map, band = 30, max_size = 60, stability = 40)
  b <- boundaries(seg)
  expect_identical(b$bin, c(31L, 61L))
  expect_gte(b$stability[1], 0.95)
  expect_lte(b$stability[2], 0.7)
  expect_identical(seg$resamples, 40L)
  # the stabilities are level 1's, whatever other levels are fitted
  set.seed(2)
  nested <- segmentation(map, band = 30, max_size = 60, stability = 40, levels = 0:2)
  expect_identical(nested$stability, seg$stability)
  # a segment's stability is the lower of its edges'; the map's ends do not count
  d <- domains(seg)
  expect_equal(d$stability, c(b$stability[1], min(b$stability), b$stability[2]))
})

test_that("the stabilities are the same on any plan and number of workers", {
  skip_if_not_installed("future")
  map <- planted_map(4, weak = 1.6)
  set.seed(5)
  sequential <- segmentation(map, band = 30, max_size = 60, stability = 12)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  set.seed(5)
  parallel <- segmentation(map, band = 30, max_size = 60, stability = 12)
  expect_identical(parallel, sequential)
  expect_true(any(sequential$stability < 1))
})

test_that("in a batch, a map's stabilities do not depend on the other maps", {
  maps <- list(one = planted_map(6, weak = 1.6), two = planted_map(4, weak = 1.6))
  set.seed(8)
  both <- segment_maps(maps, band = 30, max_size = 60, stability = 10)
  for (name in names(maps)) {
    set.seed(8)
    alone <- segment_maps(maps[name], band = 30, max_size = 60, stability = 10)
    expect_identical(alone$results[[name]], both$results[[name]], label = name)
  }
  # stabilities below 1, which another stream would change
  expect_true(any(unlist(lapply(both$results, function(seg) seg$stability)) < 1))
})

test_that("a resample keeps each count with probability 1/2, and a balanced cooler its weights", {
  raw <- read_contacts(mcool, "chrA", resolution = 10000, normalization = "raw")
  balanced <- read_contacts(mcool, "chrA", resolution = 10000)
  expect_null(raw$weights)
  expect_length(balanced$weights, nrow(raw$matrix))
  # the counts behind the balanced values are the file's own raw counts
  # (the balanced map has its masked bins' pixels removed)
  counts <- quadrift:::map_counts(balanced)
  keep <- Matrix::Diagonal(x = as.numeric(!balanced$masked))
  expect_equal(as.matrix(counts$counts), as.matrix(keep %*% raw$matrix %*% keep), ignore_attr = TRUE)

  set.seed(9)
  total <- sum(counts$counts@x)
  draws <- replicate(40, {
    half <- quadrift:::thin_map(balanced, counts$counts, counts$weights)
    back <- quadrift:::map_counts(half)$counts
    # never more than the original count, in the same pixels
    stopifnot(all(as.matrix(back) <= as.matrix(counts$counts)))
    sum(back@x)
  })
  # each draw's total is Binomial(total, 1/2): the mean of 40 is within 4 sd
  expect_lt(abs(mean(draws) - total / 2), 4 * sqrt(total / 4 / 40))
  expect_gt(stats::sd(draws), 0)
})

test_that("maps without counts are refused, saying why", {
  counts <- example_map$counts
  cases <- list(
    list(x = counts, key = "stability_no_counts", arg = "a plain matrix"),
    list(x = quadrift(log1p(counts[1:20, 1:20])), key = "stability_no_counts", arg = "a quadrift fit"),
    list(x = contact_map(counts / 7, normalization = "balanced"), key = "stability_no_weights",
         arg = "balanced"),
    list(x = contact_map(counts + 0.5, normalization = "raw"), key = "stability_not_counts", arg = "raw")
  )
  for (case in cases) {
    expect_quadrift_error(segmentation(case$x, stability = 5), case$key, case$arg)
  }
  expect_quadrift_error(segmentation(contact_map(counts), stability = 0), "not_size", "stability", "0")
  seg <- segmentation(contact_map(counts))
  expect_quadrift_error(write_domains(seg, file.path(new_dir(), "x"), score = "stability"), "score_no_stability")
})

test_that("the command line writes the stabilities that segment_maps() gives, and reads back", {
  out <- new_dir()
  status <- quadrift:::cli_main(c(mcool, "--resolution", "10000", "--band", "6", "--stability", "8",
                                 "--score", "stability", "--out-dir", out, "--quiet"))
  expect_identical(status, 0L)
  set.seed(1)
  batch <- segment_maps(mcool, resolution = 10000, band = 6, stability = 8)
  for (ch in c("chrA", "chrB")) {
    b <- boundaries(batch$results[[ch]])
    f <- file.path(out, sprintf("hic.%s.boundaries.bed", ch))
    expect_identical(readLines(f, 1), paste0("#", paste(c(quadrift:::bed_columns, "strength", "stability"),
                                                        collapse = "\t")))
    bed <- read_browser_file(f)
    expect_identical(bed$start, b$start)
    expect_identical(bed$score, as.integer(round(1000 * b$stability)))
    expect_identical(bed$strand, rep(".", nrow(b)))
    expect_equal(bed$stability, b$stability, tolerance = 1e-9)
    d <- domains(batch$results[[ch]])
    dom <- read_browser_file(file.path(out, sprintf("hic.%s.domains.bed", ch)))
    expect_equal(dom$stability, d$stability[d$kind == "domain"], tolerance = 1e-9)
    expect_identical(dom$score, as.integer(round(1000 * d$stability[d$kind == "domain"])))
  }
})

test_that("each resample moves the progress by one step", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  ticks <- 0
  withCallingHandlers(
    segmentation(contact_map(example_map$counts), stability = 7),
    progression = function(p) if (p$type == "update") ticks <<- ticks + p$amount)
  expect_identical(ticks, 7)
})
