# Bench of the domain model's nested levels and boundary score on simulated
# nested maps.
#
#   R CMD INSTALL -l LIB . && R_LIBS=LIB Rscript bench/levels.R > out.md
#
# Prints markdown tables (see bench/README.md for the last run):
#  1. boundary F1 (+-1 bin) of levels 0, 1 and 2 against the parent domains
#     and against all boundaries (parents and sub-domains), on Hi-C-like
#     Poisson maps of 300 bins whose domains are cut into sub-domains, for
#     three pairs of strengths;
#  2. how the boundary score ranks the edges: the share of true boundaries
#     among the edges of positive score, and the area under the ROC curve of
#     the score for telling true boundaries (+-1 bin) from other edges, on
#     the flat Hi-C family of bench/accuracy.R;
#  3. the time of a fit with levels 0:2 beside one without, and the share
#     of the score in it, at n = 2,000 and 10,000.
# BENCH_MAPS (default 8) sets the maps per family.

suppressPackageStartupMessages(library(quadrift))

local({
  args <- commandArgs(FALSE)
  dirs <- c(dirname(sub("^--file=", "", args[grep("^--file=", args)])), "bench")
  grid <- file.path(dirs, "accuracy-grid.R")
  sys.source(grid[file.exists(grid)][1], envir = globalenv())
})

maps_per_family <- as.integer(Sys.getenv("BENCH_MAPS", "8"))

# Poisson counts with mean 60 (d + 1)^-1 for pixels d bins apart, times
# `top` inside a parent domain and a further `sub` inside a sub-domain.
# Parents of 40..80 bins tile the map; each is cut into 2 sub-domains (3
# from 60 bins) of at least 12 bins (none when sub = 1).
nested_map <- function(n, top, sub) {
  sizes <- integer(0)
  while (n - sum(sizes) > 80) sizes <- c(sizes, sample(40:min(80, n - sum(sizes) - 40), 1))
  sizes <- c(sizes, n - sum(sizes))
  ends <- c(0, cumsum(sizes))
  parents <- ends[-c(1, length(ends))] + 1L
  subs <- integer(0)
  for (k in seq_along(sizes)) {
    m <- if (sizes[k] >= 60) 3 else 2
    parts <- 12 + as.vector(stats::rmultinom(1, sizes[k] - 12 * m, rep(1, m)))
    subs <- c(subs, ends[k] + 1L + cumsum(parts)[-m])
  }
  all <- if (sub == 1) parents else sort(c(parents, subs))
  parent_id <- findInterval(seq_len(n), c(1, parents))
  sub_id <- findInterval(seq_len(n), c(1, all))
  d <- abs(outer(seq_len(n), seq_len(n), "-"))
  mu <- 60 * (d + 1)^-1 * ifelse(outer(parent_id, parent_id, "=="), top, 1) *
    ifelse(outer(sub_id, sub_id, "=="), sub, 1)
  C <- matrix(0, n, n)
  up <- upper.tri(C, diag = TRUE)
  C[up] <- stats::rpois(sum(up), mu[up])
  C[lower.tri(C)] <- t(C)[lower.tri(C)]
  list(counts = C, parents = parents, all = all)
}

# --- 1. nested maps -----------------------------------------------------------

nested_families <- list(
  "parents x3, no sub-domains" = c(3, 1),
  "parents x3, sub-domains x2" = c(3, 2),
  "parents x3, sub-domains x1.6" = c(3, 1.6),
  "parents x2, sub-domains x3" = c(2, 3))
nested_band <- 100

nested_accuracy <- function() {
  rows <- list()
  for (fam in names(nested_families)) {
    set.seed(31)
    folds <- nested_families[[fam]]
    res <- vapply(seq_len(maps_per_family), function(i) {
      m <- nested_map(300, folds[1], folds[2])
      seg <- segmentation(contact_map(m$counts), levels = 0:2, band = nested_band, max_size = nested_band)
      found <- lapply(0:2, function(l) boundaries(seg, level = l)$bin)
      c(vapply(found, break_f1, 1, truth = m$parents), vapply(found, break_f1, 1, truth = m$all),
        lengths(found), length(m$parents), length(m$all))
    }, numeric(11))
    mean_of <- rowMeans(res)
    for (l in 0:2) {
      rows[[length(rows) + 1]] <- data.frame(
        family = fam, level = l, boundaries = mean_of[7 + l],
        "F1 vs parents" = mean_of[1 + l], "F1 vs all" = mean_of[4 + l],
        "true parents / all" = sprintf("%.1f / %.1f", mean_of[10], mean_of[11]),
        check.names = FALSE)
    }
  }
  do.call(rbind, rows)
}

# --- 2. the score ---------------------------------------------------------------

# Area under the ROC curve of `score` for the edges in `positive`.
auc <- function(score, positive) {
  ok <- !is.na(score)
  r <- rank(score[ok])
  p <- sum(positive[ok])
  q <- sum(!positive[ok])
  (sum(r[positive[ok]]) - p * (p + 1) / 2) / (p * q)
}

score_ranking <- function() {
  set.seed(11)
  rows <- lapply(seq_len(maps_per_family), function(i) {
    n <- 300
    b <- random_breaks(n, sample(5:10, 1), 10)
    dom <- findInterval(seq_len(n), c(1, b))
    d <- abs(outer(seq_len(n), seq_len(n), "-"))
    mu <- 60 * (d + 1)^-1 * ifelse(outer(dom, dom, "=="), 3, 1)
    C <- matrix(0, n, n)
    up <- upper.tri(C, diag = TRUE)
    C[up] <- stats::rpois(sum(up), mu[up])
    C[lower.tri(C)] <- t(C)[lower.tri(C)]
    s <- boundary_score(segmentation(contact_map(C)))
    near <- vapply(s$bin, function(x) any(abs(b - x) <= 1), NA)
    exact <- s$bin %in% b
    c(precision = mean(near[s$score > 0]), auc_near = auc(s$score, near), auc_exact = auc(s$score, exact),
      median_called = stats::median(s$score[s$score > 0]),
      median_other = stats::median(s$score[s$score <= 0], na.rm = TRUE))
  })
  res <- colMeans(do.call(rbind, rows))
  data.frame("true within 1 bin, among score > 0" = res[["precision"]],
             "AUC (true within 1 bin)" = res[["auc_near"]], "AUC (exact bin)" = res[["auc_exact"]],
             "median score, called" = res[["median_called"]], "median score, other edges" = res[["median_other"]],
             check.names = FALSE)
}

# --- 3. cost --------------------------------------------------------------------

level_cost <- function() {
  rows <- lapply(c(2000, 10000), function(n) {
    set.seed(5)
    band <- 50
    b <- random_breaks(n, n %/% 30, 10)
    dom <- findInterval(seq_len(n), c(1, b))
    i <- rep(seq_len(n), each = band)
    j <- i + rep(0:(band - 1), n)
    keep <- j <= n
    i <- i[keep]
    j <- j[keep]
    mu <- 60 * (j - i + 1)^-1 * ifelse(dom[i] == dom[j], 3, 1)
    M <- Matrix::sparseMatrix(i, j, x = as.numeric(stats::rpois(length(mu), mu)), dims = c(n, n))
    map <- contact_map(Matrix::forceSymmetric(M, "U"), band = band)
    plain <- system.time(seg <- segmentation(map, band = band))[["elapsed"]]
    nested <- system.time(segmentation(map, band = band, levels = 0:2))[["elapsed"]]
    data.frame(bins = n, "seconds, level 1 (with the score)" = plain,
               "seconds, levels 0:2" = nested, check.names = FALSE)
  })
  do.call(rbind, rows)
}

cat("## Nested levels on simulated nested maps\n\n")
cat(sprintf("%d maps of 300 bins per family, band and max_size %d bins, F1 within 1 bin.\n\n",
            maps_per_family, nested_band))
markdown_table(nested_accuracy())
cat("\n## The boundary score on the flat Hi-C family\n\n")
markdown_table(score_ranking())
cat("\n## Cost of the levels\n\n")
markdown_table(level_cost())
