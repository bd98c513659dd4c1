# Chromosome names are data: whatever a file calls its chromosomes, the
# outputs stay in the output directory, and no name or file name adds a line
# or a field to what is written. The coolers come from
# fixtures/make-name-fixtures.py; the text and RDS inputs are made here.

names_fixture <- function(name) test_path("fixtures", name)

# The pixels of 24-bin chromosomes (10 bp bins) as the coolers hold them,
# with domains of 6 bins: chrom, bin i, bin j (0-based), count.
block_pixels <- function(chroms) {
  set.seed(24)
  one <- expand.grid(i = 0:23, j = 0:23)
  one <- one[one$j >= one$i, ]
  one$count <- stats::rpois(nrow(one), 30 / (1 + one$j - one$i)^0.8 + 25 * (one$i %/% 6 == one$j %/% 6))
  one <- one[one$count > 0, ]
  do.call(rbind, lapply(chroms, function(ch) data.frame(chrom = ch, one, stringsAsFactors = FALSE)))
}

write_pairs <- function(path, chroms) {
  px <- block_pixels(chroms)
  writeLines(paste(px$chrom, px$i * 10, px$i * 10 + 10, px$chrom, px$j * 10, px$j * 10 + 10, px$count,
                   sep = "\t"), path)
  path
}

write_topdom <- function(path, chroms) {
  px <- block_pixels(chroms[1])
  M <- matrix(0, 24, 24)
  M[cbind(px$i + 1, px$j + 1)] <- px$count
  M[cbind(px$j + 1, px$i + 1)] <- px$count
  writeLines(paste(chroms[1], (0:23) * 10, (1:24) * 10, apply(M, 1, paste, collapse = "\t"), sep = "\t"), path)
  path
}

write_rds_map <- function(path, chroms) {
  px <- block_pixels(chroms[1])
  M <- Matrix::sparseMatrix(i = px$i + 1, j = px$j + 1, x = px$count, dims = c(24, 24), symmetric = TRUE)
  bins <- data.frame(chrom = chroms[1], start = (0:23) * 10, end = (1:24) * 10, stringsAsFactors = FALSE)
  saveRDS(contact_map(M, bins = bins), path)
  path
}

# Runs the command's R entry on `input`, with every output under
# <root>/a/b/c/d/out: names climbing four levels would land in <root>/a.
run_named <- function(input, root, args = character()) {
  out <- file.path(root, "a", "b", "c", "d", "out")
  err <- capture.output(status <- quadrift:::cli_main(c(input, "--out-dir", out, "--quiet", "--band", "8", args)),
                        type = "message")
  written <- setdiff(list.files(root, recursive = TRUE, all.files = TRUE), basename(input))
  list(status = status, stderr = err, out = out, written = written)
}

# Every line of every text output is a comment or a record with the file's
# own number of tab-separated fields, whose first field is a known name.
expect_well_formed <- function(out, chroms) {
  for (f in list.files(out, "\\.(bed|bedpe|tsv)$", full.names = TRUE)) {
    lines <- readLines(f)
    records <- lines[!startsWith(lines, "#")]
    expect_lte(sum(startsWith(lines, "# quadrift")), 1)
    fields <- nchar(gsub("[^\t]", "", records))  # tabs: empty last fields count too
    expect_lte(length(unique(fields)), 1)
    if (grepl("\\.bedp?e?$", f)) expect_true(all(sub("\t.*", "", records) %in% chroms), label = f)
    if (grepl("domains\\.bed$", f)) expect_gt(length(records), 0)
  }
}

test_that("names that are paths map to files of the output directory, through every reader", {
  hostile <- c("../../../../x/PWNED", "/abs/PWNED", "a|b", ".hidden", "ok")
  # the documented mapping, written out
  parts <- c("%2E.%2F..%2F..%2F..%2Fx%2FPWNED", "%2Fabs%2FPWNED", "a%7Cb", "%2Ehidden", "ok")
  expect_identical(file_part(hostile), parts)
  expect_identical(file_part_name(parts), hostile)
  # long names are shortened, still apart, and never reversed wrongly
  long <- paste0(strrep("contig|", 40), c("a", "b"))
  short <- file_part(long)
  expect_true(all(nchar(short, "bytes") < 150 & grepl("~[0-9a-f]{16}$", short)))
  expect_false(short[1] == short[2])
  expect_identical(file_part_name(short), c(NA_character_, NA_character_))
  kinds <- c("domains.bed", "domains.bedpe", "boundaries.bed", "score.bedgraph", "blocks.tsv")
  root <- new_dir()
  inputs <- list(
    cool = list(file = names_fixture("names-paths.cool"), chroms = hostile),
    pairs = list(file = write_pairs(file.path(root, "in.pairs.txt"), hostile[1:3]), chroms = hostile[1:3],
                 args = c("--format", "pairs")),
    topdom = list(file = write_topdom(file.path(root, "in.topdom.txt"), hostile[1]), chroms = hostile[1],
                  args = c("--format", "topdom")),
    rds = list(file = write_rds_map(file.path(root, "in.rds"), hostile[2]), chroms = hostile[2])
  )
  for (reader in names(inputs)) {
    input <- inputs[[reader]]
    case_root <- file.path(root, reader)
    dir.create(case_root)
    res <- run_named(input$file, case_root, input$args)
    expect_identical(res$status, 0L, label = paste(reader, res$stderr))
    stem <- quadrift:::file_stem(input$file)
    expected <- c(as.vector(outer(paste0(stem, ".", file_part(input$chroms), "."), kinds, paste0)),
                  paste0(stem, c(".domains.bed", ".domains.bedpe", ".boundaries.bed", ".chrom.sizes", ".status.tsv")))
    expect_setequal(res$written, file.path("a", "b", "c", "d", "out", expected))
    expect_well_formed(res$out, input$chroms)
    status <- utils::read.delim(file.path(res$out, paste0(stem, ".status.tsv")), stringsAsFactors = FALSE)
    expect_identical(status$chrom, input$chroms, label = reader)
  }
})

test_that("names that would break lines, empty and repeated names are refused before anything is written", {
  root <- new_dir()
  newline <- "chrX\nchrX\t0\t99999999\tFAKE_domain\t1000\t.\t1"
  cases <- list(
    list(file = "names-newline.cool", key = "chrom_name_control", args = list(encodeString(newline, quote = "\""))),
    list(file = "names-tab.cool", key = "chrom_name_control", args = list("\"chrX\\tevil\"")),
    list(file = "names-empty.cool", key = "chrom_name_empty", args = list(1L)),
    list(file = "names-dup.cool", key = "chrom_name_duplicate", args = list("\"ok\"")),
    # a region is read through its own path
    list(file = "names-dup.cool", key = "chrom_name_duplicate", args = list("\"ok\""),
         cli = c("--region", "ok:0-120")),
    list(file = "names-tab.cool", key = "chrom_name_control", args = list("\"chrX\\tevil\""),
         cli = c("--region", "chrX\tevil:0-120")),
    # an RDS contact map carries its names too
    list(input = write_rds_map(file.path(root, "empty.rds"), ""), key = "chrom_name_empty", args = list(1L)),
    list(input = write_rds_map(file.path(root, "tab.rds"), "chrX\tevil"), key = "chrom_name_control",
         args = list("\"chrX\\tevil\""))
  )
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    input <- if (is.null(case$input)) names_fixture(case$file) else case$input
    case_root <- file.path(root, k)
    dir.create(case_root)
    res <- run_named(input, case_root, case$cli)
    expect_identical(res$status, 1L, label = input)
    expect_identical(res$stderr, paste0("quadrift-segment: error: ",
                                        do.call(quadrift:::error_text, c(list(case$key, input), case$args))))
    expect_length(res$written, 0)
    expect_error(segment_maps(input, band = 8), class = paste0("quadrift_", case$key))
  }
  # the rest of such a file can still be segmented
  res <- run_named(names_fixture("names-newline.cool"), file.path(root, "rest"), c("--chrom", "ok"))
  expect_identical(res$status, 0L)
  expect_well_formed(res$out, "ok")
})

test_that("a file name with a newline or a tab adds no line or field to the outputs", {
  root <- new_dir()
  input <- write_pairs(file.path(root, "evil\nchrX\t0\t9\tFAKE.txt"), "ok")
  for (args in list(character(), c("--prefix", "mine"))) {
    case_root <- file.path(root, length(args))
    dir.create(case_root)
    res <- run_named(input, case_root, c("--format", "pairs", args))
    expect_identical(res$status, 0L, label = res$stderr)
    expect_well_formed(res$out, "ok")
    header <- readLines(list.files(res$out, "blocks\\.tsv$", full.names = TRUE)[1], 1)
    expect_match(header, "source: [^\t\n]*evil%0AchrX%090%099%09FAKE.txt;")
    expect_false(any(grepl("[\n\t]", res$written)))
  }
  # a prefix is a name, not a path
  for (prefix in c("../up", "a/b", "..", "x\ny")) {
    expect_quadrift_error(segment_file(input, format = "pairs", out_dir = root, prefix = prefix, quiet = TRUE),
                          "write_prefix", quadrift:::describe_value(prefix))
  }
})

test_that("a segmentation whose chromosome name would break the lines is not written", {
  root <- new_dir()
  m <- readRDS(write_rds_map(file.path(root, "m.rds"), "chr\n1"))
  seg <- segmentation(m, band = 8)
  expect_error(write_domains(seg, file.path(root, "x")), class = "quadrift_chrom_name_control")
  expect_length(everything_in(root), 1)
})
