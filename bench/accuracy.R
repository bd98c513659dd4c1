# Accuracy bench of the domain model: simulated maps with known breaks and a
# real Hi-C map.
#
#   R CMD INSTALL -l LIB . && R_LIBS=LIB Rscript bench/accuracy.R > out.md
#
# Prints markdown tables (see bench/README.md for the last run):
#  1. mean F1 of the breaks (+-1 bin) on the simulated families (symmetric
#     blocks and checkerboards of the grid model's bench, and Hi-C-like
#     Poisson maps as raw counts and balanced), for the path's grid, the
#     grid model, the domain model, TopDom (windows 5 and 10) and adjclust
#     with the broken-stick rule;
#  2. the transforms of the domain model on raw, balanced and rescaled
#     versions of the same simulated Hi-C maps, with and without coverage
#     biases;
#  3. TopDom's mouse chr19 map (40 kb) read as counts at two depths: domain
#     counts and half-split reproducibility against TopDom, for the
#     transforms, balancing, band / max_size, and the handling of empty bins;
#  4. the defaults in bins for plain matrices (max_size on simulated maps);
#  5. time and peak memory of the domain model at n = 2,000 to 25,000, each
#     size in a fresh R process.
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
  "adjclust bstick" = function(m) both(adjclust_breaks(m$S))
)

# Each map of a family as the methods see it: Y for the path and the grid
# model, map for the domain model, counts for TopDom and S for adjclust.
# Plain matrices (the grid model's families) are given as they are; each
# Hi-C-like map comes as raw counts (Y = log1p of them, map = their contact
# map) and balanced (values near 1e-3, given as they are to the peers and,
# marked "balanced", to the domain model; Y = the values as they are).
family_inputs <- function(maps = maps_per_family) {
  grid <- grid_families(maps)
  plain <- function(fam) lapply(fam, function(m)
    list(Y = m$Y, map = m$Y, counts = m$Y, S = m$Y, breaks = m$rows, cols = m$cols))
  hic <- hic_family(maps)
  raw <- lapply(hic, function(m)
    list(Y = log1p(m$counts), map = contact_map(m$counts), counts = m$counts, S = m$counts,
         breaks = m$breaks, cols = m$breaks))
  balanced <- lapply(hic, function(m)
    list(Y = m$balanced, map = contact_map(m$balanced, normalization = "balanced"),
         counts = m$balanced, S = m$balanced, breaks = m$breaks, cols = m$breaks))
  list("symmetric blocks, sd 0.5 (200)" = plain(grid[["symmetric blocks, sd 0.5"]]),
       "symmetric blocks, sd 1 (200)" = plain(grid[["symmetric blocks, sd 1"]]),
       "Hi-C-like Poisson, raw counts (300)" = raw,
       "Hi-C-like Poisson, balanced (300)" = balanced,
       "checkerboard, sd 0.5 (150 x 150)" = plain(grid[["checkerboard, sd 0.5"]]),
       "checkerboard, sd 1 (150 x 150)" = plain(grid[["checkerboard, sd 1"]]))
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
      f1 <- vapply(fam, function(m) {
        x <- switch(version, raw = m$counts, balanced = m$balanced,
                    scaled = m$counts * 1e-3 / stats::median(m$counts[m$counts > 0]))
        break_f1(f(x), m$breaks)
      }, 0)
      data.frame(coverage_bias_sd = bias_sd, caller = name, values = version, maps = length(f1),
                 mean_f1 = mean(f1), min_f1 = min(f1))
    }
    # Counts scaled to a median of 1e-3 stand for balanced values only
    # without coverage biases.
    for (version in c("raw", "balanced", if (bias_sd == 0) "scaled")) {
      # The raw counts are marked "raw"; the balanced values, and the
      # scaled counts, "balanced" (which "auto" does not balance again).
      norm <- if (version == "raw") "raw" else "balanced"
      for (tr in c("auto", "log1p", "log")) {
        rows[[length(rows) + 1]] <- score(paste("domain model,", tr), version, function(x)
          segmentation(contact_map(x, normalization = norm), transform = tr)$row_breaks)
      }
      if (version == "raw") {
        rows[[length(rows) + 1]] <- score("domain model, auto not balanced", version, function(x) {
          map <- contact_map(x)
          t <- quadrift:::transform_matrix(map$matrix, "auto", 200, map$masked, FALSE)
          quadrift:::fit_domain_model(t$matrix, map$masked)$rows[-1]
        })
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

# The breaks of our model on counts C of chr19: balanced over the whole map
# first when asked (else the default transform balances the band itself,
# unless auto_balance = FALSE), empty bins masked unless mask = FALSE.
our_breaks <- function(C, bins, balanced = FALSE, transform = "auto", band = NULL,
                       max_size = NULL, mask = TRUE, span_masked = TRUE, auto_balance = TRUE) {
  empty <- rowSums(C) == 0
  X <- if (balanced) balance(C) else C
  map <- contact_map(X, bins = bins, masked = if (mask) empty else NULL,
                     normalization = if (balanced) "balanced" else "raw")
  # (segmentation() masks bins without contacts itself, so counting them as
  # zero data goes through the model's routines too.)
  if (span_masked && auto_balance && mask) {
    seg <- segmentation(map, transform = transform, band = band, max_size = max_size)
    return(list(breaks = seg$row_breaks, domains = sum(seg$domains_table$kind == "domain")))
  }
  # The other rules through the model's own routines.
  sizes <- quadrift:::domain_sizes(band, max_size, nrow(C), 40000)
  t <- quadrift:::transform_matrix(map$matrix, transform, sizes$band, map$masked,
                                   auto_balance && !balanced)
  fit <- quadrift:::fit_domain_model(t$matrix, map$masked, sizes$band, sizes$max_size,
                                 resolution = 40000, span_masked = span_masked)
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

# The file holds normalised values (the smallest non-zero is about 0.1, and
# few values are multiples of it), not counts, and thinning needs counts.
# Two readings of it as counts, each the same maps for every caller:
#  - "deep": in units of its smallest non-zero value, rounded (about 2e7
#    contacts, an upper bound on the depth);
#  - "shallow": the values as counts, rounded at random to a neighbouring
#    integer with the expected value (seed 99; about 1e6 contacts, the
#    depth of the values themselves).
chr19_counts <- function(chr, depth) {
  X <- chr$counts
  if (depth == "deep") return(round(X / min(X[X > 0])))
  set.seed(99)
  up <- upper.tri(X, diag = TRUE)
  C <- matrix(0, nrow(X), ncol(X))
  C[up] <- floor(X[up]) + stats::rbinom(sum(up), 1, X[up] - floor(X[up]))
  C[lower.tri(C)] <- t(C)[lower.tri(C)]
  C
}

real_map_tables <- function(depth) {
  chr <- read_chr19()
  C <- chr19_counts(chr, depth)
  bins <- chr$bins
  callers <- list(
    "domain model (defaults)" = function(X) our_breaks(X, bins),
    "domain model, not balanced" = function(X) our_breaks(X, bins, auto_balance = FALSE),
    "domain model, balanced over the whole map first" = function(X) our_breaks(X, bins, balanced = TRUE),
    "domain model, log1p" = function(X) our_breaks(X, bins, transform = "log1p"),
    "domain model, log1p, balanced first" = function(X) our_breaks(X, bins, balanced = TRUE, transform = "log1p"),
    "domain model, log" = function(X) our_breaks(X, bins, transform = "log"),
    "domain model, band = max_size = 1 Mb" = function(X) our_breaks(X, bins, band = 25, max_size = 25),
    "domain model, band = max_size = 4 Mb" = function(X) our_breaks(X, bins, band = 100, max_size = 100),
    "domain model, band 2 Mb, max_size 4 Mb" = function(X) our_breaks(X, bins, band = 50, max_size = 100),
    "domain model, empty bins kept out of domains" = function(X) our_breaks(X, bins, span_masked = FALSE),
    "domain model, empty bins as zero data" = function(X) our_breaks(X, bins, mask = FALSE),
    "TopDom w10" = function(X) topdom_breaks(X, 10),
    "TopDom w10, balanced first" = function(X) topdom_breaks(balance(X), 10),
    "TopDom w5" = function(X) topdom_breaks(X, 5)
  )
  res <- do.call(rbind, lapply(names(callers), function(name) {
    cbind(caller = name, reproducibility(C, callers[[name]]))
  }))
  # Agreement of our boundaries with TopDom's on the whole map (not a goal).
  ours <- our_breaks(C, bins)$breaks
  td <- topdom_breaks(C, 10)$breaks
  list(table = res, agreement = break_f1(ours, td), bins = nrow(C), empty = sum(rowSums(C) == 0),
       contacts = sum(C[upper.tri(C, diag = TRUE)]))
}

# --- 4. defaults in bins for plain matrices ----------------------------------

plain_defaults <- function(maps = maps_per_family) {
  grid <- grid_families(maps, sd = 1)[["symmetric blocks, sd 1"]]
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

# segmentation() of a contact map reads its sparse band only: the sizes
# are timed through it, as users call it.
domain_scaling <- function(n = domain_n, band = 200) {
  do.call(rbind, lapply(n, function(size) {
    sim <- sparse_hic(size, band)
    m <- measure(segmentation(sim$map, band = band, max_size = band))
    data.frame(n = size, band = band, max_size = band, seconds = m$seconds, extra_mb = m$extra_mb,
               segments = length(m$value$row_breaks) + 1, true_domains = length(sim$breaks) + 1,
               f1 = break_f1(m$value$row_breaks, sim$breaks))
  }))
}

# domain_scaling() at each n in a fresh R process, so that no memory freed
# by the earlier parts hides this size's needs.
domain_scaling_fresh <- function(n = domain_n) {
  args <- commandArgs(FALSE)
  script <- normalizePath(sub("^--file=", "", args[grep("^--file=", args)][1]))
  do.call(rbind, lapply(n, function(size) {
    out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)), stdout = TRUE,
                   env = sprintf("BENCH_DOMAIN_ONE=%d", as.integer(size)))
    utils::read.csv(text = out)
  }))
}

if (sys.nframe() == 0 && nzchar(Sys.getenv("BENCH_DOMAIN_ONE"))) {
  utils::write.csv(domain_scaling(as.numeric(Sys.getenv("BENCH_DOMAIN_ONE"))), stdout(), row.names = FALSE)
} else if (sys.nframe() == 0) {
  started <- Sys.time()
  families <- family_inputs()
  cat("## 1. Simulated families: F1 of the breaks within +-1 bin\n\n")
  markdown_table(family_accuracy(families))
  cat("## 2. Transforms of the domain model on raw and balanced simulated Hi-C maps\n\n")
  markdown_table(transform_accuracy())
  for (depth in c("shallow", "deep")) {
    cat(sprintf("## 3. Mouse chr19 (TopDom's example, 40 kb), %s\n\n", depth))
    real <- real_map_tables(depth)
    cat(sprintf(paste("%d bins, %d without contacts (masked), %.3g contacts.",
                      "Half-split F1 over %d thinning seeds.\n\n"),
                real$bins, real$empty, real$contacts, length(thinning_seeds)))
    markdown_table(real$table)
    cat(sprintf("Boundary F1 of the default domain model against TopDom w10 on the whole map: %.3f\n\n",
                real$agreement))
  }
  cat("## 4. band = max_size in bins for plain matrices (symmetric blocks, sd 1, 200 bins)\n\n")
  markdown_table(plain_defaults())
  cat("## 5. Time and peak memory of the domain model (simulated, band 200)\n\n")
  markdown_table(domain_scaling_fresh())
  cat(sprintf("Total: %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
}
