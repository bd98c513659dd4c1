# The files of R/ call one way (README, Development): no file reaches itself
# through the calls between files. Read from the sources, so skipped where
# they are absent (R CMD check).

# For every file of `dir`, the other files whose top-level names its code
# uses (codetools tells a call of a function from a local of the same name).
file_calls <- function(dir) {
  home <- character()
  code <- list()
  for (f in list.files(dir, "\\.R$", full.names = TRUE)) {
    for (e in parse(f, keep.source = FALSE)) {
      if (is.call(e) && identical(e[[1]], as.name("<-")) && is.name(e[[2]])) {
        home[[as.character(e[[2]])]] <- basename(f)
        code[[basename(f)]] <- c(code[[basename(f)]], list(e[[3]]))
      }
    }
  }
  lapply(stats::setNames(nm = names(code)), function(f) {
    used <- unlist(lapply(code[[f]], function(d) {
      if (is.call(d) && identical(d[[1]], as.name("function"))) {
        codetools::findGlobals(eval(d, baseenv()))
      } else {
        all.names(d)
      }
    }))
    setdiff(unique(home[intersect(used, names(home))]), f)
  })
}

test_that("no two files of R/ call each other, directly or round about", {
  root <- harness_source_dir()
  skip_if(is.null(root), "package sources not available")
  calls <- file_calls(file.path(root, "R"))
  reaches <- function(f) {
    seen <- character()
    todo <- calls[[f]]
    while (length(todo)) {
      seen <- union(seen, todo)
      todo <- setdiff(unlist(calls[todo]), seen)
    }
    seen
  }
  in_cycle <- Filter(function(f) f %in% reaches(f), names(calls))
  expect_identical(in_cycle, character(0))
  # the check sees calls between files
  expect_true("segment-file.R" %in% calls[["cli.R"]])
  expect_true("grid-refit.R" %in% calls[["select.R"]])
})
