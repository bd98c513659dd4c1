# The files of R/ call one way (README, Development): no file reaches itself
# through the calls between files, and each group of the README's map calls
# only itself and the groups under it. Read from the sources, so skipped
# where they are absent (R CMD check).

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
  expect_true("batch-file.R" %in% calls[["cli.R"]])
  expect_true("path-refit.R" %in% calls[["path-select.R"]])
})

# The groups of the README's Development map, top to bottom: for each, the
# files of R/ its item names.
readme_groups <- function(root) {
  text <- readLines(file.path(root, "README.md"))
  section <- text[seq(grep("^## Development", text), length(text))]
  section <- section[seq_len(c(grep("^## ", section[-1]), length(section))[1])]
  item <- cumsum(grepl("^- ", section))
  in_item <- item > 0 & (grepl("^- ", section) | grepl("^  ", section))
  items <- split(section[in_item], item[in_item])
  lapply(unname(items), function(lines) {
    found <- regmatches(lines, gregexpr("`[A-Za-z0-9.-]+\\.R`", lines))
    gsub("`", "", unique(unlist(found)))
  })
}

test_that("the README's map names every file of R/ once, and the calls go down it", {
  root <- harness_source_dir()
  skip_if(is.null(root), "package sources not available")
  groups <- readme_groups(root)
  listed <- unlist(groups)
  files <- list.files(file.path(root, "R"), "\\.R$")
  expect_identical(sort(listed), sort(files))
  expect_identical(listed[duplicated(listed)], character(0))
  group_of <- stats::setNames(rep(seq_along(groups), lengths(groups)), listed)
  calls <- file_calls(file.path(root, "R"))
  upward <- unlist(lapply(names(calls), function(f) {
    up <- calls[[f]][group_of[calls[[f]]] < group_of[[f]]]
    if (length(up)) paste(f, "calls", up)
  }))
  expect_identical(upward, NULL)
  # the check sees the groups: a driver is above the dispatcher it calls
  expect_lt(group_of[["batch-file.R"]], group_of[["segmentation.R"]])
})
