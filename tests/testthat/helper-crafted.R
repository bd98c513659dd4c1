# Crafted input files that attack the readers, one table per reader. A case
# is list(name, file, args, key, fields): read_contacts(file, ...args) must
# fail with error class quadrift_<key>, whose message is the template of
# `key` filled with the file and `fields` (or matches `pattern`). The text
# and RDS files are written here, from the package's own fixtures; the
# cooler files are committed in fixtures/crafted/, made by
# fixtures/make-crafted.py. Shared by test-read-hostile.R and the corpus
# of tools/fuzz.R.

crafted_case <- function(name, file, key, fields = list(), args = list(), pattern = NULL, options = list()) {
  list(name = name, file = file, args = args, key = key, fields = fields, pattern = pattern, options = options)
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
  bomb <- file.path(dir, "bomb.ij.txt.gz")
  con <- gzfile(bomb, "w")
  writeLines(rep("1 1 1", 2e6), con)  # 12 MB of text in a file of a few KB
  close(con)
  list(
    crafted_case("compressed text that unpacks past the budget", bomb, "read_too_large",
                 list("its text (more than 12,000,000 bytes decompressed)", "45.8 MB", "16.0 MB"),
                 options = list(quadrift.read_budget = 2^24)),
    crafted_case("pairs with one extra field on line 300",
                 crafted_lines(dir, fixtures, pairs, "extra.pairs.txt",
                               function(l) replace(l, 300, paste0(l[300], "\t9"))),
                 "read_ragged", list(300L, 8L, 1L, 7L)),
    crafted_case("triplets with a line of two fields",
                 crafted_lines(dir, fixtures, "hic.chrA.ij.txt", "ragged.ij.txt",
                               function(l) replace(l, 50, "2 25")),
                 "read_ragged", list(50L, 2L, 1L, 3L)),
    crafted_case("a first line that fread would skip",
                 crafted_lines(dir, fixtures, "hic.chrA.ij.txt", "first.ij.txt", function(l) c("1 2", l)),
                 "read_ragged", list(1L, 2L, 2L, 3L)),
    crafted_case("a HiC-Pro matrix with a line of two fields", hicpro, "read_ragged", list(400L, 2L, 1L, 3L)),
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
                 "read_non_numeric", list("x", 2L, 7L)),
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

# A saved object with one attribute (a slot) set without any check.
crafted_rds <- function(dir, name, object, ...) {
  changes <- list(...)
  for (slot in names(changes)) attr(object, slot) <- changes[[slot]]
  path <- file.path(dir, name)
  saveRDS(object, path)
  path
}

# The serialization of `object` with the string `from` replaced by `to`
# (both written as R writes a string: its length, then its bytes).
crafted_rds_bytes <- function(dir, name, object, from, to) {
  bytes <- serialize(object, NULL, xdr = TRUE, version = 3)
  text <- function(s) c(writeBin(nchar(s, "bytes"), raw(), size = 4, endian = "big"), charToRaw(s))
  old <- text(from)
  at <- which(vapply(seq_len(length(bytes) - length(old) + 1),
                     function(k) identical(bytes[k:(k + length(old) - 1)], old), NA))[1]
  path <- file.path(dir, name)
  writeBin(c(bytes[seq_len(at - 1)], text(to), bytes[-seq_len(at + length(old) - 1)]), path)
  path
}

crafted_rds_cases <- function(dir, fixtures) {
  map <- quadrift::read_contacts(file.path(fixtures, "hic.cool"), "chrA")
  general <- methods::as(map$matrix, "generalMatrix")
  p <- map$matrix@p
  int <- function(v) writeBin(as.integer(v), raw(), size = 4, endian = "big")
  xdr_header <- serialize(NULL, NULL, xdr = TRUE, version = 2)[1:14]
  huge_vector <- file.path(dir, "huge-length.rds")
  writeBin(c(xdr_header, int(14), int(2^28), raw(64)), huge_vector)  # 2^28 doubles, 64 bytes of them
  bomb <- file.path(dir, "bomb.rds")
  saveRDS(matrix(0, 2000, 2000), bomb)  # 32 MB of zeros in a 40 KB file
  ragged_frame <- file.path(dir, "ragged-frame.rds")
  saveRDS(structure(list(i = c(1, 2, 3), j = c(1, 2), x = c(1, 1, 1)), class = "data.frame",
                    row.names = c(NA, -3L)), ragged_frame)
  list(
    crafted_case("a contact map whose column pointers run past its row indices",
                 crafted_rds(dir, "map-p.rds", `[[<-`(map, "matrix", `attr<-`(map$matrix, "p", replace(p, 5, 1000000L)))),
                 "read_matrix_invalid", pattern = "holds a matrix that is not well formed: .*'p' slot"),
    crafted_case("a dgCMatrix whose row index is out of range",
                 crafted_rds(dir, "dgc-i.rds", general, i = replace(general@i, 3, 1000000L)),
                 "read_matrix_invalid", pattern = "'i' slot has elements not in"),
    crafted_case("a dgCMatrix whose Dim disagrees with its column pointers",
                 crafted_rds(dir, "dgc-dim.rds", general, Dim = c(30L, 300000L)),
                 "read_matrix_invalid", pattern = "'p' slot does not have length Dim\\[2\\]\\+1"),
    crafted_case("a dgCMatrix with fewer values than row indices",
                 crafted_rds(dir, "dgc-x.rds", general, x = general@x[-1]),
                 "read_matrix_invalid", pattern = "'i' and 'x' slots do not have equal length"),
    crafted_case("a dgCMatrix with more row indices than its last column pointer",
                 crafted_rds(dir, "dgc-long.rds", general, i = c(general@i, 0L), x = c(general@x, 1)),
                 "read_matrix_invalid", list("'i' slot does not have length p[ncol + 1]")),
    crafted_case("a base matrix whose dim does not match its length",
                 crafted_rds(dir, "dim.rds", with_unchecked_dim(as.double(1:6), c(3L, 3L))),
                 "read_matrix_invalid", list("its \"dim\" 3 x 3 does not match its length 6")),
    crafted_case("a data frame of triplets whose columns differ in length", ragged_frame,
                 "read_matrix_invalid", list("its columns differ in length")),
    crafted_case("a contact map whose mask is of another length",
                 crafted_rds(dir, "map-masked.rds", `[[<-`(map, "masked", c(TRUE, FALSE))),
                 "read_rds_bad_map", list(quadrift:::error_text("bad_masked", 30L))),
    crafted_case("a namespace reference",
                 crafted_rds(dir, "namespace.rds", list(matrix = diag(2), env = asNamespace("stats"))),
                 "read_rds_untrusted",
                 list("it holds a reference to a package or namespace (reading it loads the package), which reading could run",
                      format(getRversion()))),
    crafted_case("an S4 object of a class of another package",
                 crafted_rds(dir, "s4.rds", asS4(structure(list(), class = structure("Foo", package = "splines")))),
                 "read_rds_untrusted",
                 list("an S4 object of class Foo (package splines), not a matrix of the Matrix package",
                      format(getRversion()))),
    crafted_case("an ALTREP vector of a class of another package",
                 crafted_rds_bytes(dir, "altrep.rds", 1:10, "base", "splines"),
                 "read_rds_untrusted",
                 list("it holds an ALTREP object of class compact_intseq of package splines (reading it loads the package), which reading could run",
                      format(getRversion()))),
    crafted_case("a compact sequence of 1e10 numbers",
                 crafted_rds(dir, "sequence.rds", 1:1e10), "read_too_large",
                 list("its content", "223.5 GB", "4.0 GB")),
    crafted_case("a length field of 2^28 doubles", huge_vector, "read_too_large",
                 list("its content", "6.0 GB", "4.0 GB")),
    crafted_case("a small file that unpacks past the budget", bomb, "read_too_large",
                 list("its content", "91.6 MB", "16.0 MB"), options = list(quadrift.read_budget = 2^24))
  )
}

# The committed coolers of fixtures/crafted/ (make-crafted.py): each is
# refused. (base.cool reads, and so do bin1-negative.cool and
# bin1-range.cool: the reader takes a pixel's row from the row index, not
# from pixels/bin1_id.)
crafted_cooler_cases <- function(fixtures) {
  file <- function(name) file.path(fixtures, "crafted", name)
  at <- function(name) list(resolution = 10000)
  inconsistent <- function(name, why, args = list()) crafted_case(name, file(name), "read_cooler_inconsistent", list(why), args)
  list(
    inconsistent("offset-1e9.cool", "indexes/chrom_offset ends at 1,000,000,000 bins, but bins/start holds 11"),
    crafted_case("huge-bins.cool", file("huge-bins.cool"), "read_too_large",
                 list("a map of 1,000,000,000 bins", "59.6 GB", "4.0 GB")),
    crafted_case("huge-pixels.cool", file("huge-pixels.cool"), "read_too_large",
                 list("a map of 6 bins and 2,000,000,000 pixels", "178.8 GB", "4.0 GB"), list(chrom = "chrA")),
    inconsistent("short-lengths.cool", "chroms/length holds 1 values for the 2 names of chroms/name"),
    inconsistent("offset-vs-bins.cool",
                 "bins/chrom puts bin 5 on chromosome chrA, but indexes/chrom_offset puts it on chrB"),
    inconsistent("bin1-offset.cool", "indexes/bin1_offset ends at pixel 32, but the pixel table holds 27"),
    inconsistent("bin2-1e9.cool", "pixels/bin2_id holds 1000000000, outside the 11 bins"),
    inconsistent("count-inf.cool", "pixels/count holds Inf, not a finite number"),
    crafted_case("latin1-name.cool", file("latin1-name.cool"), "read_chrom_name", list(2L, "chr\\xe9")),
    inconsistent("mislabelled.mcool", "the group resolutions/10000 holds bins of 5000 bp (its bin-size)", at()),
    inconsistent("mislabelled-size.mcool", "the group resolutions/10000 holds bins of 5000 bp", at()),
    crafted_case("empty-resolutions.mcool", file("empty-resolutions.mcool"), "read_no_resolutions")
  )
}

## The corpus of the fuzz (tools/fuzz.R and test-fuzz.R): every crafted
## file and the package's own fixtures, each mutated at random.

# The fixtures directory: the test suite's, or the one tools/fuzz.R names.
crafted_fixtures <- function() {
  dir <- getOption("quadrift.test_fixtures")
  if (is.null(dir)) testthat::test_path("fixtures") else dir
}

crafted_corpus_cache <- new.env()

# The corpus, written once per R process: a data frame of file and kind
# ("text", "binary" (RDS, compressed text) or "hdf5").
crafted_corpus <- function() {
  if (!is.null(crafted_corpus_cache$files)) return(crafted_corpus_cache$files)
  fixtures <- crafted_fixtures()
  dir <- tempfile("quadrift-corpus-")
  dir.create(dir)
  map_rds <- file.path(dir, "map.rds")
  saveRDS(quadrift::read_contacts(shipped_mcool(), "chrB", resolution = 20000), map_rds)
  hicpro <- file.path(dir, c("hic_10000.matrix", "hic_10000_abs.bed"))
  file.copy(file.path(fixtures, basename(hicpro)), hicpro)
  cases <- c(crafted_text_cases(dir, fixtures), crafted_rds_cases(dir, fixtures), crafted_cooler_cases(fixtures))
  files <- unique(c(vapply(cases, `[[`, "", "file"), map_rds, hicpro[1],
                    file.path(fixtures, c("hic.pairs.txt", "hic.chrA.ij.txt", "hic.topdom.txt", "hic.chrA.csv",
                                          "hic.cool")), shipped_mcool(),
                    file.path(fixtures, "crafted", c("base.cool", "long-name.cool"))))
  kind <- ifelse(grepl("\\.(m?cool)$", files), "hdf5", ifelse(grepl("\\.(rds|gz)$", files), "binary", "text"))
  crafted_corpus_cache$files <- data.frame(file = files, kind = kind, stringsAsFactors = FALSE)
  crafted_corpus_cache$files
}

# One corpus file and a mutation of it: none, cut at a random byte, random
# bytes changed, or (text) a line removed, repeated or given a hostile field.
# HDF5 files are only cut: a changed byte inside HDF5's own structures
# tests the HDF5 library, not this package.
fuzz_corpus_file <- function() {
  corpus <- crafted_corpus()
  k <- sample.int(nrow(corpus), 1)
  kind <- corpus$kind[k]
  choices <- c("none", "cut", if (kind != "hdf5") "bytes", if (kind == "text") c("drop line", "repeat line", "field"))
  mutation <- fuzz_pick(choices)
  list(value = list(file = corpus$file[k], mutation = mutation, seed = sample.int(1e6, 1)),
       kind = sprintf("%s %s: %s", kind, basename(corpus$file[k]), mutation))
}

# Writes the mutated copy (beside a copy of a HiC-Pro bins file) and reads it
# under a small read budget.
fuzz_read_corpus <- function(input = NULL, band = NULL) {
  # (a hostile value in place of the file)
  if (!is.list(input) || !identical(names(input), c("file", "mutation", "seed"))) {
    return(quadrift::read_contacts(input, band = band))
  }
  dir <- tempfile("fuzz-read-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  copy <- file.path(dir, basename(input$file))
  bed <- sub("\\.matrix$", "_abs.bed", input$file)
  if (bed != input$file && file.exists(bed)) file.copy(bed, dir)
  bytes <- readBin(input$file, "raw", file.size(input$file))
  set.seed(input$seed)
  at <- sample.int(max(1, length(bytes)), 1)
  lines <- if (grepl("line|field", input$mutation)) strsplit(rawToChar(bytes), "\n", fixed = TRUE, useBytes = TRUE)[[1]] else ""
  line <- sample.int(max(1, length(lines)), 1)
  bytes <- switch(input$mutation,
    none = bytes,
    cut = bytes[seq_len(at - 1)],
    bytes = replace(bytes, sample.int(length(bytes), min(3, length(bytes))), as.raw(sample.int(256, 3, TRUE) - 1)),
    `drop line` = charToRaw(paste(lines[-line], collapse = "\n")),
    `repeat line` = charToRaw(paste(append(lines, lines[line], line), collapse = "\n")),
    field = charToRaw(paste(replace(lines, line, sub("[^\t ,]*$", useBytes = TRUE, fuzz_pick(c("NA", "", "x", "-1", "1e300", "Inf", "0.5", "1e12", "1\t2")),
                                                    lines[line])), collapse = "\n")))
  writeBin(bytes, copy)
  old <- options(quadrift.read_budget = 2^28)
  on.exit(options(old), add = TRUE)
  quadrift::read_contacts(copy, resolution = if (grepl("mcool$", copy)) 10000, band = band)
}

# A map read from a corpus file: square, symmetric, finite, with one bin
# row per bin and one mask flag per bin.
check_corpus_map <- function(result, args, output) {
  if (!inherits(result, "quadrift_contacts")) return("not a contact map")
  M <- result$matrix
  problems <- character()
  if (!methods::is(M, "dsCMatrix") || !isTRUE(methods::validObject(M, test = TRUE))) problems <- "matrix"
  else if (any(!is.finite(M@x))) problems <- "values not finite"
  n <- nrow(M)
  if (!is.null(result$bins) && nrow(result$bins) != n) problems <- c(problems, "bins")
  if (length(result$masked) != n) problems <- c(problems, "masked")
  if (length(output)) problems <- c(problems, "printed output")
  problems
}
