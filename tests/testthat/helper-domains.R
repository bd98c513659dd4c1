# Independent oracles for the domain model: direct sums over the pixels of a
# dense map, and brute force over every domain/gap layout of a small map.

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

# Every layout of n bins into gap bins and domains of 2..max_size bins that
# neither start nor end on a masked bin (nor contain one, unless
# span_masked): a list of (start, end) matrices.
all_layouts <- function(n, max_size, masked, span_masked = TRUE) {
  from <- function(at) {
    if (at > n) return(list(matrix(integer(0), 0, 2)))
    out <- lapply(from(at + 1), identity)  # bin `at` is a gap
    if (!masked[at]) {
      for (len in 2:max_size) {
        b <- at + len - 1
        if (b > n || masked[b] || (!span_masked && any(masked[at:b]))) next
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
