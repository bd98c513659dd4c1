# segment_file(): a file segmented and written whole, map by map, with the
# transforms segmentation() applies and outputs that are whole or unchanged.

mcool <- shipped_mcool()

png_signature <- as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))

test_that("segment_file writes the blocks and breaks of a plain matrix", {
  out <- new_dir()
  printed <- capture.output(res <- segment_file(out_dir = out))
  files <- res[[1]]$files
  expect_identical(unname(files), file.path(normalizePath(out), c("example.blocks.tsv", "example.breaks.csv")))
  expect_setequal(everything_in(out), c("example.blocks.tsv", "example.breaks.csv"))
  truth <- example_map$domains$start[-1]
  expect_identical(utils::read.csv(files[["breaks"]]),
                   data.frame(axis = rep(c("row", "col"), each = 4), position = c(truth, truth)))
  blocks <- utils::read.delim(files[["blocks"]], comment.char = "#")
  expect_identical(nrow(blocks), 25L)
  expect_true(any(grepl("row breaks:    13 27 38 50", printed, fixed = TRUE)))

  # a user file, with its own prefix, the count transform and a picture
  counts <- file.path(out, "counts.csv")
  utils::write.csv(example_map$counts, counts, row.names = FALSE)
  mine <- segment_file(counts, out_dir = file.path(out, "mine"), transform = "log1p", plot = TRUE, quiet = TRUE)
  expect_identical(basename(mine[[1]]$files), c("counts.blocks.tsv", "counts.breaks.csv", "counts.png"))
  expect_identical(mine[[1]]$segmentation$row_breaks, truth)
  expect_identical(readBin(mine[[1]]$files[["png"]], "raw", 8), png_signature)
})

test_that("a transform of a plain matrix is the one segmentation() applies to a contact map", {
  out <- new_dir()
  # with zeros, and shifted off them: "log" divides by the smallest non-zero value
  for (shift in c(0, 1)) {
    Y <- example_map$counts + shift
    file <- file.path(out, sprintf("shift%d.csv", shift))
    utils::write.csv(Y, file, row.names = FALSE)
    for (transform in c("log", "log1p")) {
      label <- paste(transform, shift)
      values <- as.matrix(transform_contacts(contact_map(Y), transform))
      grid <- segment_file(file, out_dir = out, transform = transform, quiet = TRUE)[[1]]$segmentation
      expect_equal(grid$blocks, segmentation(values, model = "grid")$blocks, label = label)
      domain <- segment_file(file, out_dir = out, transform = transform, model = "domains",
                             quiet = TRUE)[[1]]$segmentation
      expect_identical(domain$transform, transform, label = label)
      expect_equal(domain$blocks, segmentation(contact_map(Y), transform = transform,
                                               normalize = "none")$blocks, label = label)
    }
  }
})

test_that("a contact file gives per-chromosome browser files that read back as domains()", {
  out <- new_dir()
  res <- segment_file(mcool, out_dir = out, resolution = 10000, band = 6, quiet = TRUE)
  expect_named(res, c("chrA", "chrB"))
  kinds <- c("domains.bed", "domains.bedpe", "boundaries.bed", "score.bedgraph", "blocks.tsv")
  expect_setequal(everything_in(out), c(as.vector(outer(c("hic.chrA.", "hic.chrB."), kinds, paste0)),
                                        paste0("hic.", c(kinds[1:3], "chrom.sizes", "status.tsv"))))
  for (ch in names(res)) {
    seg <- res[[ch]]$segmentation
    f <- res[[ch]]$files
    header <- readLines(f[["blocks"]], 1)
    expect_match(header, sprintf("^# quadrift %s; model: domains;.*resolution: 10000; normalization: balanced",
                                 utils::packageVersion("quadrift")))
    d <- domains(seg)
    d <- d[d$kind == "domain", ]
    bed <- read_browser_file(f[["domains_bed"]])
    expect_identical(bed[, 1:3], data.frame(chrom = d$chrom, start = d$start, end = d$end, stringsAsFactors = FALSE))
    expect_equal(bed$level, d$level, tolerance = 1e-9)
    expect_equal(bed$contrast, d$level - seg$background, tolerance = 1e-9)
    bedpe <- read_browser_file(f[["domains_bedpe"]])
    expect_identical(unname(as.list(bedpe[, 1:6])), unname(as.list(bed[, c(1:3, 1:3)])))
    expect_identical(bedpe[, c("name", "score", "level")], bed[, c("name", "score", "level")])
    b <- boundaries(seg)
    bb <- read_browser_file(f[["boundaries_bed"]])
    expect_identical(bb$start, b$start)
    expect_identical(bb$end - bb$start, rep(10000L, nrow(b)))
    expect_equal(bb$strength, b$strength, tolerance = 1e-9)
  }
  # the planted domains of the fixture, in bp
  planted <- list(chrA = c(0L, 80000L, 190000L, 300000L), chrB = c(0L, 100000L, 205000L))
  for (ch in names(planted)) {
    d <- domains(res[[ch]]$segmentation)
    expect_identical(d$kind, rep("domain", length(planted[[ch]]) - 1), label = ch)
    expect_identical(c(d$start, d$end[nrow(d)]), planted[[ch]], label = ch)
  }

  # one chromosome, and a region of it
  one <- segment_file(mcool, out_dir = file.path(out, "one"), chrom = "chrB", start = 20000, end = 150000,
                      resolution = 20000, quiet = TRUE)
  expect_named(one, "chrB_20000-160000")
  expect_match(basename(one[[1]]$files[["blocks"]]), "^hic\\.chrB_20000-160000\\.blocks\\.tsv$")
})

test_that("a failed write leaves the earlier outputs byte-identical and no staging behind", {
  out <- new_dir()
  segment_file(mcool, out_dir = out, chrom = "chrA", resolution = 10000, band = 6, quiet = TRUE)
  before <- snapshot(out)
  # a new output whose name is taken by a directory: the renames before it
  # are undone
  dir.create(file.path(out, "hic.chrA.png"))
  expect_error(segment_file(mcool, out_dir = out, chrom = "chrA", resolution = 10000, band = 8, plot = TRUE,
                            quiet = TRUE),
               class = "quadrift_write_failed")
  expect_identical(snapshot(out)[names(before)], before)
  expect_setequal(everything_in(out), c(names(before), "hic.chrA.png"))
})

test_that("segment_file() reads an RDS matrix once and fits it as segmentation() does", {
  dir <- new_dir()
  set.seed(3)
  sim <- simulate_blocks(24, breaks = c(9, 17), sd = 0.2)
  # squares beyond double precision: the grid model fits Y * 2^-e exactly
  huge <- sim$Y * 2^1000
  rds <- file.path(dir, "huge.rds")
  saveRDS(huge, rds)
  reads <- new.env()
  reads$n <- 0
  suppressMessages(trace("read_rds_safely", bquote(assign("n", get("n", envir = .(reads)) + 1, envir = .(reads))),
                         where = asNamespace("quadrift"), print = FALSE))
  on.exit(suppressMessages(untrace("read_rds_safely", where = asNamespace("quadrift"))), add = TRUE)
  res <- segment_file(rds, out_dir = file.path(dir, "out"), quiet = TRUE)
  expect_identical(reads$n, 1)
  direct <- segmentation(huge)
  expect_identical(res[[1]]$segmentation$blocks, direct$blocks)
  expect_identical(direct$row_breaks, segmentation(sim$Y)$row_breaks)
  expect_identical(direct$row_breaks, c(9L, 17L))
  # a reader's condition keeps the class it had when its key was named for the command line
  missing <- tryCatch(segment_file(file.path(dir, "none.rds"), out_dir = dir, quiet = TRUE), error = identity)
  expect_s3_class(missing, "quadrift_read_missing_file")
  expect_s3_class(missing, "quadrift_cli_missing_file")
})
