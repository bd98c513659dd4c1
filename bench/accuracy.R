# Accuracy bench: simulated maps with known breaks and a real Hi-C map.
#
#   R CMD INSTALL -l LIB . && R_LIBS=LIB Rscript bench/accuracy.R > out.md
#
# Prints markdown tables (see bench/README.md for the last run):
#  1. mean F1 of the breaks (+-1 bin) on three simulated families, for the
#     path's grid, the grid model, the domain model, TopDom (windows 5 and
#     10) and adjclust with the broken-stick rule;
#  2. the transforms of the domain model on raw and balanced versions of the
#     same simulated Hi-C maps;
#  3. TopDom's mouse chr19 map (40 kb): domain counts and half-split
#     reproducibility against TopDom, for the transforms on raw and balanced
#     counts, for band / max_size, and for the handling of empty bins;
#  4. the defaults in bins for plain matrices (max_size on simulated maps);
#  5. time and peak memory of the domain model at n = 2,000 to 25,000.
# BENCH_MAPS (default 8) sets the maps per family, BENCH_SEEDS (5) the
# thinning seeds, BENCH_DOMAIN_N ("2000,10000,25000") the sizes timed.

suppressPackageStartupMessages({
  library(quadrift)
  library(TopDom)
  library(adjclust)
})

# break_f1(), map_f1(), random_breaks(), grid_families(), measure() and
# markdown_table() come from the grid model's bench.
local({
  args <- commandArgs(FALSE)
  dirs <- c(dirname(sub("^--file=", "", args[grep("^--file=", args)])), "bench")
  grid <- file.path(dirs, "accuracy-grid.R")
  sys.source(grid[file.exists(grid)][1], envir = globalenv())
})

maps_per_family <- as.integer(Sys.getenv("BENCH_MAPS", "8"))
thinning_seeds <- seq_len(as.integer(Sys.getenv("BENCH_SEEDS", "5")))
domain_n <- as.numeric(strsplit(Sys.getenv("BENCH_DOMAIN_N", "2000,10000,25000"), ",")[[1]])

# --- simulated Hi-C maps -----------------------------------------------------

# Iterative correction: scales rows and columns of a symmetric count matrix
# until every non-empty row has the same sum; the result is scaled to a mean
# row sum of 1 (balanced values near 1e-3, as in cooler's files).
balance <- function(C, iterations = 200) {
  W <- C
  bias <- rep(1, nrow(C))
  live <- rowSums(C) > 0
  for (it in seq_len(iterations)) {
    s <- rowSums(W)
    s[!live] <- 1
    s <- s / mean(s[live])
    W <- W / outer(s, s)
    bias <- bias * s
    if (max(abs(s[live] - 1)) < 1e-6) break
  }
  W / mean(rowSums(W)[live])
}

# 300 bins, 5 to 10 domains of at least 10 bins, Poisson counts with mean
# 60 (d + 1)^-1 for pixels d bins apart, times 3 inside a domain, times
# coverage biases b_i b_j (log-normal with sd bias_sd; none by default).
# Each map comes raw and balanced.
hic_family <- function(maps = 8, seed = 11, n = 300, bias_sd = 0) {
  set.seed(seed)
  lapply(seq_len(maps), function(m) {
    K <- sample(5:10, 1)
    b <- random_breaks(n, K, 10)
    dom <- findInterval(seq_len(n), c(1, b))
    d <- abs(outer(seq_len(n), seq_len(n), "-"))
    bias <- exp(stats::rnorm(n, sd = bias_sd))
    mu <- 60 * (d + 1)^-1 * ifelse(outer(dom, dom, "=="), 3, 1) * outer(bias, bias)
    C <- matrix(0, n, n)
    up <- upper.tri(C, diag = TRUE)
    C[up] <- stats::rpois(sum(up), mu[up])
    C[lower.tri(C)] <- t(C)[lower.tri(C)]
    list(counts = C, balanced = balance(C), breaks = b)
  })
}

# --- peers -------------------------------------------------------------------

topdom_breaks <- function(C, window) {
  n <- nrow(C)
  data <- structure(list(bins = data.frame(id = seq_len(n), chr = "chrS",
                                           from.coord = (seq_len(n) - 1) * 40000,
                                           to.coord = seq_len(n) * 40000),
                         counts = C), class = "TopDomData")
  td <- suppressMessages(suppressWarnings(TopDom(data, window.size = window)))
  list(breaks = td$domain$from.id[-1], domains = sum(td$domain$tag == "domain"))
}

adjclust_breaks <- function(S) {
  fit <- suppressMessages(suppressWarnings(adjClust(S, type = "similarity")))
  labels <- suppressMessages(suppressWarnings(select(fit, type = "bstick")))
  which(diff(labels) != 0) + 1L
}

# --- 1. simulated families ---------------------------------------------------

# Each method gives list(row_breaks, col_breaks); the peers and the domain
# model cut both axes alike.
both <- function(b) list(row_breaks = b, col_breaks = b)
family_methods <- list(
  "path (bic)" = function(m) segmentation(quadrift(m$Y), model = "grid", method = "path"),
  "grid model" = function(m) segmentation(m$Y, model = "grid"),
  "domain model" = function(m) segmentation(m$map, model = "domains"),
  "TopDom w5" = function(m) both(topdom_breaks(m$counts, 5)$breaks),
  "TopDom w10" = function(m) both(topdom_breaks(m$counts, 10)$breaks),
  "adjclust bstick" = function(m) both(adjclust_breaks(m$Y))
)

# Each map of a family as the methods see it: Y for the path and the grid
# model (log1p of counts for Hi-C maps), map for the domain model (the
# contact map of counts, or the plain matrix), counts for TopDom.
family_inputs <- function(maps = maps_per_family) {
  grid <- grid_families(maps)
  sym <- lapply(grid[["symmetric blocks"]], function(m)
    list(Y = m$Y, map = m$Y, counts = m$Y, breaks = m$rows, cols = m$cols))
  hic <- lapply(hic_family(maps), function(m)
    list(Y = log1p(m$counts), map = contact_map(m$counts), counts = m$counts, breaks = m$breaks,
         cols = m$breaks))
  checker <- lapply(grid[["checkerboard"]], function(m)
    list(Y = m$Y, breaks = m$rows, cols = m$cols))
  list("symmetric blocks (200)" = sym, "Hi-C-like Poisson (300)" = hic,
       "checkerboard (150 x 150)" = checker)
}

family_accuracy <- function(families) {
  rows <- list()
  for (fam in names(families)) {
    symmetric <- !grepl("checkerboard", fam)
    for (name in names(family_methods)) {
      if (!symmetric && !name %in% c("path (bic)", "grid model")) next
      res <- vapply(families[[fam]], function(m) {
        sec <- system.time(found <- family_methods[[name]](m))[["elapsed"]]
        c(map_f1(found, m$breaks, m$cols), sec)
      }, c(0, 0))
      rows[[length(rows) + 1]] <- data.frame(family = fam, method = name, maps = ncol(res),
                                             mean_f1 = mean(res[1, ]), min_f1 = min(res[1, ]),
                                             seconds = mean(res[2, ]))
    }
  }
  do.call(rbind, rows)
}

# --- 2. transforms on raw and balanced simulated maps ------------------------

transform_accuracy <- function(maps = maps_per_family) {
  rows <- list()
  for (bias_sd in c(0, 0.3)) {
    fam <- hic_family(maps, seed = 12, bias_sd = bias_sd)
    score <- function(name, version, f) {
      f1 <- vapply(fam, function(m) break_f1(f(if (version == "raw") m$counts else m$balanced), m$breaks), 0)
      data.frame(coverage_bias_sd = bias_sd, caller = name, values = version, maps = length(f1),
                 mean_f1 = mean(f1), min_f1 = min(f1))
    }
    for (version in c("raw", "balanced")) {
      for (tr in c("auto", "log1p", "log")) {
        rows[[length(rows) + 1]] <- score(paste("domain model,", tr), version,
                                          function(x) segmentation(contact_map(x), transform = tr)$row_breaks)
      }
      rows[[length(rows) + 1]] <- score("TopDom w10", version, function(x) topdom_breaks(x, 10)$breaks)
    }
  }
  do.call(rbind, rows)
}

# --- 3. the real map ---------------------------------------------------------

# TopDom's example: an N x N tab-separated count matrix of mouse chr19 at
# 40 kb (bins from 0, as TopDom's readHiC() gives them).
read_chr19 <- function() {
  f <- system.file("exdata", "nij.chr19.gz", package = "TopDom")
  raw <- data.table::fread(cmd = paste("gzip -dc", shQuote(f)), header = FALSE, sep = "\t")
  raw <- raw[, vapply(raw, function(col) !all(is.na(col)), NA), with = FALSE]
  C <- as.matrix(raw)
  dimnames(C) <- NULL
  n <- nrow(C)
  list(counts = C, bins = data.frame(chrom = "chr19", start = (seq_len(n) - 1) * 40000,
                                     end = seq_len(n) * 40000))
}

# Binomial thinning of a symmetric count matrix: two halves that add up to it.
thin <- function(C, seed) {
  set.seed(seed)
  A <- matrix(0, nrow(C), ncol(C))
  up <- upper.tri(C, diag = TRUE)
  A[up] <- stats::rbinom(sum(up), C[up], 0.5)
  A[lower.tri(A)] <- t(A)[lower.tri(A)]
  list(A, C - A)
}

# The breaks of our model on counts C of chr19 (balanced first when asked,
# empty bins masked unless mask = FALSE).
our_breaks <- function(C, bins, balanced = FALSE, transform = "auto", band = NULL,
                       max_size = NULL, mask = TRUE, span_masked = TRUE) {
  empty <- rowSums(C) == 0
  X <- if (balanced) balance(C) else C
  map <- contact_map(X, bins = bins, masked = if (mask) empty else NULL,
                     normalization = if (balanced) "balanced" else "raw")
  if (span_masked) {
    seg <- segmentation(map, transform = transform, band = band, max_size = max_size)
    return(list(breaks = seg$row_breaks, domains = sum(seg$domains_table$kind == "domain")))
  }
  # Empty bins kept out of domains: the model's own routine with that rule.
  t <- quadrift:::transform_matrix(map$matrix, transform, 50, map$masked)
  fit <- quadrift:::domain_model(t$matrix, map$masked, band, max_size, resolution = 40000,
                                 span_masked = FALSE)
  list(breaks = fit$rows[-1], domains = sum(fit$domains_table$kind == "domain"))
}

# Domain count on the whole map and boundary F1 between the two halves of
# each thinning seed, for a caller f(C) -> list(breaks, domains).
reproducibility <- function(C, f, seeds = thinning_seeds) {
  whole <- f(C)
  f1 <- vapply(seeds, function(s) {
    h <- thin(C, s)
    break_f1(f(h[[1]])$breaks, f(h[[2]])$breaks)
  }, 0)
  data.frame(domains = whole$domains, seeds = length(f1), mean_f1 = mean(f1), sd_f1 = stats::sd(f1),
             min_f1 = min(f1), max_f1 = max(f1))
}

real_map_tables <- function() {
  chr <- read_chr19()
  # The file holds normalised values (the smallest non-zero is about 0.1),
  # not counts: thinning needs counts, so the map is taken in units of its
  # smallest non-zero value, rounded. Every caller sees the same maps.
  unit <- min(chr$counts[chr$counts > 0])
  C <- round(chr$counts / unit)
  bins <- chr$bins
  callers <- list(
    "domain model (defaults: auto, 2 Mb)" = function(X) our_breaks(X, bins),
    "domain model, balanced" = function(X) our_breaks(X, bins, balanced = TRUE),
    "domain model, log1p" = function(X) our_breaks(X, bins, transform = "log1p"),
    "domain model, log1p, balanced" = function(X) our_breaks(X, bins, balanced = TRUE, transform = "log1p"),
    "domain model, log" = function(X) our_breaks(X, bins, transform = "log"),
    "domain model, log, balanced" = function(X) our_breaks(X, bins, balanced = TRUE, transform = "log"),
    "domain model, band = max_size = 1 Mb" = function(X) our_breaks(X, bins, band = 25, max_size = 25),
    "domain model, band = max_size = 4 Mb" = function(X) our_breaks(X, bins, band = 100, max_size = 100),
    "domain model, band 2 Mb, max_size 4 Mb" = function(X) our_breaks(X, bins, band = 50, max_size = 100),
    "domain model, empty bins kept out of domains" = function(X) our_breaks(X, bins, span_masked = FALSE),
    "domain model, empty bins as zero data" = function(X) our_breaks(X, bins, mask = FALSE),
    "TopDom w10" = function(X) topdom_breaks(X, 10),
    "TopDom w10, balanced" = function(X) topdom_breaks(balance(X), 10),
    "TopDom w5" = function(X) topdom_breaks(X, 5)
  )
  res <- do.call(rbind, lapply(names(callers), function(name) {
    cbind(caller = name, reproducibility(C, callers[[name]]))
  }))
  # Agreement of our boundaries with TopDom's on the whole map (not a goal).
  ours <- our_breaks(C, bins)$breaks
  td <- topdom_breaks(C, 10)$breaks
  list(table = res, agreement = break_f1(ours, td), bins = nrow(C), empty = sum(rowSums(C) == 0),
       unit = unit)
}

# --- 4. defaults in bins for plain matrices ----------------------------------

plain_defaults <- function(maps = maps_per_family) {
  grid <- grid_families(maps)[["symmetric blocks"]]
  rows <- list()
  for (size in c(25, 50, 100, 200)) {
    f1 <- vapply(grid, function(m) {
      break_f1(segmentation(m$Y, model = "domains", band = size, max_size = size)$row_breaks, m$rows)
    }, 0)
    longest <- max(vapply(grid, function(m) max(diff(c(1, m$rows, 201))), 0))
    rows[[length(rows) + 1]] <- data.frame(band_and_max_size = size, maps = length(f1),
                                           mean_f1 = mean(f1), min_f1 = min(f1),
                                           longest_true_domain = longest)
  }
  do.call(rbind, rows)
}

# --- 5. time and memory ------------------------------------------------------

# A banded Poisson map of n bins, built sparse: domains of 10 to 60 bins,
# decay (d + 1)^-1, 3x enrichment inside domains.
sparse_hic <- function(n, band, seed = 1) {
  set.seed(seed)
  ends <- cumsum(sample(10:60, n, replace = TRUE))
  starts <- c(1, ends[ends < n] + 1)
  dom <- findInterval(seq_len(n), starts)
  i <- rep(seq_len(n), each = band)
  d <- rep(0:(band - 1), n)
  j <- i + d
  keep <- j <= n
  i <- i[keep]; j <- j[keep]; d <- d[keep]
  x <- stats::rpois(length(i), 50 * (d + 1)^-1 * ifelse(dom[i] == dom[j], 3, 1))
  nz <- x > 0
  M <- Matrix::sparseMatrix(i[nz], j[nz], x = as.numeric(x[nz]), dims = c(n, n), symmetric = TRUE)
  list(map = contact_map(M), breaks = starts[-1])
}

# segmentation() makes a dense copy of every input before dispatching, so
# the large maps are timed through the domain model's own entry,
# fit_domain_model(), which reads the sparse map as segmentation() passes it.
domain_scaling <- function(n = domain_n, band = 200) {
  do.call(rbind, lapply(n, function(size) {
    sim <- sparse_hic(size, band)
    m <- measure(quadrift:::fit_domain_model(list(contacts = sim$map), band = band, max_size = band))
    data.frame(n = size, band = band, max_size = band, seconds = m$seconds, extra_mb = m$extra_mb,
               domains = sum(m$value$domains_table$kind == "domain"),
               true_domains = length(sim$breaks) + 1,
               f1 = break_f1(m$value$rows[-1], sim$breaks))
  }))
}

if (sys.nframe() == 0) {
  started <- Sys.time()
  families <- family_inputs()
  cat("## 1. Simulated families: F1 of the breaks within +-1 bin\n\n")
  markdown_table(family_accuracy(families))
  cat("## 2. Transforms of the domain model on raw and balanced simulated Hi-C maps\n\n")
  markdown_table(transform_accuracy())
  cat("## 3. Mouse chr19 (TopDom's example, 40 kb)\n\n")
  real <- real_map_tables()
  cat(sprintf(paste("%d bins, %d without contacts (masked). Values in units of the smallest non-zero",
                    "value (%.4f), rounded, as counts. Half-split F1 over %d thinning seeds.\n\n"),
              real$bins, real$empty, real$unit, length(thinning_seeds)))
  markdown_table(real$table)
  cat(sprintf("Boundary F1 of the default domain model against TopDom w10 on the whole map: %.3f\n\n",
              real$agreement))
  cat("## 4. band = max_size in bins for plain matrices (symmetric blocks, 200 bins)\n\n")
  markdown_table(plain_defaults())
  cat("## 5. Time and peak memory of the domain model (simulated, band 200)\n\n")
  markdown_table(domain_scaling())
  cat(sprintf("Total: %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
}
