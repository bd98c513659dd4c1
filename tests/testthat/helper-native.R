# Test-only native harness: tests/native/*.cpp compiled together with the
# package's own sources (all but the routine registration) into a separate
# shared library, so the C++ classes can be exercised directly. It is never
# part of the installed package. The sources are found through the
# QUADRIFT_SOURCE_DIR environment variable or relative to this directory;
# where they are absent (R CMD check), harness tests are skipped.

harness_source_dir <- function() {
  candidates <- c(Sys.getenv("QUADRIFT_SOURCE_DIR"), test_path("..", ".."))
  for (dir in candidates[nzchar(candidates)]) {
    if (file.exists(file.path(dir, "src", "Lars2D.h")) &&
        dir.exists(file.path(dir, "tests", "native"))) {
      return(normalizePath(dir))
    }
  }
  NULL
}

harness_env <- new.env()

harness_dll <- function() {
  if (!is.null(harness_env$dll)) return(harness_env$dll)
  root <- harness_source_dir()
  if (is.null(root)) return(NULL)
  build <- tempfile("quadrift-harness-")
  dir.create(build)
  src <- file.path(root, "src")
  package_sources <- setdiff(list.files(src, "\\.cpp$"), "init.cpp")
  file.copy(file.path(src, c(package_sources, list.files(src, "\\.h$"))), build)
  harness_sources <- list.files(file.path(root, "tests", "native"), "\\.cpp$", full.names = TRUE)
  file.copy(harness_sources, build)
  includes <- vapply(c("Rcpp", "RcppArmadillo"),
                     function(p) shQuote(system.file("include", package = p)), "")
  writeLines(c(paste("PKG_CPPFLAGS =", paste0("-I", includes, collapse = " ")),
               "PKG_LIBS = $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"),
             file.path(build, "Makevars"))
  sources <- c(package_sources, basename(harness_sources))
  old <- setwd(build)
  on.exit(setwd(old), add = TRUE)
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", "quadriftHarness.so", sources),
                 stdout = TRUE, stderr = TRUE, env = paste0("MAKEFLAGS=-j2"),
                 wait = TRUE)
  lib <- file.path(build, "quadriftHarness.so")
  if (!file.exists(lib)) stop("building the native test harness failed:\n",
                              paste(out, collapse = "\n"))
  harness_env$dll <- dyn.load(lib)
  harness_env$dll
}

skip_without_harness <- function() {
  if (is.null(harness_source_dir())) skip("package sources not available for the native harness")
  invisible(harness_dll())
}

# Calls a routine of the harness library.
harness <- function(name, ...) {
  .Call(name, ..., PACKAGE = "quadriftHarness")
}
