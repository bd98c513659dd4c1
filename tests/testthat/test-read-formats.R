# Storage modes, bins, layouts, compression and normalisations of the
# readers. The fixtures are made by fixtures/make-format-fixtures.py; the
# oracles are cooler's own dumps of them, and the domains of the .mcool's
# balanced values for the same values written in other tools' layouts.

fixture <- function(...) test_path("fixtures", ...)

# The dense matrix of cooler's --join dump for the bins listed (chrom,
# start), with pixels as stored: no mirroring unless `mirror`.
dump_matrix <- function(pixels, bins, band = Inf, mirror = FALSE) {
  key <- paste(bins$chrom, bins$start)
  i <- match(paste(pixels$chrom1, pixels$start1), key)
  j <- match(paste(pixels$chrom2, pixels$start2), key)
  ok <- !is.na(i) & !is.na(j) & abs(i - j) < band
  M <- matrix(0, nrow(bins), nrow(bins))
  M[cbind(i[ok], j[ok])] <- pixels$count[ok]
  if (mirror) M[cbind(j[ok], i[ok])] <- pixels$count[ok]
  M
}

test_that("square storage is read as stored: asymmetric maps stay asymmetric, band and chunks alike", {
  cool <- fixture("square.cool")
  px <- utils::read.delim(fixture("square.pixels.tsv"), stringsAsFactors = FALSE)
  all_bins <- data.frame(chrom = rep(c("chrS1", "chrS2"), c(6, 4)), start = c(0:5, 0:3) * 10)
  cases <- list(
    list(chrom = "chrS1", symmetric = FALSE),
    list(chrom = "chrS2", symmetric = TRUE),   # its triangles agree
    list(chrom = NULL, symmetric = FALSE),     # with trans pixels both ways
    list(chrom = "chrS1", band = 2, symmetric = FALSE),
    list(chrom = NULL, band = 3, chunk = 2, symmetric = FALSE)
  )
  for (case in cases) {
    label <- paste(c(case$chrom, "genome")[1], case$band, case$chunk)
    old <- options(quadrift.cooler_chunk = if (is.null(case$chunk)) 2^20 else case$chunk)
    m <- read_contacts(cool, case$chrom, normalization = "raw", band = case$band)
    options(old)
    bins <- if (is.null(case$chrom)) all_bins else all_bins[all_bins$chrom == case$chrom, ]
    band <- if (is.null(case$band)) Inf else case$band
    expect_identical(as.matrix(m), dump_matrix(px, bins, band), label = label)
    expect_identical(m$symmetric, case$symmetric, label = label)
    expect_s4_class(m$matrix, if (case$symmetric) "dsCMatrix" else "dgCMatrix")
  }

  a <- read_contacts(cool, "chrS1", normalization = "raw")
  expect_quadrift_error(segmentation(a), "domain_asymmetric", cool)
  expect_quadrift_error(segmentation(quadrift(a), model = "domains"), "domain_asymmetric", cool)
  expect_output(print(a), "asymmetric: both triangles as stored")
  # the grid model takes it, rows and columns apart, from the map and from a fit
  grid <- segmentation(a, model = "grid")
  expect_false(grid$shared)
  expect_identical(segmentation(quadrift(a), model = "grid")$shared, FALSE)
  expect_s3_class(segmentation(read_contacts(cool, "chrS2", normalization = "raw")), "quadrift_segmentation")
  # a batch reads the chromosomes in one pass: the same refusal, the same grid
  batch <- segment_maps(cool, normalization = "raw")
  expect_identical(batch$status$status, c("error", "ok"))
  expect_identical(batch$status$message[1], quadrift:::error_text("domain_asymmetric", normalizePath(cool)))
  expect_identical(segment_maps(cool, normalization = "raw", model = "grid")$results$chrS1$col_breaks,
                   grid$col_breaks)
  # an RDS of the map reads back as it was
  rds <- file.path(new_dir(), "square.rds")
  saveRDS(read_contacts(cool, normalization = "raw"), rds)
  back <- read_contacts(rds, "chrS1")
  expect_identical(as.matrix(back), as.matrix(a))
  expect_false(back$symmetric)
})

test_that("variable-bin coolers read their bins without warnings and say that the bins vary", {
  cool <- fixture("variable.cool")
  bins <- utils::read.delim(fixture("variable.bins.tsv"), stringsAsFactors = FALSE)
  px <- utils::read.delim(fixture("variable.pixels.tsv"), stringsAsFactors = FALSE)
  for (chrom in c("chrV1", "chrV2")) {
    expect_no_warning(m <- read_contacts(cool, chrom))
    want <- bins[bins$chrom == chrom, ]
    expect_identical(m$bins, data.frame(chrom = want$chrom, start = as.integer(want$start),
                                        end = as.integer(want$end), stringsAsFactors = FALSE))
    expect_identical(as.matrix(m), dump_matrix(px, want, mirror = TRUE))
    expect_identical(m$resolution, NA_real_)
  }
  expect_output(print(m), "bins of varying size")
  seg <- segmentation(read_contacts(cool, "chrV1"), model = "grid")
  expect_match(quadrift:::output_header(seg), "; resolution: variable;", fixed = TRUE)
  expect_quadrift_error(read_contacts(cool, "chrV1", resolution = 10), "read_no_resolution", cool, "10",
                        "none: its bins vary in size")
})

test_that("compressed text reads as the plain text does, in every text format", {
  dir <- new_dir()
  compress <- function(from, to, con) {
    out <- con(file.path(dir, to), "w")
    writeLines(readLines(from), out)
    close(out)
    file.path(dir, to)
  }
  pairs <- fixture("hic.pairs.txt")
  cases <- list(
    list(plain = pairs, packed = fixture("hic.10000.bg2.gz")),  # cooler's own gzip
    list(plain = pairs, packed = compress(pairs, "pairs.txt.bz2", bzfile)),
    list(plain = fixture("hic.topdom.txt"), packed = compress(fixture("hic.topdom.txt"), "topdom.txt.xz", xzfile)),
    list(plain = fixture("hic.chrA.ij.txt"), packed = compress(fixture("hic.chrA.ij.txt"), "ij.txt.gz", gzfile)),
    list(plain = fixture("hic.chrA.csv"), packed = compress(fixture("hic.chrA.csv"), "chrA.csv.gz", gzfile))
  )
  for (case in cases) {
    expect_identical(as.matrix(read_contacts(case$packed)), as.matrix(read_contacts(case$plain)),
                     label = case$packed)
  }
  expect_identical(quadrift:::read_matrix_file(cases[[5]]$packed), quadrift:::read_matrix_file(fixture("hic.chrA.csv")))
  # Files joined with cat (as pbzip2 and lbzip2 write bzip2) are whole; cut
  # anywhere, they are refused, not read in part: R's connections read a
  # cut gzip or bzip2 stream up to the cut without a word, and a cut in the
  # second of two streams leaves the first read whole
  triplets <- file.path(dir, "triplets.txt")
  cells <- expand.grid(i = 1:30, j = 1:30)
  write.table(cells[cells$i <= cells$j, ][c("i", "j", "i")], triplets, row.names = FALSE, col.names = FALSE)
  joined <- function(to, con, from = triplets) {
    lines <- readLines(from)
    halves <- split(lines, seq_along(lines) > length(lines) %/% 2)
    parts <- vapply(seq_along(halves), function(k) {
      part <- file.path(dir, paste0(k, "-", to))
      out <- con(part, "w")
      writeLines(halves[[k]], out)
      close(out)
      part
    }, "")
    writeBin(unlist(lapply(parts, function(p) readBin(p, "raw", file.size(p)))), file.path(dir, to))
    file.path(dir, to)
  }
  packed <- list(gz = joined("triplets.txt.gz", gzfile), bz2 = joined("triplets.txt.bz2", bzfile),
                 xz = compress(triplets, "triplets.txt.xz", xzfile))
  stream_end <- c(gz = "its gzip stream is cut short (an incomplete copy?)",
                  bz2 = "its bzip2 stream is cut short (an incomplete copy?)")
  for (type in names(packed)) {
    expect_identical(as.matrix(read_contacts(packed[[type]])), as.matrix(read_contacts(triplets)),
                     label = packed[[type]])
    whole <- readBin(packed[[type]], "raw", file.size(packed[[type]]))
    for (cut in c(1, 30, 60, 400)) {
      part <- file.path(dir, sprintf("cut-%d.%s", cut, type))
      writeBin(whole[seq_len(length(whole) - cut)], part)
      # (one error, without the connection's warnings before it)
      expect_no_warning(expect_error(read_contacts(part), class = "quadrift_read_unreadable", label = part))
      if (cut > 1 && type %in% names(stream_end)) {
        expect_quadrift_error(read_contacts(part), "read_unreadable", part, stream_end[[type]])
      }
    }
  }
  # HiC-Pro's reader reads its matrix itself, and refuses a cut stream too
  hicpro <- fixture("hicpro", "x", "raw", "10000", "x_10000.matrix")
  bed <- fixture("hicpro", "x", "raw", "10000", "x_10000_abs.bed")
  whole <- joined("x_10000.matrix.bz2", bzfile, from = hicpro)
  expect_identical(as.matrix(read_contacts(whole, format = "hicpro", bins = bed)),
                   as.matrix(read_contacts(hicpro, format = "hicpro", bins = bed)))
  part <- file.path(dir, "cut.matrix.bz2")
  writeBin(readBin(whole, "raw", file.size(whole) - 30), part)
  expect_quadrift_error(read_contacts(part, format = "hicpro", bins = bed), "read_unreadable", part,
                        stream_end[["bz2"]])
  gz <- fixture("hic.10000.bg2.gz")
  # bgzip's blocks, closed by its empty block, are whole
  blocks <- file.path(dir, "blocks.bg2.gz")
  bgzf_eof <- as.raw(c(0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42, 0x43, 0x02, 0, 0x1b, 0,
                       0x03, rep(0, 9)))
  writeBin(c(readBin(gz, "raw", file.size(gz)), bgzf_eof), blocks)
  expect_identical(as.matrix(read_contacts(blocks)), as.matrix(read_contacts(gz)))
})

test_that("HiC-Pro's layout and a named bins file are found; TopDom's N x N matrix is named by chrom and resolution", {
  dir <- new_dir()
  raw <- fixture("hicpro", "x", "raw", "10000", "x_10000.matrix")
  iced <- fixture("hicpro", "x", "iced", "10000", "x_10000_iced.matrix")
  bed <- fixture("hicpro", "x", "raw", "10000", "x_10000_abs.bed")
  lonely <- file.path(dir, "counts.matrix")
  file.copy(raw, lonely)
  cool <- read_contacts(shipped_mcool(), "chrB", resolution = 10000, normalization = "raw")
  expect_identical(as.matrix(read_contacts(raw, "chrB")), as.matrix(cool))
  expect_identical(read_contacts(iced, "chrB")$normalization, "balanced")
  expect_identical(as.matrix(read_contacts(lonely, "chrB", bins = bed)), as.matrix(cool))
  expect_identical(read_contacts(lonely, "chrB", bins = bed)$bins, cool$bins)
  # a plain BED of bins: chrom start end, numbered by its lines
  plain_bed <- file.path(dir, "bins.bed")
  writeLines(sub("\t[0-9]+$", "", readLines(bed)), plain_bed)
  expect_identical(as.matrix(read_contacts(lonely, "chrB", bins = plain_bed)), as.matrix(cool))

  nij <- fixture("balanced.chrA.nij.gz")
  m <- read_contacts(nij, "chrA", start = 20000, end = 50000, resolution = 10000)
  expect_identical(m$bins, data.frame(chrom = "chrA", start = c(20000L, 30000L, 40000L),
                                      end = c(30000L, 40000L, 50000L), stringsAsFactors = FALSE))
  expect_identical(contact_chroms(nij)$bins, 30L)

  cases <- list(
    list(quote(read_contacts(lonely, format = "hicpro")), "read_hicpro_bed", lonely, sprintf("'%s'", file.path(dir, "counts_abs.bed"))),
    list(quote(read_contacts(iced, format = "hicpro", bins = file.path(dir, "none.bed"))), "read_missing_file",
         file.path(dir, "none.bed")),
    list(quote(read_contacts(fixture("hic.cool"), bins = bed)), "read_bins_unused", fixture("hic.cool"), "cool"),
    list(quote(read_contacts(iced, normalization = "raw")), "read_unknown_normalization", iced, "raw",
         "balanced, none"),
    list(quote(read_contacts(nij, resolution = 10000)), "read_name_bins", nij, "10000", "10000"),
    list(quote(read_contacts(nij, "chrA")), "read_no_coordinates", nij, "chrA")
  )
  for (case in cases) do.call(expect_quadrift_error, c(case[1], case[-1]))
})

test_that("the same values give the same domains from every format; raw counts are balanced, 'none' never", {
  mcool <- shipped_mcool()
  domains_of <- function(map) {
    seg <- segmentation(map)
    list(domains = domains(seg)[, c("chrom", "start", "end", "kind", "level")], balanced = seg$balanced)
  }
  reference <- list(chrA = domains_of(read_contacts(mcool, "chrA", resolution = 10000)),
                    chrB = domains_of(read_contacts(mcool, "chrB", resolution = 10000)))
  raw_reference <- list(chrA = domains_of(read_contacts(fixture("hic.cool"), "chrA", normalization = "raw")),
                        chrB = domains_of(read_contacts(fixture("hic.cool"), "chrB", normalization = "raw")))
  iced <- fixture("hicpro", "x", "iced", "10000", "x_10000_iced.matrix")
  cases <- list(
    list(file = fixture("balanced.pairs.txt.gz"), norm = "none"),
    list(file = fixture("balanced.topdom.txt"), norm = "none"),
    list(file = iced, norm = NULL),
    list(file = iced, norm = "none"),
    list(file = fixture("balanced.chrA.nij.gz"), norm = "none", chroms = "chrA", resolution = 10000),
    list(file = mcool, norm = "weight", resolution = 10000),
    list(file = fixture("hic.10000.bg2.gz"), norm = NULL, want = raw_reference),
    list(file = fixture("hicpro", "x", "raw", "10000", "x_10000.matrix"), norm = "raw", want = raw_reference),
    list(file = fixture("hic.cool"), norm = NULL, want = raw_reference)
  )
  for (case in cases) {
    want <- if (is.null(case$want)) reference else case$want
    for (chrom in if (is.null(case$chroms)) c("chrA", "chrB") else case$chroms) {
      label <- paste(basename(case$file), chrom, case$norm)
      got <- suppressMessages(domains_of(read_contacts(case$file, chrom, resolution = case$resolution,
                                                       normalization = case$norm)))
      expect_identical(got$domains[, 1:4], want[[chrom]]$domains[, 1:4], label = label)
      expect_equal(got$domains$level, want[[chrom]]$domains$level, tolerance = 1e-9, label = label)
      expect_identical(got$balanced, want[[chrom]]$balanced, label = label)
    }
  }
  expect_false(reference$chrA$balanced)
  expect_true(raw_reference$chrA$balanced)
  # the balanced values taken as counts are balanced again
  expect_true(domains_of(read_contacts(fixture("balanced.topdom.txt"), "chrA"))$balanced)
})

test_that("a file without weights is read raw by default, said once per file; asked balanced, refused", {
  dir <- new_dir()
  cool <- file.path(dir, "unbalanced.cool")
  file.copy(fixture("hic.cool"), cool)
  expect_message(m <- read_contacts(cool, "chrA"), class = "quadrift_read_raw_default")
  expect_identical(m$normalization, "raw")
  expect_no_message(read_contacts(cool, "chrB"))
  expect_quadrift_error(read_contacts(cool, normalization = "balanced"), "read_not_balanced", cool)
  expect_quadrift_error(read_contacts(shipped_mcool(), resolution = 10000, normalization = "KR"),
                        "read_unknown_normalization", shipped_mcool(), "KR", "balanced, raw, weight, none")
  # a genome run says it once, before the chromosomes are read; quiet, not at all
  said <- function(name, quiet) {
    again <- file.path(dir, name)
    file.copy(fixture("hic.cool"), again)
    n <- 0
    withCallingHandlers(capture.output(segment_file(again, out_dir = file.path(dir, paste0(name, ".out")), band = 6,
                                                    quiet = quiet)),
                        quadrift_read_raw_default = function(m) {
                          n <<- n + 1
                          invokeRestart("muffleMessage")
                        })
    n
  }
  expect_identical(said("again.cool", quiet = FALSE), 1)
  expect_identical(said("quiet.cool", quiet = TRUE), 0)
})

test_that("the command reads named bins, TopDom's N x N matrix and --normalization none", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  dir <- new_dir()
  lonely <- file.path(dir, "counts.matrix.gz")
  out <- gzfile(lonely, "w")
  writeLines(readLines(fixture("hicpro", "x", "iced", "10000", "x_10000_iced.matrix")), out)
  close(out)
  bed <- fixture("hicpro", "x", "raw", "10000", "x_10000_abs.bed")
  nij <- fixture("balanced.chrA.nij.gz")
  runs <- list(
    list(args = c(shQuote(lonely), "--bins", shQuote(bed), "--normalization", "none", "--chrom", "chrA"),
         bed = "counts.chrA.domains.bed"),
    list(args = c(shQuote(nij), "--chrom", "chrA", "--resolution", "10000", "--normalization", "none"),
         bed = "balanced.chrA.nij.chrA.domains.bed")
  )
  want <- domains(segmentation(read_contacts(shipped_mcool(), "chrA", resolution = 10000)))
  want <- want[want$kind == "domain", ]
  for (run in runs) {
    res <- run_command(c(run$args, "--out-dir", shQuote(file.path(dir, "out")), "--quiet"), dir)
    expect_identical(res$status, 0L, label = paste(run$args, collapse = " "))
    got <- utils::read.delim(file.path(dir, "out", run$bed), header = FALSE, comment.char = "#")
    expect_identical(got$V2, as.integer(want$start), label = run$bed)
    expect_identical(got$V3, as.integer(want$end), label = run$bed)
  }
})
