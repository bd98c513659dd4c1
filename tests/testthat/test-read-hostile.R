# Crafted files (helper-crafted.R): each is refused with its own message,
# which names the file, and without a warning on the way.

# The condition read_contacts() raises on a case, with the warnings met.
read_outcome <- function(case) {
  warnings <- character()
  outcome <- withCallingHandlers(
    tryCatch(do.call(read_contacts, c(list(case$file), case$args)), error = identity),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(outcome = outcome, warnings = warnings)
}

expect_crafted_refusal <- function(case) {
  got <- read_outcome(case)
  expect_identical(got$warnings, character(), label = case$name)
  expect_s3_class(got$outcome, paste0("quadrift_", case$key))
  if (!inherits(got$outcome, "error")) return(invisible())
  if (is.null(case$pattern)) {
    expected <- do.call(quadrift:::error_text, c(list(case$key, case$file), case$fields))
    expect_identical(conditionMessage(got$outcome), expected, label = case$name)
  } else {
    expect_match(conditionMessage(got$outcome), case$pattern, label = case$name)
    expect_match(conditionMessage(got$outcome), case$file, fixed = TRUE, label = case$name)
  }
}

test_that("text files are read whole or refused at the line that is wrong", {
  dir <- new_dir()
  for (case in crafted_text_cases(dir, test_path("fixtures"))) expect_crafted_refusal(case)
})

test_that("a chromosome called NA is a name, and blank lines are no data", {
  dir <- new_dir()
  fixtures <- test_path("fixtures")
  named <- crafted_lines(dir, fixtures, "hic.pairs.txt", "na.pairs.txt", function(l) gsub("chrB", "NA", l))
  expect_identical(contact_chroms(named)$chrom, c("chrA", "NA"))
  expect_identical(as.matrix(read_contacts(named, "NA")),
                   as.matrix(read_contacts(fixture_path <- file.path(fixtures, "hic.pairs.txt"), "chrB")))
  blank <- crafted_lines(dir, fixtures, "hic.chrA.ij.txt", "blank.ij.txt", function(l) c("", l[1:10], "  ", l[-(1:10)], ""))
  expect_identical(as.matrix(read_contacts(blank)), as.matrix(read_contacts(file.path(fixtures, "hic.chrA.ij.txt"))))
})

test_that("the command line reads i j count triplets as read_contacts() does", {
  skip_if(quadrift_command == "", "the package is installed without its command line")
  dir <- new_dir()
  ij <- test_path("fixtures", "hic.chrA.ij.txt")
  expected <- as.matrix(read_contacts(ij))
  for (format in list(NULL, "--format=triplets")) {
    out <- file.path(dir, paste0("out", length(format)))
    res <- run_command(c(shQuote(normalizePath(ij)), format, "--out-dir", shQuote(out), "--quiet"), dir)
    expect_identical(res$status, 0L, label = paste(res$stderr, collapse = "\n"))
    expect_setequal(everything_in(out), c("hic.chrA.ij.blocks.tsv", "hic.chrA.ij.breaks.csv"))
  }
  seg <- segment_file(ij, out_dir = file.path(dir, "r"), quiet = TRUE)[[1]]$segmentation
  expect_identical(seg, segmentation(expected, model = "grid"))
})

test_that("the command line refuses a crafted file with exit 1, naming it, and writes nothing", {
  skip_if(quadrift_command == "", "the package is installed without its command line")
  dir <- new_dir()
  cases <- crafted_text_cases(dir, test_path("fixtures"))
  for (case in cases[vapply(cases, function(k) k$key %in% c("cli_ragged", "read_last_line", "read_too_large"), NA)]) {
    out <- file.path(dir, "out")
    res <- run_command(c(shQuote(case$file), "--out-dir", shQuote(out), "--quiet"), dir)
    expect_identical(res$status, 1L, label = case$name)
    expect_match(paste(res$stderr, collapse = "\n"), paste0("^quadrift-segment: error: .*", case$file), label = case$name)
    expect_length(everything_in(out), 0)
  }
})
