# Crafted input files that attack the readers, one table per reader. A case
# is list(name, file, args, key, fields): read_contacts(file, ...args) must
# fail with error class quadrift_<key>, whose message is the template of
# `key` filled with the file and `fields` (or matches `pattern`). The text
# and RDS files are written here, from the package's own fixtures; the
# cooler files are committed in fixtures/crafted/, made by
# fixtures/make-crafted.py. Shared by test-read-hostile.R and the corpus
# of tools/fuzz.R.

crafted_case <- function(name, file, key, fields = list(), args = list(), pattern = NULL) {
  list(name = name, file = file, args = args, key = key, fields = fields, pattern = pattern)
}

# Lines of a fixture, changed by `edit`, written as `name` in `dir`.
crafted_lines <- function(dir, fixtures, from, name, edit) {
  lines <- readLines(file.path(fixtures, from))
  path <- file.path(dir, name)
  writeLines(edit(lines), path, useBytes = TRUE)
  path
}

# A file of exactly these bytes (no newline added).
crafted_bytes <- function(dir, name, text) {
  path <- file.path(dir, name)
  writeBin(charToRaw(text), path)
  path
}

# TopDom rows (chrom start end counts) with rows and columns permuted, or
# one start moved, keeping the matrix symmetric.
crafted_topdom <- function(lines, order = seq_along(lines), start_of = NULL) {
  fields <- strsplit(lines, "\t")
  rows <- lapply(fields[order], function(f) c(f[1:3], f[-(1:3)][order]))
  if (!is.null(start_of)) rows[[as.integer(start_of[1])]][2] <- start_of[2]
  vapply(rows, paste, "", collapse = "\t")
}

crafted_text_cases <- function(dir, fixtures) {
  pairs <- "hic.pairs.txt"
  lines_of_pairs <- length(readLines(file.path(fixtures, pairs)))
  hicpro <- file.path(dir, "ragged_10000.matrix")
  file.copy(file.path(fixtures, "hic_10000_abs.bed"), file.path(dir, "ragged_10000_abs.bed"))
  writeLines(replace(readLines(file.path(fixtures, "hic_10000.matrix")), 400, "40\t45"), hicpro)
  list(
    crafted_case("pairs with one extra field on line 300",
                 crafted_lines(dir, fixtures, pairs, "extra.pairs.txt",
                               function(l) replace(l, 300, paste0(l[300], "\t9"))),
                 "cli_ragged", list(300L, 8L, 1L, 7L)),
    crafted_case("triplets with a line of two fields",
                 crafted_lines(dir, fixtures, "hic.chrA.ij.txt", "ragged.ij.txt",
                               function(l) replace(l, 50, "2 25")),
                 "cli_ragged", list(50L, 2L, 1L, 3L)),
    crafted_case("a first line that fread would skip",
                 crafted_lines(dir, fixtures, "hic.chrA.ij.txt", "first.ij.txt", function(l) c("1 2", l)),
                 "cli_ragged", list(1L, 2L, 2L, 3L)),
    crafted_case("a HiC-Pro matrix with a line of two fields", hicpro, "cli_ragged", list(400L, 2L, 1L, 3L)),
    crafted_case("pairs whose last line is cut inside a field",
                 crafted_bytes(dir, "cut.pairs.txt", paste0(paste(readLines(file.path(fixtures, pairs)),
                                                                  collapse = "\n"), "\nchrB\t200000\t20")),
                 "read_last_line", list(lines_of_pairs + 1L, 3L, 7L)),
    crafted_case("pairs whose last line lost its count",
                 crafted_bytes(dir, "nocount.pairs.txt",
                               sub("[0-9]+\n?$", "", paste(readLines(file.path(fixtures, pairs)), collapse = "\n"))),
                 "read_not_finite_value", list("", lines_of_pairs, 7L)),
    crafted_case("pairs with a word for a count on line 2",
                 crafted_lines(dir, fixtures, pairs, "word.pairs.txt",
                               function(l) replace(l, 2, sub("[0-9]+$", "x", l[2]))),
                 "cli_non_numeric", list("x", 2L, 7L)),
    crafted_case("pairs with an infinite count",
                 crafted_lines(dir, fixtures, pairs, "inf.pairs.txt",
                               function(l) replace(l, 20, sub("[0-9]+$", "Inf", l[20]))),
                 "read_not_finite_value", list("Inf", 20L, 7L)),
    crafted_case("a pairs line at 1e12 bp",
                 crafted_lines(dir, fixtures, pairs, "far.pairs.txt",
                               function(l) c(l, "chrA\t999999990000\t1000000000000\tchrA\t999999990000\t1000000000000\t1")),
                 "read_too_large", pattern = "a map of 100,000,021 bins would need about 6\\.0 GB of memory"),
    crafted_case("triplets naming bin 1e9",
                 crafted_bytes(dir, "far.ij.txt", "1 1 5\n1 2 3\n2 2 4\n1000000000 1000000000 1\n"),
                 "read_too_large", pattern = "a map of 1,000,000,000 bins and 4 pixels would need about 59\\.6 GB"),
    crafted_case("TopDom rows out of order",
                 crafted_lines(dir, fixtures, "hic.topdom.txt", "unsorted.topdom.txt",
                               function(l) crafted_topdom(l, replace(seq_along(l), 3:4, 4:3))),
                 "read_bins_order", list("chrA", 4L, "20000", "30000", "40000")),
    crafted_case("TopDom bins that overlap",
                 crafted_lines(dir, fixtures, "hic.topdom.txt", "overlap.topdom.txt",
                               function(l) crafted_topdom(l, start_of = c(6, "45000"))),
                 "read_bins_order", list("chrA", 6L, "45000", "40000", "50000")),
    crafted_case("a pairs chromosome whose name is not UTF-8",
                 crafted_lines(dir, fixtures, pairs, "latin1.pairs.txt",
                               function(l) c(l, "chr\xe9\t0\t10000\tchr\xe9\t0\t10000\t3")),
                 "read_chrom_name", list(3L, "chr\\xe9"))
  )
}
