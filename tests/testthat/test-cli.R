read_matrix_file <- quadrift:::read_matrix_file

write_lines <- function(dir, name, lines) {
  path <- file.path(dir, name)
  writeLines(lines, path)
  path
}

png_signature <- as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))

test_that("every text layout and RDS form reads to the same matrix", {
  dir <- new_dir()
  M <- matrix(c(1.5, -2, 3, 4e-3, 5, 6, 7, 8, 9), 3)
  csv_with_names <- file.path(dir, "named.csv")
  utils::write.csv(M, csv_with_names)  # header "", "V1".. and row names
  csv_header_only <- file.path(dir, "header.csv")
  utils::write.csv(M, csv_header_only, row.names = FALSE)
  triplets <- data.frame(i = c(1, 2), j = c(2, 2), x = c(5, 6))
  saveRDS(M, file.path(dir, "dense.rds"))
  saveRDS(Matrix::Matrix(M, sparse = TRUE), file.path(dir, "sparse.RDS"))
  files <- list(
    plain_csv = write_lines(dir, "plain.csv", c("1.5,4e-3,7", "-2,5,8", "3,6,9")),
    crlf_and_blank_lines = write_lines(dir, "crlf.csv", c("1.5,4e-3,7\r", "", "-2,5,8\r", "3,6,9\r", "")),
    tsv = write_lines(dir, "m.tsv", c("1.5\t4e-3\t7", "-2\t5\t8", "3\t6\t9")),
    whitespace_txt = write_lines(dir, "m.txt", c(" 1.5  4e-3 7", "-2 5   8", "3 6 9 ")),
    tab_sniffed = write_lines(dir, "m.dat", c("1.5\t4e-3\t7", "-2\t5\t8", "3\t6\t9")),
    csv_with_names = csv_with_names,
    csv_header_only = csv_header_only,
    rds_dense = file.path(dir, "dense.rds"),
    rds_sparse = file.path(dir, "sparse.RDS")
  )
  for (form in names(files)) {
    expect_equal(quadrift:::as_data_matrix(read_matrix_file(files[[form]])), M, label = form,
                 ignore_attr = TRUE)
  }
  saveRDS(triplets, file.path(dir, "triplets.rds"))
  expect_identical(read_matrix_file(file.path(dir, "triplets.rds")), triplets)
})

test_that("unusable files are refused with messages naming the file", {
  dir <- new_dir()
  ragged <- write_lines(dir, "ragged.csv", c("1,2,3", "4,5", "7,8,9"))
  cut <- write_lines(dir, "cut.csv", c("1,2,3", "4,5,6", "7,8"))
  text <- write_lines(dir, "text.csv", c("1,2", "3,abc"))
  dangling <- write_lines(dir, "dangling.csv", c("1,2,", "3,4,"))
  empty <- write_lines(dir, "empty.csv", c("", "  "))
  header_only <- write_lines(dir, "header.csv", "a,b")
  wide <- write_lines(dir, "wide.csv", c("1,2,3,4", "5,6,7,8"))
  missing_value <- write_lines(dir, "na.csv", c("1,NA", "3,4"))
  corrupt <- write_lines(dir, "corrupt.rds", "not an rds file")
  saveRDS(list(a = 1), file.path(dir, "list.rds"))
  cases <- list(
    list(file.path(dir, "nothing.csv"), "read_missing_file", file.path(dir, "nothing.csv")),
    list(dir, "read_unreadable", dir, "it is a directory"),
    list(empty, "read_empty_file", empty),
    list(header_only, "read_empty_file", header_only),
    list(ragged, "read_ragged", ragged, 2L, 2L, 1L, 3L),
    list(cut, "read_last_line", cut, 3L, 2L, 3L),
    list(text, "read_non_numeric", text, "abc", 2L, 2L),
    list(dangling, "read_non_numeric", dangling, "", 1L, 3L),
    list(file.path(dir, "list.rds"), "read_rds_type", file.path(dir, "list.rds"), "list")
  )
  for (case in cases) {
    do.call(expect_quadrift_error, c(list(bquote(read_matrix_file(.(case[[1]])))), case[-1]))
  }
  for (bad in list(1, c("a.csv", "b.csv"), NA_character_, sum)) {
    expect_quadrift_error(segment_file(bad, out_dir = file.path(dir, "out"), quiet = TRUE),
                          "read_file_name", quadrift:::describe_value(bad))
  }
  # bytes that are no text in a UTF-8 locale (in a single-byte one they are
  # characters, and then not numbers)
  binary <- file.path(dir, "binary.tsv")
  writeBin(as.raw(c(0xff, 0xfe, 0x31, 0x80, 0x0a)), binary)
  if (l10n_info()$`UTF-8`) {
    expect_quadrift_error(read_matrix_file(binary), "read_unreadable", binary, "it is not a text file")
  } else {
    expect_error(read_matrix_file(binary), class = "quadrift_read_non_numeric")
  }
  expect_error(read_matrix_file(corrupt, trust_rds = TRUE), sprintf("cannot read '%s': ", corrupt), fixed = TRUE,
               class = "quadrift_read_unreadable")
  # shape and values are checked by the fit, naming the file
  out <- file.path(dir, "out")
  expect_quadrift_error(segment_file(wide, out_dir = out, quiet = TRUE), "not_square", "wide.csv", 2L, 4L)
  expect_quadrift_error(segment_file(missing_value, out_dir = out, quiet = TRUE), "not_finite",
                        "na.csv", 1L, 1L, 2L)
  expect_length(everything_in(out), 0)
})

mcool <- test_path("fixtures", "hic.mcool")

# The bytes of every file in a directory, hidden ones included.
snapshot <- function(dir) {
  files <- everything_in(dir)
  files <- files[!dir.exists(file.path(dir, files))]
  stats::setNames(lapply(file.path(dir, files), function(f) readBin(f, "raw", file.size(f))), files)
}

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

test_that("the installed command exits 0, 1 or 2 with its messages", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  dir <- new_dir()
  out <- file.path(dir, "out")
  ok <- run_command(c(shQuote(mcool), "--resolution=10000", "--chrom", "chrB,chrA", "--band", "6",
                      "--out-dir", shQuote(out), "--quiet"), dir)
  expect_identical(ok$status, 0L)
  expect_length(ok$stdout, 0)
  expect_setequal(everything_in(out), c(as.vector(outer(c("hic.chrA.", "hic.chrB."),
                                                        c("domains.bed", "domains.bedpe", "boundaries.bed", "score.bedgraph",
                                                          "blocks.tsv"), paste0)),
                                        paste0("hic.", c("domains.bed", "domains.bedpe", "boundaries.bed", "chrom.sizes",
                                                         "status.tsv"))))
  help <- run_command("--help", dir)
  expect_identical(help$status, 0L)
  expect_match(help$stdout[1], "^Usage: quadrift-segment")

  bad_file <- file.path(dir, "nothing.csv")
  usage <- function(key, ...) {
    paste0("quadrift-segment: error: ",
           quadrift:::error_text("cli_usage", quadrift:::error_text(key, ..., style = "cli"), style = "cli"))
  }
  input <- function(key, ...) paste0("quadrift-segment: error: ", quadrift:::error_text(key, ..., style = "cli"))
  blocker <- file.path(dir, "a-file")
  writeLines("x", blocker)
  cases <- list(
    list(args = "--colour", status = 1L, text = usage("cli_unknown_option", "--colour", "; run with --help for the options")),
    list(args = "--resolutoin=5", status = 1L, text = usage("cli_unknown_option", "--resolutoin", "; did you mean --resolution?")),
    list(args = "--out", status = 1L, text = usage("cli_unknown_option", "--out", "; did you mean --out-dir?")),
    list(args = "--band", status = 1L, text = usage("cli_option_value", "--band")),
    list(args = "--quiet=yes", status = 1L, text = usage("cli_flag_value", "--quiet")),
    list(args = c("--region", "chrA:5-"), status = 1L, text = usage("cli_region", "chrA:5-")),
    list(args = c("--band", "2Mb"), status = 1L, text = usage("not_number", "band", "\"2Mb\"")),
    list(args = c("--model", "tads"), status = 1L, text = usage("not_choice", "model", "\"domains\", \"grid\"")),
    list(args = c("a.csv", "b.csv"), status = 1L, text = usage("cli_two_files")),
    list(args = shQuote(bad_file), status = 1L, text = input("read_missing_file", bad_file)),
    list(args = c(shQuote(mcool), "--resolution", "5000"), status = 1L,
         text = input("read_no_resolution", mcool, "5000", "10000, 20000")),
    list(args = c(shQuote(mcool), "--resolution", "10000", "--region", "chrA:0-400,000"), status = 1L,
         text = input("read_region_outside", mcool, "chrA", "0", "400000", "chrA", "300000")),
    list(args = c("--out-dir", shQuote(file.path(blocker, "sub"))), status = 2L,
         text = input("write_out_dir", file.path(blocker, "sub")))
  )
  for (case in cases) {
    res <- run_command(case$args, dir)
    expect_identical(res$status, case$status, label = paste(case$args, collapse = " "))
    expect_identical(res$stderr, strsplit(case$text, "\n")[[1]], label = paste(case$args, collapse = " "))
  }
  expect_setequal(everything_in(dir), c("out", "a-file", "stdout.txt", "stderr.txt"))
})

test_that("the command under a file-size limit fails with status 2 and leaves the outputs unchanged", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  dir <- new_dir()
  out <- file.path(dir, "out")
  args <- c(shQuote(mcool), "--resolution", "10000", "--band", "6", "--out-dir", shQuote(out), "--quiet")
  expect_identical(run_command(args, dir)$status, 0L)
  before <- snapshot(out)
  limited <- run_command(c(args, "--plot"), dir, shell_prefix = "ulimit -f 1;")
  expect_identical(limited$status, 2L)
  # (the PNG library may print its own complaint first)
  expect_true(any(grepl("^quadrift-segment: error: writing '.*' failed: ", limited$stderr)), label = limited$stderr)
  expect_identical(snapshot(out), before)
})

test_that("SIGTERM in the middle of a run leaves no staging directory and no partial file", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  skip_on_os("windows")
  dir <- new_dir()
  out <- file.path(dir, "out")
  args <- c(shQuote(mcool), "--resolution", "10000", "--band", "6", "--plot", "--quiet")
  expect_identical(run_command(c(args, "--out-dir", shQuote(file.path(dir, "reference"))), dir)$status, 0L)
  reference <- snapshot(file.path(dir, "reference"))
  # started in the background; stopped as soon as R has made its first
  # staging directory (listed in the wrapper's registry under TMPDIR)
  pid_file <- file.path(dir, "pid")
  status_file <- file.path(dir, "status")
  line <- sprintf("TMPDIR=%s R_LIBS=%s sh %s %s --out-dir %s >/dev/null 2>%s & echo $! > %s; wait $!; echo $? > %s",
                  shQuote(dir), shQuote(paste(.libPaths(), collapse = ":")), shQuote(quadrift_command),
                  paste(args, collapse = " "), shQuote(out), shQuote(file.path(dir, "err.txt")),
                  shQuote(pid_file), shQuote(status_file))
  system2("bash", c("-c", shQuote(line)), wait = FALSE)
  registry <- function() Sys.glob(file.path(dir, "quadrift-*", "staging-registry"))
  deadline <- Sys.time() + 60
  while (Sys.time() < deadline && !(length(registry()) && isTRUE(file.size(registry()[1]) > 0))) Sys.sleep(0.002)
  pid <- as.integer(readLines(pid_file))
  tools::pskill(pid, tools::SIGTERM)
  while (Sys.time() < deadline && !file.exists(status_file)) Sys.sleep(0.01)
  expect_identical(readLines(status_file), "143")
  expect_identical(readLines(file.path(dir, "err.txt"))[1],
                   "quadrift-segment: stopped by SIGTERM before any output was written; the files that were there are unchanged")
  left <- everything_in(out)
  expect_false(any(grepl("staging", left)))
  expect_length(Sys.glob(file.path(dir, "quadrift-*")), 0)
  # what is there is complete: as the reference run wrote it
  expect_identical(snapshot(out), reference[left])
  expect_lt(length(left), length(reference))
})

test_that("the command refuses a promise-bearing RDS file without --trust-rds", {
  skip_if(quadrift_command == "", "the package is not installed with its command")
  skip_if(quadrift:::rds_is_safe_here(), "this R refuses promises in RDS files itself")
  dir <- new_dir()
  marker <- file.path(dir, "ran")
  evil <- write_promise_rds(file.path(dir, "evil.rds"), marker)
  res <- run_command(c(shQuote(evil), "--out-dir", shQuote(file.path(dir, "out"))), dir)
  expect_identical(res$status, 1L)
  expect_identical(res$stderr[1], paste0("quadrift-segment: error: ",
                                         quadrift:::error_text("read_rds_untrusted", evil,
                                                               "it holds a promise (code run when the value is used), which reading could run",
                                                               format(getRversion()), style = "cli")))
  expect_false(file.exists(marker))
  expect_false(dir.exists(file.path(dir, "out")))
})

test_that("messages name the R arguments in R and the command's options on the command line", {
  text <- function(style, key, ...) quadrift:::error_text(key, ..., style = style)
  # (message) -> (a part of its R text, the same part on the command line);
  # braces in a file name are data, never an argument
  cases <- list(
    list("read_not_balanced", list("a{band}.cool"),
         r = "'a{band}.cool' holds no balancing weights, so normalization = \"balanced\" cannot be read; use normalization = \"raw\" for",
         cli = "'a{band}.cool' holds no balancing weights, so --normalization balanced cannot be read; use --normalization raw for"),
    list("read_choose_resolution", list("x.mcool", "10, 20"),
         r = "choose one with resolution = (available: 10, 20)", cli = "choose one with --resolution (available: 10, 20)"),
    list("read_rds_untrusted", list("x.rds", "it holds a function", "4.2.2"),
         r = "with trust_rds = TRUE", cli = "with --trust-rds"),
    list("domain_memory", list(100L, 90L, "1", "0.5", 40L),
         r = "choose a 'band' of at most 40 bins, or raise the limit with options(quadrift.max_memory)",
         cli = "choose a --band of at most 40 bins, or raise the limit with --max-memory"),
    list("domain_k_too_large", list(60L, 50L, 2L, 100L), r = "k = 60 domains do not fit",
         cli = "--k 60 domains do not fit"),
    list("domain_option", list("max_size"), r = "'max_size' applies to the domain model only (model = \"domains\")",
         cli = "--max-size applies to the domain model only (--model domains)"),
    list("no_data", list("x"), r = "'x' has no valid cell", cli = "the map has no valid cell"),
    list("not_size", list("threads", "0"), r = "'threads' must be", cli = "'threads' must be")
  )
  for (case in cases) {
    for (style in c("r", "cli")) {
      got <- do.call(text, c(list(style, case[[1]]), case[[2]]))
      expect_true(grepl(case[[style]], got, fixed = TRUE), label = paste(style, case[[1]], got))
    }
  }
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
