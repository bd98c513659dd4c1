# Calibration of boundary stability: do boundaries called stable come back
# in data the resamples never saw?
#
#   R CMD INSTALL -l LIB . && R_LIBS=LIB Rscript bench/calibration.R > out.md
#
# Every map's counts are split binomially (p = 1/2) into two independent
# halves A and B. A is segmented with segmentation(A, stability = R), which
# resamples A alone (half of A each time); B is segmented once with the same
# defaults. A boundary of A "reappears" when B's call has a boundary within
# one bin of it. The tables give, by stability bin, how many of A's
# boundaries fall in it and the share that reappear (and for simulated maps
# the share within one bin of a true boundary). The target: at least 90% of
# the boundaries of stability >= 0.9 reappear.
#
# Maps: simulated Hi-C-like Poisson maps of 300 bins at four depths and
# contrasts (the first is the accuracy bench's Hi-C family), and TopDom's mouse chr19 map (40 kb) read as counts at the two
# depths of bench/accuracy.R. BENCH_RESAMPLES (50) sets R, BENCH_MAPS (8)
# the simulated maps per family, BENCH_SEEDS (5) the splits of chr19 and
# BENCH_WORKERS (4) the local workers the resamples run on.

suppressPackageStartupMessages(library(quadrift))

# read_chr19(), chr19_counts(), thin(), break_f1(), random_breaks() and
# markdown_table() come from the accuracy benches.
local({
  args <- commandArgs(FALSE)
  dirs <- c(dirname(sub("^--file=", "", args[grep("^--file=", args)])), "bench")
  acc <- file.path(dirs, "accuracy.R")
  sys.source(acc[file.exists(acc)][1], envir = globalenv())
})

resamples <- as.integer(Sys.getenv("BENCH_RESAMPLES", "50"))
calibration_maps <- as.integer(Sys.getenv("BENCH_MAPS", "8"))
split_seeds <- seq_len(as.integer(Sys.getenv("BENCH_SEEDS", "5")))
workers <- as.integer(Sys.getenv("BENCH_WORKERS", "4"))

stability_bins <- c(0, 0.5, 0.7, 0.9, 1 + 1e-9)
bin_labels <- c("[0, 0.5)", "[0.5, 0.7)", "[0.7, 0.9)", "[0.9, 1]")

# 300 bins, 5 to 10 domains of at least 10 bins; Poisson counts of mean
# depth (d + 1)^-1 for pixels d bins apart, times `enrichment` inside a
# domain.
poisson_maps <- function(maps, depth, enrichment, seed, n = 300) {
  set.seed(seed)
  lapply(seq_len(maps), function(m) {
    b <- random_breaks(n, sample(5:10, 1), 10)
    dom <- findInterval(seq_len(n), c(1, b))
    mu <- depth / (abs(outer(seq_len(n), seq_len(n), "-")) + 1) *
      ifelse(outer(dom, dom, "=="), enrichment, 1)
    C <- matrix(0, n, n)
    up <- upper.tri(C, diag = TRUE)
    C[up] <- stats::rpois(sum(up), mu[up])
    C[lower.tri(C)] <- t(C)[lower.tri(C)]
    list(counts = C, breaks = b)
  })
}

simulated_families <- list(
  "depth 60, 3x" = list(depth = 60, enrichment = 3, seed = 31),
  "depth 20, 2x" = list(depth = 20, enrichment = 2, seed = 34),
  "depth 10, 1.6x" = list(depth = 10, enrichment = 1.6, seed = 32),
  "depth 4, 1.4x" = list(depth = 4, enrichment = 1.4, seed = 33)
)

# A's boundaries with their stability, whether each reappears in B's call
# and (with `truth`) whether it is within one bin of a true boundary.
split_boundaries <- function(C, split_seed, bins = NULL, truth = NULL) {
  halves <- thin(C, split_seed)
  map_of <- function(X) contact_map(X, bins = bins, normalization = "raw")
  set.seed(1000 + split_seed)
  a <- segmentation(map_of(halves[[1]]), stability = resamples)
  b <- segmentation(map_of(halves[[2]]))
  found <- boundaries(a)
  near <- function(at, set) vapply(at, function(x) any(abs(set - x) <= 1), NA)
  data.frame(stability = found$stability, reappears = near(found$bin, b$row_breaks),
             true = if (is.null(truth)) NA else near(found$bin, truth))
}

by_stability <- function(rows, label) {
  bin <- cut(rows$stability, stability_bins, labels = bin_labels, right = FALSE)
  out <- do.call(rbind, lapply(levels(bin), function(l) {
    r <- rows[bin == l, , drop = FALSE]
    data.frame(maps = label, stability = l, boundaries = nrow(r),
               reappear = if (nrow(r)) mean(r$reappears) else NA_real_,
               true = if (nrow(r) && !all(is.na(r$true))) mean(r$true) else NA_real_)
  }))
  out
}

if (sys.nframe() == 0) {
  started <- Sys.time()
  if (workers > 1) {
    old <- future::plan(future::multisession, workers = workers)
    on.exit(future::plan(old), add = TRUE)
  }
  tables <- list()
  for (name in names(simulated_families)) {
    f <- simulated_families[[name]]
    maps <- poisson_maps(calibration_maps, f$depth, f$enrichment, f$seed)
    rows <- do.call(rbind, lapply(seq_along(maps), function(k) {
      split_boundaries(maps[[k]]$counts, k, truth = maps[[k]]$breaks)
    }))
    tables[[length(tables) + 1]] <- by_stability(rows, sprintf("simulated, %s (%d maps)", name, length(maps)))
  }
  chr <- read_chr19()
  for (depth in c("shallow", "deep")) {
    C <- chr19_counts(chr, depth)
    rows <- do.call(rbind, lapply(split_seeds, function(s) split_boundaries(C, s, bins = chr$bins)))
    tables[[length(tables) + 1]] <- by_stability(rows, sprintf("chr19, %s (%d splits)", depth, length(split_seeds)))
  }
  table <- do.call(rbind, tables)
  cat(sprintf("## Boundary stability against an independent half (%d resamples)\n\n", resamples))
  markdown_table(table)
  stable <- table[table$stability == "[0.9, 1]", ]
  cat(sprintf("Target: among boundaries of stability >= 0.9, at least 90%% reappear. Reached on %d of %d map sets (%s).\n\n",
              sum(stable$reappear >= 0.9, na.rm = TRUE), nrow(stable),
              paste(sprintf("%s: %.3f", stable$maps, stable$reappear), collapse = "; ")))
  cat(sprintf("Total: %.0f s on %d workers\n", as.numeric(difftime(Sys.time(), started, units = "secs")), workers))
}
