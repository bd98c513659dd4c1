# The command line on a whole file: every chromosome through segment_maps(),
# the genome-wide BED, the status table, failures and --workers.

read_bed <- function(path) {
  bed <- utils::read.delim(path, header = FALSE, comment.char = "#", stringsAsFactors = FALSE)
  names(bed) <- c("chrom", "start", "end", "name", "score", "strand", "level", "tier")[seq_along(bed)]
  bed
}

# Two chromosomes, the second with every bin masked, as an RDS contact map.
two_chromosomes_one_bad <- function(dir) {
  counts <- example_map$counts
  M <- Matrix::bdiag(counts, matrix(1, 20, 20))
  bins <- data.frame(chrom = rep(c("chrA", "chrB"), c(60, 20)), start = c(0:59, 0:19) * 10000,
                     end = c(1:60, 1:20) * 10000)
  path <- file.path(dir, "two.rds")
  saveRDS(contact_map(M, bins = bins, masked = rep(c(FALSE, TRUE), c(60, 20))), path)
  path
}

test_that("the command writes every chromosome and one genome-wide BED sorted by chromosome and start", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  skip_if_not_installed("future")
  mcool <- test_path("fixtures", "hic.mcool")
  dir <- new_dir()
  out <- file.path(dir, "out")
  res <- run_command(c(shQuote(mcool), "--resolution", "10000", "--band", "8", "--workers", "2",
                     "--levels", "0:2", "--out-dir", shQuote(out), "--quiet"), dir)
  expect_identical(res$status, 0L, label = paste(res$stderr, collapse = "\n"))
  per_chrom <- as.vector(outer(c("hic.chrA.", "hic.chrB."),
                               c("domains.bed", "domains.bedpe", "boundaries.bed", "score.bedgraph", "blocks.tsv"),
                               paste0))
  expect_setequal(everything_in(out), c(per_chrom, "hic.domains.bed", "hic.status.tsv"))

  # the same domains of every level as segment_maps() finds, in one file
  batch <- segment_maps(mcool, resolution = 10000, band = 8, levels = 0:2)
  expected <- as.data.frame(batch)
  expected <- expected[expected$kind == "domain", ]
  expect_setequal(expected$tier, 0:2)
  genome <- read_bed(file.path(out, "hic.domains.bed"))
  expect_identical(genome$chrom, expected$chrom)
  expect_identical(genome$start, as.integer(expected$start))
  expect_identical(genome$end, as.integer(expected$end))
  expect_equal(genome$level, expected$level, tolerance = 1e-9)
  expect_identical(genome$tier, expected$tier)
  expect_identical(order(genome$chrom, genome$start, method = "radix"), seq_len(nrow(genome)))
  expect_match(readLines(file.path(out, "hic.domains.bed"), 1), "; chrom: chrA,chrB;", fixed = TRUE)
  # and each chromosome's lines as its own file names them
  for (ch in c("chrA", "chrB")) {
    own <- read_bed(file.path(out, sprintf("hic.%s.domains.bed", ch)))
    mine <- genome[genome$chrom == ch, ]
    expect_identical(mine$name, own$name)
    expect_identical(mine[c("start", "end")], own[c("start", "end")], ignore_attr = TRUE)
  }

  status <- utils::read.delim(file.path(out, "hic.status.tsv"), stringsAsFactors = FALSE)
  expect_identical(names(status), c("chrom", "bins", "domains", "status", "seconds", "message"))
  expect_identical(status$chrom, c("chrA", "chrB"))
  expect_identical(status$bins, c(30L, 21L))
  expect_identical(status$domains, batch$status$domains)
  expect_identical(status$status, c("ok", "ok"))
})

test_that("a failed chromosome is listed, the others are written, and the exit status is 1", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  dir <- new_dir()
  input <- two_chromosomes_one_bad(dir)
  out <- file.path(dir, "out")
  res <- run_command(c(shQuote(input), "--trust-rds", "--out-dir", shQuote(out), "--quiet"), dir)
  expect_identical(res$status, 1L)
  why <- error_text("domain_all_masked", "x")
  expect_identical(res$stderr, paste0("quadrift-segment: error: ",
                                      error_text("cli_failed_maps", 1L, 2L, sprintf("chrB (%s)", why),
                                                 file.path(normalizePath(out), "two.status.tsv"))))
  expect_setequal(everything_in(out),
                  c(paste0("two.chrA.", c("domains.bed", "domains.bedpe", "boundaries.bed", "score.bedgraph",
                                          "blocks.tsv")),
                    "two.domains.bed", "two.status.tsv"))
  status <- utils::read.delim(file.path(out, "two.status.tsv"), stringsAsFactors = FALSE)
  expect_identical(status$status, c("ok", "error"))
  expect_identical(status$message, c("", why))
  genome <- read_bed(file.path(out, "two.domains.bed"))
  expect_identical(unique(genome$chrom), "chrA")
  expect_identical(genome$name, read_bed(file.path(out, "two.chrA.domains.bed"))$name)
})

test_that("--workers takes a whole number of workers", {
  for (bad in c("0", "two", "1.5")) {
    expect_error(quadrift:::parse_cli_args(c("x.cool", "--workers", bad)),
                 error_text("not_size", "--workers", describe_value(bad)), fixed = TRUE)
  }
  expect_identical(quadrift:::parse_cli_args(c("x.cool", "--workers=3"))$workers, 3L)
})

test_that("the header of a genome-wide file lists the chromosomes as they are named", {
  # names of different lengths must not be padded to a common width
  header <- quadrift:::output_header(list(model = "domains", chrom = c("chr1", "chr10", "chrX"),
                                          resolution = c(10000, 10000)))
  expect_match(header, "; chrom: chr1,chr10,chrX;", fixed = TRUE)
  expect_match(header, "; resolution: 10000,10000;", fixed = TRUE)
})
