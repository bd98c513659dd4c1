# The shared helpers of the tests (and of tools/fuzz.R and
# tools/check-memory.sh, which source this file): the package's routines and
# the native test harness as R calls them (the only .Call()s of the tests),
# the explicit design (the one oracle of X b), an independent reference for
# the lasso path and its first drop, the RSS of a block grid, oracles of the
# domain model, expected errors, processes and files, and values that R's
# own functions cannot make. The fuzz generator has its own file,
# helper-fuzz-generator.R.

## The routines (with harness() below, the only .Call()s of the tests)

routine_xprod <- function(...) .Call("quadrift_Xprod", ..., PACKAGE = "quadrift")
routine_path <- function(...) .Call("quadrift_doLARS2D", ..., PACKAGE = "quadrift")
# The threaded path routine the package's own fit calls.
routine_fit_path <- function(Y, breaks, active, threads, beta = TRUE, progress = NULL) {
  .Call("quadrift_fitPath", Y, breaks, active, FALSE, beta, threads, progress, PACKAGE = "quadrift")
}

# The path routine; the limits default to "no limit" for grids this small.
native_fit <- function(Y, max_breaks = 1e6, max_active = 1e6, verbose = FALSE, beta = TRUE) {
  routine_path(Y, max_breaks, max_active, verbose, beta)
}

## The native test harness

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

## Design products

# The one oracle of X b and X'y: products with the explicit design
# kronecker(L, L) (reference_design() below), as the routine's m x 1 column.
# For small grids only: the design has (n_rows n_cols)^2 entries.
explicit_xprod <- function(B) reference_design(nrow(B), ncol(B)) %*% as.vector(B)
explicit_xtprod <- function(Y) crossprod(reference_design(nrow(Y), ncol(Y)), as.vector(Y))

# Where the sums must also be those of the routine bit for bit (or overflow
# where it does), or the grid is too large for the explicit design,
# ordered_xprod() adds in the routine's order, one double addition at a time
# (R's cumsum() accumulates in long double): down the columns, then across
# the rows from the left. ordered_xtprod() is the adjoint, X'y.
ordered_xprod <- function(B) {
  for (i in seq_len(nrow(B))[-1]) B[i, ] <- B[i - 1, ] + B[i, ]
  for (j in seq_len(ncol(B))[-1]) B[, j] <- B[, j - 1] + B[, j]
  B
}
turn180 <- function(M) M[rev(seq_len(nrow(M))), rev(seq_len(ncol(M))), drop = FALSE]
ordered_xtprod <- function(Y) turn180(ordered_xprod(turn180(Y)))

## An independent reference for the lasso path on the implicit design: the
## design kronecker(L, L) is built explicitly and every product and solve is
## R's own dense linear algebra, while the path rules (entry, signs, step
## length, crossing, drop, record) are the native solver's. Only for small
## grids: the design has n^4 entries.

# Lower-triangular k x k matrix of ones.
lower_ones <- function(k) {
  m <- matrix(0, k, k)
  m[lower.tri(m, diag = TRUE)] <- 1
  m
}

# Design of an n_rows x n_cols grid: column r + n_rows * c (0-based) is the
# indicator of the cells at or below row r and at or right of column c.
reference_design <- function(n_rows, n_cols = n_rows) {
  kronecker(lower_ones(n_cols), lower_ones(n_rows))
}

# Absolute tolerance of the entry test and of the step-length candidates.
path_tolerance <- 2e-16

# The path on a square matrix Y until an active set of max_active variables,
# or max_breaks distinct rows and columns, or until every variable is active.
# Returns the path in the shape of the native result, with the coefficient
# path as a dense steps x n^2 matrix.
reference_path <- function(Y, max_breaks = Inf, max_active = Inf) {
  n <- ncol(Y)
  p <- n * n
  X <- reference_design(n)
  correlation <- drop(crossprod(X, as.vector(Y)))
  active <- integer(0)  # 1-based variables in order of entry
  beta <- numeric(0)
  out <- list(Beta = matrix(0, 0, p), Lambda = numeric(0), RowBreaks = list(),
              ColBreaks = list(), Actions = list())
  distinct_rows <- distinct_cols <- 0
  while (length(active) < max_active &&
         (distinct_rows < max_breaks || distinct_cols < max_breaks) &&
         length(active) < p) {
    inactive <- setdiff(seq_len(p), active)
    lambda <- max(abs(correlation[inactive]))
    if (lambda <= path_tolerance) break  # nothing left to fit
    entering <- inactive[abs(correlation[inactive]) >= lambda - path_tolerance]
    active <- c(active, entering)
    beta <- c(beta, numeric(length(entering)))
    actions <- entering

    s <- sign(correlation[active])
    XA <- X[, active, drop = FALSE]
    w <- solve(crossprod(XA), s)
    AA <- 1 / sqrt(sum(s * w))
    wA <- AA * w
    a <- drop(crossprod(X, XA %*% wA))

    others <- setdiff(seq_len(p), active)
    candidates <- c((lambda - correlation[others]) / (AA - a[others]),
                    (correlation[others] + lambda) / (a[others] + AA))
    gamma <- min(lambda / AA, candidates[!is.na(candidates) & candidates > path_tolerance])

    crossing <- -beta / wA
    crosses <- which(!is.na(crossing) & crossing > 0 & crossing < 2 * abs(gamma))
    drop_at <- if (length(crosses)) crosses[which.min(crossing[crosses])] else 0L
    if (drop_at > 0 && crossing[drop_at] < gamma) gamma <- crossing[drop_at] else drop_at <- 0L

    beta <- beta + gamma * wA
    correlation <- correlation - gamma * a
    if (drop_at > 0) {
      actions <- c(actions, -active[drop_at])
      active <- active[-drop_at]
      beta <- beta[-drop_at]
    }

    coefficients <- numeric(p)
    coefficients[active] <- beta
    rows <- (active - 1) %% n + 1
    cols <- (active - 1) %/% n + 1
    out$Beta <- rbind(out$Beta, coefficients, deparse.level = 0)
    out$Lambda <- c(out$Lambda, lambda)
    out$RowBreaks <- c(out$RowBreaks, list(as.double(rows)))
    out$ColBreaks <- c(out$ColBreaks, list(as.double(cols)))
    out$Actions <- c(out$Actions, list(as.integer(actions)))
    distinct_rows <- length(unique(rows))
    distinct_cols <- length(unique(cols))
  }
  out
}

# Residual correlations X'(y - X b) for every row b of a coefficient path.
explicit_correlations <- function(Y, path) {
  X <- reference_design(nrow(Y), ncol(Y))
  residuals <- as.vector(Y) - X %*% t(path)
  t(crossprod(X, residuals))
}

# The variable numbers (1-based) of a step's breakpoints, in active order.
active_variables <- function(rows, cols, n) as.integer(rows + n * (cols - 1))

# Fixtures with a drop on their path, found by a search over seeds.
drop_fixture <- function(n, seed) {
  set.seed(seed)
  matrix(rnorm(n * n), n, n)
}

# How far b is from the optimality conditions of
# 1/2 ||y - Xb||^2 + lambda ||b||_1: `level` measures |c_j| = lambda on the
# support and |c_j| <= lambda off it, `sign` the sign condition c_j =
# lambda * sign(b_j) on the support.
optimality_gaps <- function(Y, b, lambda) {
  c <- drop(explicit_correlations(Y, t(as.vector(as.matrix(b)))))
  on <- as.vector(as.matrix(b)) != 0
  bj <- as.vector(as.matrix(b))[on]
  list(level = max(c(0, abs(abs(c[on]) - lambda), abs(c[!on]) - lambda)),
       sign = max(c(0, abs(c[on] - lambda * sign(bj)))))
}

# A small noisy block matrix whose path has removals.
noisy_blocks <- function(n, seed) {
  set.seed(seed)
  Y <- matrix(stats::rnorm(n * n), n)
  Y[seq_len(n) > n / 2, ] <- Y[seq_len(n) > n / 2, ] + 2
  Y
}

# The first step that takes a coefficient of the knot before it to zero or
# across it (NA if none), read off the coefficient path alone, not the
# actions: where the LARS path leaves the lasso path, whose coefficients keep
# their signs between knots.
first_drop_from_path <- function(Beta) {
  B <- as.matrix(Beta)
  before <- rbind(0, B[-nrow(B), , drop = FALSE])
  unname(which(rowSums(before != 0 & sign(B) != sign(before)) > 0)[1])
}

## Block grids

# The one oracle of a block grid's RSS: every valid cell less the mean of the
# valid cells of its block, the blocks cut at the first rows `rows` and first
# columns `cols` of their segments (1 included).
block_grid_rss <- function(Y, rows, cols, valid = !is.na(Y)) {
  block <- findInterval(row(Y), rows) + length(rows) * (findInterval(col(Y), cols) - 1)
  y <- Y[valid]
  g <- match(block[valid], unique(block[valid]))
  means <- rowsum(y, g, reorder = FALSE) / tabulate(g)
  sum((y - means[g])^2)
}

## Expected errors

# Expected message of a classed quadrift error, built from the same table as
# the code's.
expect_quadrift_error <- function(expr, key, ...) {
  expect_error(expr, quadrift:::error_text(key, ...), fixed = TRUE,
               class = paste0("quadrift_", key))
}

## Oracles of the domain model: direct sums over the pixels of a dense map,
## and brute force over every domain/gap layout of a small map

# A small symmetric map with many exact zeros (unstored pixels are data).
sparse_symmetric_map <- function(n, seed, zeros = 0.4) {
  set.seed(seed)
  Y <- matrix(stats::rnorm(n * n, 1), n)
  Y[matrix(stats::runif(n * n) < zeros, n)] <- 0
  Y[lower.tri(Y)] <- t(Y)[lower.tri(Y)]
  Y
}

# Upper-triangle in-band pixels of unmasked bins, as (i, j, d) with values
# after optional removal of each diagonal's mean.
band_pixels <- function(Y, band, masked, distance) {
  n <- nrow(Y)
  p <- which(upper.tri(Y, diag = TRUE), arr.ind = TRUE)
  p <- p[(p[, 2] - p[, 1]) < band & !masked[p[, 1]] & !masked[p[, 2]], , drop = FALSE]
  d <- p[, 2] - p[, 1]
  y <- Y[p]
  if (distance) y <- y - stats::ave(y, d)
  data.frame(i = p[, 1], j = p[, 2], d = d, y = y)
}

# Sum, sum of squares, count and RSS of the in-band pixels of the square
# [a, b].
direct_square <- function(px, a, b) {
  v <- px$y[px$i >= a & px$j <= b]
  c(sum(v), sum(v^2), length(v), if (length(v)) sum((v - mean(v))^2) else 0)
}

# Every layout of n bins into gap bins and domains of min_size..max_size
# bins that neither start nor end on a masked bin nor contain a run of more
# than max_run masked bins: a list of (start, end) matrices.
all_layouts <- function(n, max_size, masked, max_run = Inf, min_size = 2) {
  longest_run <- function(x) if (any(x)) max(with(rle(x), lengths[values])) else 0
  from <- function(at) {
    if (at > n) return(list(matrix(integer(0), 0, 2)))
    out <- lapply(from(at + 1), identity)  # bin `at` is a gap
    if (!masked[at] && min_size <= max_size) {
      for (len in min_size:max_size) {
        b <- at + len - 1
        if (b > n || masked[b] || longest_run(masked[at:b]) > max_run) next
        out <- c(out, lapply(from(b + 1), function(rest) rbind(c(at, b), rest)))
      }
    }
    out
  }
  from(1)
}

# RSS of a layout about a fixed background level, from the pixels directly;
# Inf when a domain's mean is not above the background (not a domain).
layout_rss <- function(px, layout, background) {
  in_domain <- rep(FALSE, nrow(px))
  rss <- 0
  for (r in seq_len(nrow(layout))) {
    sel <- px$i >= layout[r, 1] & px$j <= layout[r, 2]
    if (mean(px$y[sel]) <= background) return(Inf)
    rss <- rss + sum((px$y[sel] - mean(px$y[sel]))^2)
    in_domain <- in_domain | sel
  }
  rss + sum((px$y[!in_domain] - background)^2)
}

layout_key <- function(layout) paste(layout[, 1], layout[, 2], collapse = " ")

## Processes and files

# The .mcool the package ships (inst/extdata), also the tests' fixture of two
# chromosomes at 10 and 20 kb: fixtures/make-fixtures.py made it.
shipped_mcool <- function() system.file("extdata", "hic.mcool", package = "quadrift")

# The last line printed by R code run in a fresh R process that finds the
# packages of this one.
fresh_r <- function(lines) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(lines, script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = TRUE, env = paste0("R_LIBS=", shQuote(libs)))
  out[length(out)]
}

# A new empty temporary directory.
new_dir <- function() {
  dir <- tempfile("quadrift-cli-")
  dir.create(dir)
  dir
}

# All files in a directory, hidden ones (such as staged outputs) included.
everything_in <- function(dir) list.files(dir, all.files = TRUE, no.. = TRUE)

# The bytes of every file in a directory, hidden ones included.
snapshot <- function(dir) {
  files <- everything_in(dir)
  files <- files[!dir.exists(file.path(dir, files))]
  stats::setNames(lapply(file.path(dir, files), function(f) readBin(f, "raw", file.size(f))), files)
}

# The installed command line ("" when the package is installed without it).
quadrift_command <- system.file("exec", "quadrift-segment", package = "quadrift")

# Runs the command (through its shell wrapper) with `shell_prefix` run
# before it in the same shell (e.g. "ulimit -f 1;"), in `dir`'s TMPDIR.
run_command <- function(args, dir, shell_prefix = "") {
  stdout <- file.path(dir, "stdout.txt")
  stderr <- file.path(dir, "stderr.txt")
  line <- sprintf("%s exec sh %s %s", shell_prefix, shQuote(quadrift_command), paste(args, collapse = " "))
  status <- system2("bash", c("-c", shQuote(line)), stdout = stdout, stderr = stderr,
                    env = c(paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))),
                            paste0("TMPDIR=", shQuote(dir))))
  list(status = status, stdout = readLines(stdout), stderr = readLines(stderr))
}

# An RDS file whose value is a promise that creates `marker` when forced:
# the form of CVE-2024-27322. The serialization stream is built by hand:
# R's header, then a promise (type 5, with its environment as tag) bound to
# the global environment, not yet evaluated, whose code is the call.
write_promise_rds <- function(path, marker) {
  call <- serialize(bquote(file.create(.(marker))), NULL, xdr = TRUE, version = 2)
  int <- function(v) writeBin(as.integer(v), raw(), size = 4, endian = "big")
  header <- call[1:14]  # "X\n", the format version and two R versions
  writeBin(c(header, int(5 + 1024), int(253), int(252), call[-(1:14)]), path)
  path
}

## Values that R's own functions cannot make

# x with an integer "dim" set without R's checks (negative, NA, a product
# other than the length), as unserialize() reads it from a corrupt file.
with_unchecked_dim <- function(x, dim) {
  lines <- strsplit(rawToChar(serialize(structure(x, dim = c(length(x), 1L)), NULL,
                                        ascii = TRUE)), "\n")[[1]]
  at <- which(lines == "dim")
  stopifnot(length(at) == 1, lines[at + 1] == "13", lines[at + 2] == "2")
  lines[at + 3:4] <- ifelse(is.na(dim), "NA", as.character(dim))
  unserialize(charToRaw(paste0(paste(lines, collapse = "\n"), "\n")))
}

# The sequence 1, 2, ... as an ALTREP matrix: a wrapper with "dim" around a
# compact sequence, whose elements exist only once its data is asked for.
# (structure() wraps; "dim<-" in byte-compiled code would copy the data.)
altrep_matrix <- function(dim, type = "double") {
  values <- seq_len(prod(dim))
  structure(if (type == "double") as.double(values) else values, dim = dim)
}
