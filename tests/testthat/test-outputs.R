# The browser files under the rules of the programs that read them, written
# out from their parsers:
# - Juicebox's 2-D annotation parser (Feature2DParser): the first line is
#   the header, split on tabs; a later line with more tab-separated fields
#   than the header stops the load ("Line 2 has 8 entries while header has
#   1"), one with fewer than 6 is skipped; fields 2, 3, 5 and 6 are Java
#   ints; field 11, when there is one, is a colour; fields 12 on are
#   attributes named by the header.
# - HiGlass's `clodius aggregate bedpe --has-header`: drops exactly one first
#   line, then splits every non-blank line on white space, looks fields 1
#   and 4 up in the chromosome sizes and takes int() of fields 2, 3, 5, 6.
# - pyGenomeTracks' BED reader: skips lines starting with '#', 'track' or
#   'browser' and blank ones; the first other line sets the type: field 5 a
#   float (else only 4 fields are used, with a warning), 6 a strand, 7 and 8
#   ints (else BED6, warning), 9 an int or r,g,b (else BED8, warning), 10 an
#   int (else BED8, warning), 11 and 12 comma-separated ints (else BED9,
#   warning); fields after the 12th are ignored; every later line needs as
#   many fields, and start < end.
# - `bedtools sort -header -g <stem>.chrom.sizes`: keeps the header lines
#   (leading '#', 'track', 'browser'), needs every chromosome in the genome
#   file and whole starts and ends, takes a line of exactly 12 fields for
#   BED12 (fields 7, 8 and 10 whole numbers), and orders the lines by the
#   genome file's order of chromosomes, then by start.

java_int <- function(x) grepl("^[+-]?[0-9]+$", x) & abs(suppressWarnings(as.numeric(x))) <= 2^31 - 1
python_int <- function(x) grepl("^[[:space:]]*[+-]?[0-9]+[[:space:]]*$", x)
python_float <- function(x) !is.na(suppressWarnings(as.numeric(x)))
int_list <- function(x) grepl("^[0-9]+(,[0-9]+)*,?$", x)
rgb_field <- function(x) python_int(x) || grepl("^[0-9]+,[0-9]+,[0-9]+$", x)
fields_of <- function(line, split = "\t") strsplit(line, split, fixed = split == "\t")[[1]]

# The problems Juicebox finds in a BEDPE, and the features it keeps.
juicebox_bedpe <- function(lines) {
  header <- fields_of(lines[1])
  problems <- character()
  kept <- 0L
  for (k in seq_along(lines)[-1]) {
    # Java's split drops trailing empty fields
    tokens <- sub("\t+$", "", lines[k])
    tokens <- fields_of(tokens)
    if (length(tokens) > length(header)) {
      problems <- c(problems, sprintf("Line %d has %d entries while header has %d", k, length(tokens),
                                      length(header)))
      break
    }
    if (length(tokens) < 6) next
    if (!all(java_int(tokens[c(2, 3, 5, 6)]))) problems <- c(problems, sprintf("line %d: not an int", k))
    if (length(tokens) >= 11 && !grepl("^[0-9]{1,3},[0-9]{1,3},[0-9]{1,3}$", tokens[11])) {
      problems <- c(problems, sprintf("line %d: colour %s", k, tokens[11]))
    }
    kept <- kept + 1L
  }
  list(problems = problems, kept = kept)
}

clodius_bedpe <- function(lines, chroms) {
  problems <- character()
  rows <- trimws(lines[-1])
  rows <- rows[nzchar(rows)]
  for (line in rows) {
    parts <- strsplit(line, "[[:space:]]+")[[1]]
    if (length(parts) < 6 || !all(parts[c(1, 4)] %in% chroms) || !all(python_int(parts[c(2, 3, 5, 6)]))) {
      problems <- c(problems, line)
    }
  }
  list(problems = problems, kept = length(rows))
}

pygenometracks_bed <- function(lines) {
  data <- lines[!grepl("^(#|track|browser)", lines) & nzchar(trimws(lines))]
  warnings <- character()
  if (!length(data)) return(list(type = "bed6", warnings = warnings, kept = 0L))
  f <- fields_of(trimws(data[1]))
  if (length(f) == 1) stop("Only one field detected")
  n <- length(f)
  check <- list(list(5, python_float, 4), list(7, python_int, 6), list(8, python_int, 6),
                list(9, rgb_field, 8), list(10, python_int, 8), list(11, int_list, 9), list(12, int_list, 9))
  for (rule in check) {
    if (n >= rule[[1]] && !rule[[2]](f[rule[[1]]])) {
      warnings <- c(warnings, sprintf("field %d: %s", rule[[1]], f[rule[[1]]]))
      n <- rule[[3]]
      break
    }
  }
  if (n >= 6 && !f[6] %in% c("+", "-", ".")) warnings <- c(warnings, "strand")
  read <- max(c(3, 4, 5, 6, 8, 9, 12)[c(3, 4, 5, 6, 8, 9, 12) <= n])
  for (line in data) {
    g <- fields_of(trimws(line))
    if (read > 6 && length(g) < read) stop("line has fewer fields than the type: ", line)
    if (!(as.numeric(g[3]) > as.numeric(g[2]))) stop("start >= end: ", line)
  }
  list(type = if (read <= 6) "bed6" else paste0("bed", read), warnings = warnings, kept = length(data))
}

# Whether `bedtools sort -header -g sizes` would leave the file unchanged.
bedtools_sorted <- function(lines, sizes) {
  is_header <- grepl("^(#|track|browser)", lines)
  if (all(is_header)) return("")
  if (any(is_header[which(!is_header)[1]:length(lines)])) return("a header line after the data")
  data <- lines[!is_header]
  f <- strsplit(data, "\t", fixed = TRUE)
  chrom <- vapply(f, `[`, "", 1)
  start <- vapply(f, `[`, "", 2)
  end <- vapply(f, `[`, "", 3)
  if (!all(chrom %in% sizes$chrom)) return("a chromosome missing from the genome file")
  if (!all(grepl("^[0-9]+$", c(start, end)))) return("a start or end that is not a whole number")
  twelve <- lengths(f) == 12
  if (any(twelve) && !all(vapply(f[twelve], function(x) all(grepl("^[0-9]+$", x[c(7, 8, 10)])), NA))) {
    return("a 12-field line that is not BED12")
  }
  key <- order(match(chrom, sizes$chrom), as.numeric(start), method = "radix")
  if (!identical(key, seq_along(data))) return("not in the genome file's order")
  ""
}

browser_file_problems <- function(path, sizes) {
  lines <- readLines(path)
  header <- fields_of(lines[1])
  problems <- character()
  note <- function(what) problems <<- c(problems, what)
  if (!startsWith(lines[1], "#") || length(header) < 6) note("the first line is not a header of columns")
  if (any(grepl("^(#|track|browser)", lines[-1]))) note("a comment line after the header")
  widths <- lengths(strsplit(lines, "\t", fixed = TRUE))
  if (any(widths != length(header))) note("a line with another number of fields than the header")
  why <- bedtools_sorted(lines, sizes)
  if (nzchar(why)) note(paste("bedtools sort:", why))
  rows <- strsplit(lines[-1], "\t", fixed = TRUE)
  if (endsWith(path, ".bedpe")) {
    if (!identical(header[1:11], c("#chr1", "x1", "x2", "chr2", "y1", "y2", "name", "score", "strand1",
                                   "strand2", "color"))) note("BEDPE columns")
    jb <- juicebox_bedpe(lines)
    if (length(jb$problems) || jb$kept != length(rows)) note(paste("Juicebox:", c(jb$problems, "")[1]))
    cl <- clodius_bedpe(lines, sizes$chrom)
    if (length(cl$problems) || cl$kept != length(rows)) note(paste("clodius:", c(cl$problems, "")[1]))
    score <- vapply(rows, `[`, "", 8)
  } else {
    pg <- pygenometracks_bed(lines)
    if (length(pg$warnings) || (length(rows) && pg$type != "bed12") || pg$kept != length(rows)) {
      note(paste("pyGenomeTracks:", pg$type, paste(pg$warnings, collapse = "; ")))
    }
    score <- vapply(rows, `[`, "", 5)
  }
  if (!all(grepl("^[0-9]+$", score) & suppressWarnings(as.numeric(score)) <= 1000)) note("a score that is not a whole number 0..1000")
  problems
}

test_that("every browser file the command writes loads in Juicebox, HiGlass, pyGenomeTracks and bedtools", {
  mcool <- shipped_mcool()
  out <- new_dir()
  segment_file(mcool, out_dir = file.path(out, "domains"), resolution = 10000, band = 8, quiet = TRUE)
  segment_file(mcool, out_dir = file.path(out, "grid"), resolution = 10000, model = "grid", quiet = TRUE)
  segment_file(mcool, out_dir = file.path(out, "region"), chrom = "chrA", start = 0, end = 200000,
               resolution = 10000, band = 8, quiet = TRUE)
  segment_file(mcool, out_dir = file.path(out, "stability"), resolution = 10000, band = 8, stability = 4,
               score = "stability", quiet = TRUE)
  expect_match(readLines(file.path(out, "stability", "hic.boundaries.bed"), 1), "\tstrength\tstability$")
  bedtools <- Sys.which("bedtools")
  for (dir in file.path(out, c("domains", "grid", "region", "stability"))) {
    sizes <- utils::read.delim(file.path(dir, "hic.chrom.sizes"), header = FALSE, col.names = c("chrom", "length"),
                               colClasses = c("character", "integer"))
    expect_identical(sizes, contact_chroms(mcool, resolution = 10000)[c("chrom", "length")])
    files <- list.files(dir, pattern = "\\.(bed|bedpe)$", full.names = TRUE)
    expect_gte(length(files), 3)
    for (f in files) {
      expect_identical(browser_file_problems(f, sizes), character(), label = basename(f))
      if (nzchar(bedtools)) {
        sorted <- system2(bedtools, c("sort", "-header", "-g", shQuote(file.path(dir, "hic.chrom.sizes")),
                                      "-i", shQuote(f)), stdout = TRUE, stderr = FALSE)
        expect_identical(sorted, readLines(f), label = paste("bedtools sort", basename(f)))
      }
    }
  }
  # the grid model's status counts its diagonal blocks as the domains its files list
  status <- utils::read.delim(file.path(out, "grid", "hic.status.tsv"))
  for (ch in status$chrom) {
    bed <- read_browser_file(file.path(out, "grid", sprintf("hic.%s.domains.bed", ch)))
    blocks <- utils::read.delim(file.path(out, "grid", sprintf("hic.%s.blocks.tsv", ch)), comment.char = "#")
    expect_identical(status$domains[status$chrom == ch], nrow(bed))
    expect_identical(status$blocks[status$chrom == ch], nrow(blocks))
  }

  # the rules catch what the command wrote before: a comment line above the
  # header, a float in column 7, an NA score, a 12-field BEDPE
  old <- file.path(out, "old.bed")
  writeLines(c("# quadrift 0.1.0; model: domains", "chrA\t0\t80000\tchrA_domain_1\tNA\t.\t0.32"), old)
  expect_true(all(c("the first line is not a header of columns", "a score that is not a whole number 0..1000") %in%
                    browser_file_problems(old, sizes)))
  expect_length(pygenometracks_bed(readLines(old))$warnings, 1)
  writeLines(c("#chrom\tstart\tend\tname\tscore\tstrand\tlevel", "chrA\t0\t80000\tchrA_domain_1\t3\t.\t0.32"), old)
  expect_identical(pygenometracks_bed(readLines(old))$warnings, "field 7: 0.32")
  old_pe <- file.path(out, "old.bedpe")
  writeLines(c("# quadrift 0.1.0; model: domains", "#chrom1\tx1\tx2\tchrom2\ty1\ty2\tname\tscore",
               "chrA\t0\t80000\tchrA\t0\t80000\tchrA_domain_1\t1000"), old_pe)
  expect_true(all(c("a comment line after the header", "Juicebox: Line 2 has 8 entries while header has 1",
                    "clodius: #chrom1\tx1\tx2\tchrom2\ty1\ty2\tname\tscore") %in%
                    browser_file_problems(old_pe, sizes)))
  twelve <- file.path(out, "twelve.bedpe")
  writeLines(c(paste0("#", paste(c("chr1", "x1", "x2", "chr2", "y1", "y2", "name", "score", "strand1", "strand2",
                                  "color", "level"), collapse = "\t")),
               "chrA\t0\t80000\tchrA\t0\t80000\td1\t500\t.\t.\t0,0,255\t0.3"), twelve)
  expect_identical(browser_file_problems(twelve, sizes), "bedtools sort: a 12-field line that is not BED12")
  expect_match(juicebox_bedpe(c("# quadrift 0.1.0", "chrA\t0\t1\tchrA\t0\t1\tx\t1"))$problems,
               "Line 2 has 8 entries while header has 1", fixed = TRUE)
})

test_that("scores are on one fixed scale for every chromosome and the genome file", {
  scale <- list(
    list("contrast", c(-1, 0, log(2), log(10), Inf, NA), c(0L, 0L, 500L, 900L, 1000L, 0L)),
    list("strength", c(-2, 0, 2.5, 9.996, 12, NA), c(0L, 0L, 250L, 1000L, 1000L, 0L)),
    list("stability", c(0, 0.25, 0.9, 1), c(0L, 250L, 900L, 1000L)))
  for (case in scale) {
    expect_identical(quadrift:::bed_score(case[[2]], case[[1]]), case[[3]], label = case[[1]])
  }

  mcool <- shipped_mcool()
  out <- new_dir()
  res <- segment_file(mcool, out_dir = out, resolution = 10000, band = 8, quiet = TRUE)
  files <- list(list("domains.bed", "contrast", function(x) x$contrast),
                list("domains.bedpe", "contrast", function(x) x$contrast),
                list("boundaries.bed", "strength", function(x) x$strength))
  for (kind in files) {
    genome <- read_browser_file(file.path(out, paste0("hic.", kind[[1]])))
    own <- do.call(rbind, lapply(names(res), function(ch) read_browser_file(file.path(out, sprintf("hic.%s.%s", ch, kind[[1]])))))
    # the same rows, scores included, in the genome file as in each chromosome's
    expect_identical(genome, own, label = kind[[1]])
    expect_identical(genome$score, quadrift:::bed_score(kind[[3]](genome), kind[[2]]), label = kind[[1]])
  }
  # two chromosomes, each domain scored against its own map's background
  for (ch in names(res)) {
    seg <- res[[ch]]$segmentation
    d <- domains(seg)
    d <- d[d$kind == "domain", ]
    bed <- read_browser_file(file.path(out, sprintf("hic.%s.domains.bed", ch)))
    expect_identical(bed$score, as.integer(round(1000 * (1 - exp(-pmax(d$level - seg$background, 0))))))
  }
})

test_that("domains and boundaries round-trip through GRanges, 1-based and closed, with seqlengths", {
  skip_if_not_installed("GenomicRanges")
  skip_if_not_installed("GenomeInfoDb")
  f <- shipped_mcool()
  seg <- segmentation(read_contacts(f, "chrB", resolution = 10000), band = 8)
  for (what in c("domains", "boundaries")) {
    table <- get(what)(seg)
    gr <- get(what)(seg, as = "GRanges")
    expect_s4_class(gr, "GRanges")
    # the same base pairs: 0-based half-open [start, end) is 1-based [start + 1, end]
    back <- data.frame(chrom = as.character(GenomicRanges::seqnames(gr)), start = GenomicRanges::start(gr) - 1L,
                       end = GenomicRanges::end(gr), as.data.frame(S4Vectors::mcols(gr)), stringsAsFactors = FALSE)
    expect_identical(back, table, label = what)
    expect_identical(GenomeInfoDb::seqlengths(gr), c(chrB = 205000L), label = what)
    expect_identical(GenomicRanges::ranges(gr),
                     GenomicRanges::ranges(GenomicRanges::makeGRangesFromDataFrame(table, starts.in.df.are.0based = TRUE)))
  }
  expect_identical(methods::as(seg, "GRanges"), domains(seg, as = "GRanges"))
  # consecutive domains touch and do not overlap
  d <- domains(seg, as = "GRanges")
  expect_identical(GenomicRanges::start(d)[-1], GenomicRanges::end(d)[-length(d)] + 1L)
  expect_quadrift_error(domains(segmentation(example_map$counts), as = "GRanges"), "ranges_without_bins")
})
