# Crafted files (helper-crafted.R): each is refused with its own message,
# which names the file, and without a warning on the way.

# What read_contacts() (or case$reader) gives on a case: the class and
# message of its error ("ok" when it read), and the warnings met.
read_outcome <- function(case) {
  old <- options(case$options)
  on.exit(options(old))
  reader <- if (is.null(case$reader)) read_contacts else get(case$reader, asNamespace("quadrift"))
  warnings <- character()
  outcome <- withCallingHandlers(
    tryCatch({
      do.call(reader, c(list(case$file), case$args))
      list(class = "ok", message = "")
    }, error = function(e) list(class = class(e)[1], message = conditionMessage(e))),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  c(outcome, list(warnings = warnings))
}

# The same in a child R process, for files that would crash this one if a
# check failed; also says whether a package the files name got loaded.
read_outcomes_apart <- function(cases, watch = "splines") {
  input <- tempfile(fileext = ".rds")
  output <- tempfile()
  on.exit(unlink(c(input, output)))
  saveRDS(list(cases = cases, watch = watch, output = output), input)
  child <- c(
    "suppressPackageStartupMessages(library(quadrift))",
    deparse(read_outcome),
    sprintf("job <- readRDS('%s')", input),
    "before <- job$watch %in% loadedNamespaces()",
    "outcomes <- lapply(job$cases, read_outcome)",
    "saveRDS(list(outcomes = outcomes, loaded = !before && job$watch %in% loadedNamespaces()), job$output)")
  child[2] <- paste("read_outcome <-", child[2])
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(child, script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)), stdout = FALSE,
                    stderr = FALSE, env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))))
  expect_identical(status, 0L)
  if (!file.exists(output)) return(NULL)
  readRDS(output)
}

expect_crafted_refusal <- function(case, got = read_outcome(case)) {
  expect_identical(got$warnings, character(), label = case$name)
  expect_identical(got$class, paste0("quadrift_", case$key), label = case$name)
  if (is.null(case$pattern)) {
    expected <- do.call(quadrift:::error_text, c(list(case$key, case$file), case$fields))
    expect_identical(got$message, expected, label = case$name)
  } else {
    expect_match(got$message, case$pattern, label = case$name)
    expect_match(got$message, case$file, fixed = TRUE, label = case$name)
  }
}

test_that("text files are read whole or refused at the line that is wrong", {
  dir <- new_dir()
  for (case in crafted_text_cases(dir, test_path("fixtures"))) expect_crafted_refusal(case)
})

test_that("a cooler whose tables disagree, or claim more than memory holds, is refused", {
  for (case in crafted_cooler_cases(test_path("fixtures"))) expect_crafted_refusal(case)
  base <- test_path("fixtures", "crafted", "base.cool")
  expect_identical(contact_chroms(base)$bins, c(6, 5))
  for (name in c("bin1-negative.cool", "bin1-range.cool")) {
    expect_identical(as.matrix(read_contacts(test_path("fixtures", "crafted", name))), as.matrix(read_contacts(base)))
  }
  long <- read_contacts(test_path("fixtures", "crafted", "long-name.cool"))
  expect_identical(long$chrom, c("chrA", strrep("c", 300)))
  expect_identical(as.matrix(long), as.matrix(read_contacts(base)))
})

test_that("an RDS file of anything but well-formed data is refused before it is used", {
  dir <- new_dir()
  cases <- crafted_rds_cases(dir, test_path("fixtures"))
  if (quadrift:::rds_is_safe_here()) {
    cases <- lapply(cases, function(k) {
      if (k$key == "read_rds_untrusted") {
        k$key <- "read_rds_refused"
        k$fields <- k$fields[1]
      }
      k
    })
  }
  # the matrices again through the reader of the grid model's plain matrices
  cases <- c(cases, lapply(cases[2:7], function(k) c(k, list(reader = "read_matrix_file"))))
  got <- read_outcomes_apart(cases)
  expect_false(got$loaded)
  for (k in seq_along(cases)) expect_crafted_refusal(cases[[k]], got$outcomes[[k]])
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
  fixtures <- test_path("fixtures")
  text <- crafted_text_cases(dir, fixtures)
  cases <- c(text[vapply(text, function(k) k$key %in% c("read_ragged", "read_last_line", "read_too_large") &&
                                           !length(k$options), NA)],
             Filter(function(k) k$name %in% c("offset-1e9.cool", "huge-bins.cool", "mislabelled.mcool"),
                    crafted_cooler_cases(fixtures)),
             crafted_rds_cases(dir, fixtures)[c(1, 9)])
  for (case in cases) {
    out <- file.path(dir, "out")
    args <- if (grepl("mcool$", case$file)) "--resolution=10000"
    res <- run_command(c(shQuote(normalizePath(case$file)), args, "--out-dir", shQuote(out), "--quiet"), dir)
    expect_identical(res$status, 1L, label = case$name)
    expect_match(paste(res$stderr, collapse = "\n"), normalizePath(case$file), fixed = TRUE, label = case$name)
    expect_length(everything_in(out), 0)
  }
  # a pixel outside the bins fails the chromosomes read with it, by name
  bad <- normalizePath(file.path(fixtures, "crafted", "bin2-1e9.cool"))
  out <- file.path(dir, "some")
  res <- run_command(c(shQuote(bad), "--out-dir", shQuote(out), "--quiet"), dir)
  expect_identical(res$status, 1L)
  expect_match(res$stderr[1], paste0("chromosomes failed: chrA \\('", bad,
                                     "' is not a consistent cooler: pixels/bin2_id holds 1000000000"), fixed = FALSE)
})

test_that("values whose squares overflow are refused by the domain model by name", {
  for (case in list(list(n = 10, value = 1e300), list(n = 3, value = 1e308))) {
    M <- matrix(1, case$n, case$n)
    M[2, 3] <- M[3, 2] <- case$value
    expect_quadrift_error(segmentation(contact_map(M), model = "domains", transform = "none"),
                          "squares_overflow", "x")
    # on the log scale they are ordinary values
    expect_s3_class(segmentation(contact_map(M), model = "domains", transform = "log1p"), "quadrift_segmentation")
  }
})

test_that("a .hic header claiming a huge chromosome is refused before its bins are made", {
  skip_if_not_installed("strawr")
  # strawr's answers for a crafted header: one chromosome of 10^15 bp
  fake <- list(readHicChroms = function(...) data.frame(index = 0:1, name = c("ALL", "chr1"), length = c(1, 1e15)),
               readHicBpResolutions = function(...) 1000, readHicNormTypes = function(...) "NONE")
  real <- lapply(stats::setNames(nm = names(fake)), function(f) get(f, asNamespace("strawr")))
  on.exit(for (f in names(real)) utils::assignInNamespace(f, real[[f]], "strawr"))
  for (f in names(fake)) utils::assignInNamespace(f, fake[[f]], "strawr")
  hic <- file.path(new_dir(), "huge.hic")
  writeBin(c(charToRaw("HIC"), as.raw(0), as.raw(rep(0, 60))), hic)
  expect_quadrift_error(contact_chroms(hic), "read_too_large", hic, "a map of 1,000,000,000,000 bins",
                        "58.2 TB", "4.0 GB")
})
