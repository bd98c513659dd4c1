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
  mcool <- shipped_mcool()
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

genome <- test_path("fixtures", "genome.cool")

# The first line the command prints on stderr, in its own terms.
cli_error <- function(key, ...) paste0("quadrift-segment: error: ", error_text(key, ..., style = "cli"))

test_that("whole-genome runs give a status for every contig, skip contigs without data and check options first", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  all3 <- c(chr1 = "ok", chrM = "skipped", chrUn = "skipped")
  # (options) -> (status per contig, or NULL when nothing may be read; exit
  # status; the first line of stderr, or a start of it, or NA for none)
  cases <- list(
    list(args = character(), status = all3, exit = 0L, first = NA),
    list(args = c("--normalization", "raw"), status = all3, exit = 0L, first = NA),
    list(args = c("--region", "chrM"), status = c(chrM = "skipped"), exit = 0L, first = NA),
    list(args = c("--region", "chr1", "--band", "3"), status = c(chr1 = "ok"), exit = 0L,
         first = paste0("quadrift-segment: warning: chr1: ",
                        error_text("domain_below_floor", "band", 3L, 5L, style = "cli"))),
    list(args = c("--k", "60"), status = c(chr1 = "error", chrM = "skipped", chrUn = "skipped"), exit = 1L,
         first = "quadrift-segment: error: 1 of 3 chromosomes failed: chr1 (--k 60 domains do not fit in this map"),
    list(args = c("--band", "1"), status = NULL, exit = 1L, first = cli_error("domain_band", "1")),
    list(args = c("--band", "2.5"), status = NULL, exit = 1L, first = cli_error("domain_band", "2.5")),
    list(args = c("--normalization", "KR"), status = NULL, exit = 1L,
         first = cli_error("read_unknown_normalization", genome, "KR", "balanced, raw, weight, none")),
    list(args = c("--model", "grid", "--band", "6"), status = NULL, exit = 1L,
         first = cli_error("domain_option", "band")),
    list(args = c("--min-size", "4", "--max-size", "3"), status = NULL, exit = 1L,
         first = cli_error("domain_min_above_max", 4L, "3")),
    list(args = c("--penalty", "0"), status = NULL, exit = 1L, first = cli_error("bad_penalty", "0")),
    list(args = c("--k", "two"), status = NULL, exit = 1L,
         first = paste0("quadrift-segment: error: ", error_text("not_number", "k", "\"two\"", style = "cli"))),
    list(args = c("--band", "90", "--max-memory", "0.001"), status = NULL, exit = 1L,
         first = "quadrift-segment: error: on this map of 100 bins, a --band of 90 bins needs about"),
    list(args = c("--resolution", "5000"), status = NULL, exit = 1L,
         first = cli_error("read_no_resolution", genome, "5000", "10000"))
  )
  for (case in cases) {
    label <- paste(c("genome.cool", case$args), collapse = " ")
    dir <- new_dir()
    out <- file.path(dir, "out")
    res <- run_command(c(shQuote(genome), case$args, "--quiet", "--out-dir", shQuote(out)), dir)
    expect_identical(res$status, case$exit, label = label)
    if (is.na(case$first)) {
      expect_length(res$stderr, 0)
    } else {
      expect_true(length(res$stderr) > 0 && startsWith(res$stderr[1], case$first),
                  label = paste(label, "stderr:", res$stderr[1]))
    }
    if (is.null(case$status)) {
      expect_false(dir.exists(out), label = label)
      next
    }
    status <- utils::read.delim(file.path(out, "genome.status.tsv"), stringsAsFactors = FALSE)
    expect_identical(stats::setNames(status$status, status$chrom), case$status, label = label)
    # a contig skipped has its reason and no domain file
    skipped <- status$chrom[status$status == "skipped"]
    expect_true(all(nzchar(status$message[status$status != "ok"])), label = label)
    expect_false(any(file.exists(file.path(out, paste0("genome.", skipped, ".domains.bed")))), label = label)
  }
})

test_that("the reasons for skipping say what the contig lacks", {
  res <- segment_maps(genome)
  expect_identical(res$status$status, c("ok", "skipped", "skipped"))
  expect_identical(res$status$domains[2:3], c(0L, 0L))
  expect_identical(res$status$message[2:3],
                   c(error_text("unusable_bins", "1 bin", 2L), error_text("unusable_all_masked", 12L)))
  raw <- segment_maps(genome, normalization = "raw")
  expect_identical(raw$status$message[3], error_text("unusable_no_contacts"))
  expect_output(print(res), "Segmentation of 3 maps: 1 ok, 2 skipped, 0 failed", fixed = TRUE)
  expect_output(print(summary(res)), "1 ok (0 read back), 2 skipped, 0 failed", fixed = TRUE)
})

test_that("no domain spans the stretch of chr1 without contacts", {
  # bins 46..70 of chr1 (450-700 kb) hold no contact; the blocks on either
  # side of it are enriched alike, so that a domain may span them
  for (normalization in c("balanced", "raw")) {
    seg <- segmentation(read_contacts(genome, "chr1", normalization = normalization))
    expect_true(all(seg$masked[46:70]), label = normalization)
    d <- domains(seg)
    d <- d[d$kind == "domain", ]
    expect_false(any(d$start < 700000 & d$end > 450000), label = normalization)
    # the first three planted domains are found
    expect_identical(d$start[1:3], c(0L, 150000L, 300000L), label = normalization)
  }
})

test_that("a failed chromosome is listed, the others are written, and the exit status is 1", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  dir <- new_dir()
  input <- two_chromosomes_one_bad(dir)
  out <- file.path(dir, "out")
  # chrA has 60 bins: at most 30 domains fit; chrB, every bin masked, is skipped
  res <- run_command(c(shQuote(input), "--trust-rds", "--k", "31", "--out-dir", shQuote(out), "--quiet"), dir)
  expect_identical(res$status, 1L)
  why <- error_text("domain_k_too_large", 31L, 30L, 2L, 60L, style = "cli")
  expect_identical(res$stderr, paste0("quadrift-segment: error: ",
                                      error_text("failed_maps", 1L, 2L, sprintf("chrA (%s)", why),
                                                 file.path(normalizePath(out), "two.status.tsv"))))
  status <- utils::read.delim(file.path(out, "two.status.tsv"), stringsAsFactors = FALSE)
  expect_identical(status$status, c("error", "skipped"))
  expect_identical(status$message, c(why, error_text("unusable_all_masked", 20L)))
  # no chromosome file: chrA failed, chrB was skipped
  expect_false(any(grepl("^two\\.chr[AB]\\.", everything_in(out))))

  # without --k chrA is written and chrB skipped: the run succeeds
  res <- run_command(c(shQuote(input), "--trust-rds", "--out-dir", shQuote(out), "--quiet"), dir)
  expect_identical(res$status, 0L)
  expect_setequal(everything_in(out),
                  c(paste0("two.chrA.", c("domains.bed", "domains.bedpe", "boundaries.bed", "score.bedgraph",
                                          "blocks.tsv")),
                    paste0("two.", c("domains.bed", "domains.bedpe", "boundaries.bed", "chrom.sizes", "status.tsv"))))
  genome <- read_browser_file(file.path(out, "two.domains.bed"))
  expect_identical(unique(genome$chrom), "chrA")
  expect_identical(genome$name, read_browser_file(file.path(out, "two.chrA.domains.bed"))$name)
})

test_that("--workers takes a whole number of workers", {
  withr::local_options(quadrift.message_style = "cli")
  for (bad in c("0", "two", "1.5")) {
    expect_error(quadrift:::parse_cli_args(c("x.cool", "--workers", bad)),
                 error_text("not_size", "workers", describe_value(bad), style = "cli"), fixed = TRUE)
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
