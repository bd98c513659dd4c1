# The command line on a whole file: every chromosome through segment_maps(),
# the genome-wide BED, the status table, failures and --workers.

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

test_that("the command writes every chromosome and genome-wide files in the file's order of chromosomes", {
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
  genome_files <- paste0("hic.", c("domains.bed", "domains.bedpe", "boundaries.bed", "chrom.sizes", "status.tsv"))
  expect_setequal(everything_in(out), c(per_chrom, genome_files))

  # the same domains of every level as segment_maps() finds, in one file
  batch <- segment_maps(mcool, resolution = 10000, band = 8, levels = 0:2)
  expected <- as.data.frame(batch)
  expected <- expected[expected$kind == "domain", ]
  expect_setequal(expected$tier, 0:2)
  genome <- read_browser_file(file.path(out, "hic.domains.bed"))
  expect_identical(genome$chrom, expected$chrom)
  expect_identical(genome$start, expected$start)
  expect_identical(genome$end, expected$end)
  expect_equal(genome$level, expected$level, tolerance = 1e-9)
  expect_identical(genome$tier, expected$tier)
  sizes <- utils::read.delim(file.path(out, "hic.chrom.sizes"), header = FALSE, col.names = c("chrom", "length"))
  expect_identical(sizes, data.frame(chrom = c("chrA", "chrB"), length = c(300000L, 205000L)))
  # each chromosome's lines as its own file has them, in the file's order
  for (kind in c("domains.bed", "domains.bedpe", "boundaries.bed")) {
    lines <- readLines(file.path(out, paste0("hic.", kind)))
    own <- lapply(c("chrA", "chrB"), function(ch) readLines(file.path(out, sprintf("hic.%s.%s", ch, kind))))
    expect_identical(lines, c(own[[1]], own[[2]][-1]), label = kind)
  }

  status <- utils::read.delim(file.path(out, "hic.status.tsv"), stringsAsFactors = FALSE)
  expect_identical(names(status), c("chrom", "bins", "domains", "blocks", "status", "seconds", "message"))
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
                    paste0("two.", c("domains.bed", "domains.bedpe", "boundaries.bed", "chrom.sizes", "status.tsv"))))
  status <- utils::read.delim(file.path(out, "two.status.tsv"), stringsAsFactors = FALSE)
  expect_identical(status$status, c("ok", "error"))
  expect_identical(status$message, c("", why))
  genome <- read_browser_file(file.path(out, "two.domains.bed"))
  expect_identical(unique(genome$chrom), "chrA")
  expect_identical(genome$name, read_browser_file(file.path(out, "two.chrA.domains.bed"))$name)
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
