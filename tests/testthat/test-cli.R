read_matrix_file <- quadrift:::read_matrix_file

write_lines <- function(dir, name, lines) {
  path <- file.path(dir, name)
  writeLines(lines, path)
  path
}

new_dir <- function() {
  dir <- tempfile("quadrift-cli-")
  dir.create(dir)
  dir
}

# All files in a directory, hidden ones (such as staged outputs) included.
everything_in <- function(dir) list.files(dir, all.files = TRUE, no.. = TRUE)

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
    expect_equal(quadrift:::as_data_matrix(read_matrix_file(files[[form]], trust_rds = TRUE)), M, label = form,
                 ignore_attr = TRUE)
  }
  saveRDS(triplets, file.path(dir, "triplets.rds"))
  expect_identical(read_matrix_file(file.path(dir, "triplets.rds"), trust_rds = TRUE), triplets)
})

test_that("unusable files are refused with messages naming the file", {
  dir <- new_dir()
  ragged <- write_lines(dir, "ragged.csv", c("1,2,3", "4,5,6", "7,8"))
  text <- write_lines(dir, "text.csv", c("1,2", "3,abc"))
  dangling <- write_lines(dir, "dangling.csv", c("1,2,", "3,4,"))
  empty <- write_lines(dir, "empty.csv", c("", "  "))
  header_only <- write_lines(dir, "header.csv", "a,b")
  wide <- write_lines(dir, "wide.csv", c("1,2,3", "4,5,6"))
  missing_value <- write_lines(dir, "na.csv", c("1,NA", "3,4"))
  corrupt <- write_lines(dir, "corrupt.rds", "not an rds file")
  saveRDS(list(a = 1), file.path(dir, "list.rds"))
  cases <- list(
    list(file.path(dir, "nothing.csv"), "cli_missing_file", file.path(dir, "nothing.csv")),
    list(dir, "cli_unreadable", dir, "it is a directory"),
    list(empty, "cli_empty_file", empty),
    list(header_only, "cli_empty_file", header_only),
    list(ragged, "cli_ragged", ragged, 3L, 2L, 1L, 3L),
    list(text, "cli_non_numeric", text, "abc", 2L, 2L),
    list(dangling, "cli_non_numeric", dangling, "", 1L, 3L),
    list(file.path(dir, "list.rds"), "cli_rds_type", file.path(dir, "list.rds"), "list")
  )
  for (case in cases) {
    do.call(expect_quadrift_error, c(list(bquote(read_matrix_file(.(case[[1]]), trust_rds = TRUE))), case[-1]))
  }
  for (bad in list(1, c("a.csv", "b.csv"), NA_character_, sum)) {
    expect_quadrift_error(segment_file(bad, out_dir = file.path(dir, "out"), quiet = TRUE),
                          "cli_file_name", quadrift:::describe_value(bad))
  }
  # bytes that are no text in a UTF-8 locale (in a single-byte one they are
  # characters, and then not numbers)
  binary <- file.path(dir, "binary.tsv")
  writeBin(as.raw(c(0xff, 0xfe, 0x31, 0x80, 0x0a)), binary)
  if (l10n_info()$`UTF-8`) {
    expect_quadrift_error(read_matrix_file(binary), "cli_unreadable", binary, "it is not a text file")
  } else {
    expect_error(read_matrix_file(binary), class = "quadrift_cli_non_numeric")
  }
  expect_error(read_matrix_file(corrupt, trust_rds = TRUE), sprintf("cannot read '%s': ", corrupt), fixed = TRUE,
               class = "quadrift_cli_unreadable")
  # shape and values are checked by the fit, naming the file
  out <- file.path(dir, "out")
  expect_quadrift_error(segment_file(wide, out_dir = out, quiet = TRUE), "not_square", "wide.csv", 2L, 3L)
  expect_quadrift_error(segment_file(missing_value, out_dir = out, quiet = TRUE), "not_finite",
                        "na.csv", 1L, 1L, 2L)
  expect_length(everything_in(out), 0)
})

test_that("segment_file writes the breakpoints and the picture of the chosen step", {
  out <- new_dir()
  printed <- capture.output(res <- segment_file(out_dir = out))
  expect_identical(unname(res$files), file.path(normalizePath(out), c("example-breaks.csv",
                                                                      "example-segmentation.png")))
  expect_setequal(everything_in(out), c("example-breaks.csv", "example-segmentation.png"))
  breaks <- utils::read.csv(res$files[["breaks"]])
  truth <- example_map$domains$start[-1]
  expect_identical(breaks, data.frame(axis = rep(c("row", "col"), each = 4), position = c(truth, truth)))
  expect_identical(readBin(res$files[["png"]], "raw", 8), png_signature)
  expect_identical(res$selection$step, res$segmentation$step)
  expect_true(any(grepl("row breaks:    13 27 38 50", printed, fixed = TRUE)))
  expect_true(any(grepl(res$files[["png"]], printed, fixed = TRUE)))

  # a user file, with its own prefix and the count transform
  counts <- file.path(out, "counts.csv")
  utils::write.csv(example_map$counts, counts, row.names = FALSE)
  mine <- segment_file(counts, out_dir = file.path(out, "mine"), log1p = TRUE, quiet = TRUE)
  expect_identical(basename(mine$files), c("counts-breaks.csv", "counts-segmentation.png"))
  expect_identical(mine$segmentation$row_breaks, truth)
})

test_that("a failure while writing leaves no output behind", {
  out <- new_dir()
  # the picture's name is taken by a directory: its rename fails after the
  # breakpoints were already renamed, and those must go again
  dir.create(file.path(out, "example-segmentation.png"))
  expect_quadrift_error(segment_file(out_dir = out, quiet = TRUE), "cli_out_dir", normalizePath(out))
  expect_identical(everything_in(out), "example-segmentation.png")
})

rscript <- file.path(R.home("bin"), "Rscript")
command <- system.file("exec", "quadrift-segment", package = "quadrift")

run_command <- function(args, dir) {
  stdout <- file.path(dir, "stdout.txt")
  stderr <- file.path(dir, "stderr.txt")
  status <- system2(rscript, c(shQuote(command), args), stdout = stdout, stderr = stderr,
                    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))))
  list(status = status, stdout = readLines(stdout), stderr = readLines(stderr))
}

test_that("the installed command exits 0, 1 or 2 with its messages", {
  skip_if(command == "", "the package is not installed with its command")
  dir <- new_dir()
  out <- file.path(dir, "out")
  ok <- run_command(c("--out-dir", shQuote(out), "--criterion", "ebic"), dir)
  expect_identical(ok$status, 0L)
  expect_setequal(everything_in(out), c("example-breaks.csv", "example-segmentation.png"))
  expect_true(any(grepl("selected by ebic", ok$stdout, fixed = TRUE)))

  help <- run_command("--help", dir)
  expect_identical(help$status, 0L)
  expect_match(help$stdout[1], "^Usage: quadrift-segment")

  bad_file <- file.path(dir, "nothing.csv")
  missing <- run_command(c("--out-dir", shQuote(file.path(dir, "none")), shQuote(bad_file)), dir)
  expect_identical(missing$status, 1L)
  expect_identical(missing$stderr,
                   paste0("quadrift-segment: error: ", quadrift:::error_text("cli_missing_file", bad_file)))
  expect_false(dir.exists(file.path(dir, "none")))

  usage_cases <- list(
    list(args = "--colour", text = quadrift:::error_text("cli_unknown_option", "--colour")),
    list(args = "--max-breaks", text = quadrift:::error_text("cli_option_value", "--max-breaks")),
    list(args = c("--max-breaks", "many"),
         text = quadrift:::error_text("not_count", "max_breaks", "\"many\"")),
    list(args = c("--criterion", "aic"),
         text = quadrift:::error_text("not_choice", "criterion", "\"bic\", \"ebic\", \"slope\"")),
    list(args = c("a.csv", "b.csv"), text = quadrift:::error_text("cli_two_files"))
  )
  for (case in usage_cases) {
    res <- run_command(case$args, dir)
    expect_identical(res$status, 2L, label = paste(case$args, collapse = " "))
    expect_identical(res$stderr[1], paste0("quadrift-segment: error: ", case$text))
  }
})
