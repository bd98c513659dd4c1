# The grid model's part of the accuracy bench: two simulated families with
# known breaks (symmetric block maps and checkerboards), F1 of the breaks
# found within +-1 bin for the path's grid, the grid model and (on the
# symmetric family) TopDom and adjclust, whether the grid model's two starts
# agree, and the grid model's time and memory.
#
#   Rscript bench/accuracy-grid.R            # prints the tables (markdown)
#
# Sourced (e.g. by bench/accuracy.R), it defines grid_families(),
# grid_accuracy(), break_f1(), grid_start_agreement() and grid_scaling(),
# each returning a data frame; nothing runs. The package must be installed
# (R_LIBS) before.

suppressPackageStartupMessages(library(quadrift))

# Breaks found within `tol` bins of a true one, matched one to one (greedy in
# order of distance): F1 of precision and recall. No true and no found
# break is a perfect answer.
break_f1 <- function(found, truth, tol = 1) {
  if (length(found) == 0 && length(truth) == 0) return(1)
  if (length(found) == 0 || length(truth) == 0) return(0)
  d <- abs(outer(found, truth, "-"))
  matched <- 0
  while (any(d <= tol)) {
    at <- which(d == min(d), arr.ind = TRUE)[1, ]
    matched <- matched + 1
    d[at[1], ] <- Inf
    d[, at[2]] <- Inf
  }
  if (matched == 0) return(0)
  p <- matched / length(found)
  r <- matched / length(truth)
  2 * p * r / (p + r)
}

# F1 over the rows and columns of one map together: the matches and counts
# of both axes pooled.
map_f1 <- function(seg, truth_rows, truth_cols) {
  f <- c(break_f1(seg$row_breaks, truth_rows), break_f1(seg$col_breaks, truth_cols))
  w <- c(length(seg$row_breaks) + length(truth_rows), length(seg$col_breaks) + length(truth_cols))
  if (sum(w) == 0) return(1)
  sum(f * w) / sum(w)
}

# Increasing breaks cutting 1..n into `segments` segments of at least
# `min_size` bins: the bins beyond the minimum spread over the segments
# uniformly at random.
random_breaks <- function(n, segments, min_size) {
  extra <- n - segments * min_size
  cuts <- sort(sample(0:extra, segments - 1, replace = TRUE))
  sizes <- min_size + diff(c(0, cuts, extra))
  as.integer(1 + cumsum(sizes)[-segments])
}

# The simulated maps: `maps` of each family and noise level, each a list
# with Y and the true row and column breaks.
#  - "symmetric blocks": 200 bins, 4 to 8 diagonal domains (at least 8 bins)
#    with levels uniform in [1, 2], one off-diagonal level 0, symmetric
#    Gaussian noise;
#  - "checkerboard": 150 x 150, 4 row and 5 column blocks (at least 8 bins),
#    levels normal with sd 1, Gaussian noise (not symmetric).
# The noise sd is 0.5 and, for a harder set, 1.
grid_families <- function(maps = 8, seed = 2026, sd = c(0.5, 1)) {
  out <- list()
  for (s in sd) {
    set.seed(seed)
    out[[sprintf("symmetric blocks, sd %g", s)]] <- lapply(seq_len(maps), function(i) {
      K <- sample(4:8, 1)
      b <- random_breaks(200, K, 8)
      lev <- diag(stats::runif(K, 1, 2))
      sim <- simulate_blocks(200, b, levels = lev, sd = s)
      list(Y = sim$Y, rows = b, cols = b)
    })
    out[[sprintf("checkerboard, sd %g", s)]] <- lapply(seq_len(maps), function(i) {
      rb <- random_breaks(150, 4, 8)
      cb <- random_breaks(150, 5, 8)
      lev <- matrix(stats::rnorm(20), 4, 5)
      mean <- lev[findInterval(1:150, c(1, rb)), findInterval(1:150, c(1, cb))]
      list(Y = mean + matrix(stats::rnorm(150^2, sd = s), 150), rows = rb, cols = cb)
    })
  }
  out
}

# The methods compared: the path's selected grid, the grid model from its
# default start (equal segments, no path), and the grid model refined from
# the path's selected grid.
grid_methods <- list(
  "path (bic)" = function(Y, fit) segmentation(fit, model = "grid", method = "path"),
  "grid model" = function(Y, fit) segmentation(Y),
  "grid model from the path" = function(Y, fit) segmentation(fit, model = "grid")
)

# Peers that call domains along the diagonal, for the symmetric family (they
# give one partition, used for rows and columns): TopDom with windows 5 and
# 10, and adjclust's constrained Ward clustering cut by the broken stick.
topdom_breaks <- function(Y, window) {
  n <- nrow(Y)
  bins <- data.frame(id = seq_len(n), chr = "chrS", from.coord = (seq_len(n) - 1) * 1e4,
                     to.coord = seq_len(n) * 1e4)
  data <- structure(list(bins = bins, counts = Y), class = "TopDomData")
  td <- suppressMessages(TopDom::TopDom(data, window.size = window))
  as.integer(td$domain$from.id[-1])
}

adjclust_breaks <- function(Y) {
  fit <- suppressMessages(adjclust::adjClust(Y, type = "similarity"))
  cl <- suppressMessages(suppressWarnings(adjclust::select(fit, type = "bstick")))
  as.integer(which(diff(cl) != 0) + 1)
}

as_breaks <- function(b) list(row_breaks = b, col_breaks = b)

peer_methods <- list(
  "TopDom (window 5)" = function(Y, fit) as_breaks(topdom_breaks(Y, 5)),
  "TopDom (window 10)" = function(Y, fit) as_breaks(topdom_breaks(Y, 10)),
  "adjclust (broken stick)" = function(Y, fit) as_breaks(adjclust_breaks(Y))
)
is_peer_family <- function(family) startsWith(family, "symmetric blocks")
have_peers <- requireNamespace("TopDom", quietly = TRUE) && requireNamespace("adjclust", quietly = TRUE)

# Mean and smallest F1 per family and method, and the mean seconds of the
# method (the path's own fit counted once, in the path's row).
grid_accuracy <- function(families = grid_families(), methods = grid_methods,
                          peers = if (have_peers) peer_methods else list()) {
  rows <- list()
  for (fam in names(families)) {
    methods_here <- c(methods, if (is_peer_family(fam)) peers)
    res <- lapply(families[[fam]], function(m) {
      fit_time <- system.time(fit <- quadrift(m$Y))[["elapsed"]]
      vapply(names(methods_here), function(name) {
        t <- system.time(seg <- methods_here[[name]](m$Y, fit))[["elapsed"]]
        if (name == "path (bic)") t <- t + fit_time
        c(f1 = map_f1(seg, m$rows, m$cols), seconds = t)
      }, c(f1 = 0, seconds = 0))
    })
    for (name in names(methods_here)) {
      f1 <- vapply(res, function(r) r["f1", name], 0)
      sec <- vapply(res, function(r) r["seconds", name], 0)
      rows[[length(rows) + 1]] <- data.frame(family = fam, method = name, maps = length(f1),
                                             mean_f1 = mean(f1), min_f1 = min(f1),
                                             seconds = mean(sec))
    }
  }
  do.call(rbind, rows)
}

# Whether the grid model gives the same breaks from its default start as
# from the path's selected grid, on the maps of the families.
grid_start_agreement <- function(families = grid_families()) {
  do.call(rbind, lapply(names(families), function(fam) {
    same <- vapply(families[[fam]], function(m) {
      a <- segmentation(m$Y)
      b <- segmentation(quadrift(m$Y), model = "grid")
      identical(a$row_breaks, b$row_breaks) && identical(a$col_breaks, b$col_breaks)
    }, NA)
    data.frame(family = fam, maps = length(same), same_breaks = sum(same))
  }))
}

# The helpers every benchmark shares: bench/common.R, beside this script.
source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                           "bench/.")[1]), "common.R"))

# Time and memory of the grid model at each n, on a symmetric block map
# with n / 25 domains; with `path = TRUE` also of the path fit that a start
# from the path needs (quadrift() with its default limits) and of the
# refinement from it.
grid_scaling <- function(n = c(500, 1000, 2000), path = FALSE, seed = 7) {
  do.call(rbind, lapply(n, function(size) {
    set.seed(seed)
    K <- size %/% 25
    b <- random_breaks(size, K, 8)
    sim <- simulate_blocks(size, b, levels = diag(stats::runif(K, 1, 2)), sd = 0.5)
    # the path first, so that the grid model's freed memory hides none of it
    if (path) p <- measure(quadrift(sim$Y))
    g <- measure(segmentation(sim$Y))
    row <- data.frame(n = size, domains = K, grid_seconds = g$seconds, grid_extra_mb = g$extra_mb,
                      grid_f1 = map_f1(g$value, b, b), rounds = g$value$rounds)
    if (path) {
      r <- measure(segmentation(p$value, model = "grid"))
      row$path_seconds <- p$seconds
      row$path_extra_mb <- p$extra_mb
      row$refine_from_path_seconds <- r$seconds
      row$same_breaks <- identical(r$value$row_breaks, g$value$row_breaks)
    }
    row
  }))
}

markdown_table <- function(df, digits = 3) {
  fmt <- vapply(df, function(col) {
    if (is.numeric(col) && any(col != round(col), na.rm = TRUE)) formatC(col, digits = digits, format = "f")
    else as.character(col)
  }, character(nrow(df)))
  fmt <- matrix(fmt, nrow(df))
  cat("| ", paste(names(df), collapse = " | "), " |\n", sep = "")
  cat("|", paste(rep("---", ncol(df)), collapse = "|"), "|\n", sep = "")
  for (i in seq_len(nrow(df))) cat("| ", paste(fmt[i, ], collapse = " | "), " |\n", sep = "")
  cat("\n")
}

# grid_scaling() at each n in a fresh R process, so that no memory that an
# earlier size freed hides this size's needs.
grid_scaling_fresh <- function(n, path = FALSE) {
  script <- grid_bench_script
  do.call(rbind, lapply(n, function(size) {
    out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                   env = c(sprintf("BENCH_GRID_ONE=%d", as.integer(size)),
                           sprintf("BENCH_GRID_ONE_PATH=%d", as.integer(path))))
    utils::read.csv(text = out)
  }))
}

grid_bench_script <- tryCatch(normalizePath(sys.frame(1)$ofile), error = function(e) NA_character_)
if (is.na(grid_bench_script)) {
  args <- commandArgs(FALSE)
  file_arg <- sub("^--file=", "", args[grepl("^--file=", args)])
  grid_bench_script <- if (length(file_arg)) normalizePath(file_arg[1]) else "bench/accuracy-grid.R"
}

if (sys.nframe() == 0 && nzchar(Sys.getenv("BENCH_GRID_ONE"))) {
  row <- grid_scaling(as.numeric(Sys.getenv("BENCH_GRID_ONE")),
                      path = Sys.getenv("BENCH_GRID_ONE_PATH") == "1")
  utils::write.csv(row, stdout(), row.names = FALSE)
} else if (sys.nframe() == 0) {
  families <- grid_families()
  cat("## Accuracy: F1 of the breaks within +-1 bin\n\n")
  markdown_table(grid_accuracy(families))
  cat("## Start of the grid model: equal segments against the path's grid\n\n")
  markdown_table(grid_start_agreement(families))
  cat("## Time and memory of the grid model\n\n")
  scaling_n <- as.numeric(strsplit(Sys.getenv("BENCH_GRID_N", "500,1000,2000"), ",")[[1]])
  path_n <- as.numeric(strsplit(Sys.getenv("BENCH_GRID_PATH_N", "500,1000"), ",")[[1]])
  markdown_table(grid_scaling_fresh(setdiff(scaling_n, path_n)))
  if (length(path_n)) markdown_table(grid_scaling_fresh(path_n, path = TRUE))
}
