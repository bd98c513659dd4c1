# The plain-matrix reader behind segment_file() and the command line: every
# text layout and RDS form, and the files it refuses, naming them.

read_matrix_file <- quadrift:::read_matrix_file

write_lines <- function(dir, name, lines) {
  path <- file.path(dir, name)
  writeLines(lines, path)
  path
}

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
