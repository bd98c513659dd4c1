# Do boundaries fall where the biology puts them? CTCF motif sites,
# transcription start sites and housekeeping start sites near the
# boundaries of TopDom's mouse chr19 map (mm9, 40 kb), against as many
# boundaries placed at random among the map's bin edges.
#
#   R CMD INSTALL -l LIB . && R_LIBS=LIB Rscript bench/biology.R > out.md
#
# The annotations are the point files of ../shared/data/mm9-chr19/ (from the
# repository's root; BENCH_MM9_CHR19 names another directory): each site is
# counted at the bin edge within +-20 kb of it (half a bin: every site at one
# edge). For each caller: the mean number of sites at its boundaries over
# the mean for the same number of edges drawn at random, a thousand times
# (BENCH_SHUFFLES), among the edges next to a bin with contacts (the fold;
# p is the share of shuffles at least as high, counted with the observed
# one), the sites beyond the random expectation in all (a caller with fewer
# boundaries can have a higher fold and fewer such sites), and the share of
# boundaries with at least one site against the random share. These files are a check of the calls, not a target: no
# setting is chosen from them.
#
# Callers, all on the same maps: our defaults; our boundaries of stability
# >= 0.9 (segmentation(map, stability = BENCH_RESAMPLES, 100)); the
# levels 0 (coarser), 1 (the default) and 2 (finer) of segmentation(map,
# levels = 0:2); TopDom with windows 5 and 10. The maps are the readings of bench/accuracy.R: the
# file's values rounded at random to counts ("shallow", the values' own
# depth) and in units of the smallest value ("deep"), marked raw; and the
# values as they stand (marked balanced; TopDom reads them so in its own
# example), where stability, which needs counts, does not run.

suppressPackageStartupMessages({
  library(quadrift)
  library(TopDom)
})

# read_chr19(), chr19_counts(), topdom_breaks() and markdown_table() come
# from the accuracy benches.
bench_dir <- local({
  args <- commandArgs(FALSE)
  dirs <- c(dirname(sub("^--file=", "", args[grep("^--file=", args)])), "bench")
  acc <- file.path(dirs, "accuracy.R")
  sys.source(acc[file.exists(acc)][1], envir = globalenv())
  normalizePath(dirname(acc[file.exists(acc)][1]))
})

annotation_dir <- Sys.getenv("BENCH_MM9_CHR19", file.path(dirname(dirname(bench_dir)), "shared", "data", "mm9-chr19"))
shuffles <- as.integer(Sys.getenv("BENCH_SHUFFLES", "1000"))
resamples <- as.integer(Sys.getenv("BENCH_RESAMPLES", "100"))
workers <- as.integer(Sys.getenv("BENCH_WORKERS", "4"))
resolution <- 40000
bench_levels <- 0:2

annotation_files <- c(CTCF = "ctcf-motifs.bed", TSS = "tss-refseq.bed", housekeeping = "tss-housekeeping.bed")

# The sites of each annotation as counts per bin edge: edge k (0..n) at
# k * resolution bp holds the sites in [k * res - res / 2, k * res + res / 2).
edge_counts <- function(n) {
  if (!dir.exists(annotation_dir)) {
    stop(sprintf("the annotations are not in '%s' (set BENCH_MM9_CHR19)", annotation_dir))
  }
  lapply(annotation_files, function(f) {
    bed <- utils::read.delim(file.path(annotation_dir, f), header = FALSE, comment.char = "#")
    stopifnot(all(bed$V1 == "chr19"))
    k <- floor((bed$V2 + resolution / 2) / resolution)
    tabulate(k[k >= 1 & k <= n - 1], nbins = n - 1)  # interior edges 1..n-1
  })
}

# Enrichment of one annotation at `edges` (interior edge indices 1..n-1,
# edge k = the start of bin k + 1) against random draws among `eligible`.
enrichment <- function(sites, edges, eligible, seed) {
  observed <- sites[edges]
  set.seed(seed)
  draws <- replicate(shuffles, sites[sample(eligible, length(edges))])
  random_mean <- colMeans(draws)
  data.frame(boundaries = length(edges), sites_per_boundary = mean(observed),
             random = mean(random_mean), fold = mean(observed) / mean(random_mean),
             p = (1 + sum(random_mean >= mean(observed))) / (1 + shuffles),
             excess = sum(observed) - length(edges) * mean(random_mean),
             with_one = mean(observed > 0), random_with_one = mean(draws > 0))
}

# Boundaries as bin indices (first bin of a new segment) of every caller on
# one map of chr19; `counts` says whether the values are counts (for
# stability).
caller_boundaries <- function(X, bins, counts) {
  map <- contact_map(X, bins = bins, normalization = if (counts) "raw" else "balanced")
  seg <- segmentation(map)
  out <- list("quadrift default" = boundaries(seg)$bin)
  if (counts) {
    set.seed(20)
    stable <- segmentation(map, stability = resamples)
    b <- boundaries(stable)
    out[["quadrift stability >= 0.9"]] <- b$bin[b$stability >= 0.9]
  }
  # the nested levels: one coarser and one finer than level 1 (the default)
  if ("levels" %in% names(formals(segmentation))) {
    nested <- segmentation(map, levels = bench_levels)
    for (l in bench_levels) out[[sprintf("quadrift level %d", l)]] <- boundaries(nested, level = l)$bin
  }
  out[["TopDom w5"]] <- topdom_breaks(X, 5)$breaks
  out[["TopDom w10"]] <- topdom_breaks(X, 10)$breaks
  out
}

biology_table <- function() {
  chr <- read_chr19()
  n <- nrow(chr$counts)
  sites <- edge_counts(n)
  maps <- list(shallow = list(X = chr19_counts(chr, "shallow"), counts = TRUE),
               deep = list(X = chr19_counts(chr, "deep"), counts = TRUE),
               "values as given" = list(X = chr$counts, counts = FALSE))
  rows <- list()
  for (name in names(maps)) {
    X <- maps[[name]]$X
    with_contacts <- rowSums(X) > 0
    # random boundaries: interior edges with a bin with contacts on either side
    eligible <- which(with_contacts[-n] | with_contacts[-1])
    calls <- caller_boundaries(X, chr$bins, maps[[name]]$counts)
    for (caller in names(calls)) {
      edges <- calls[[caller]] - 1L
      for (a in names(sites)) {
        rows[[length(rows) + 1]] <- cbind(map = name, caller = caller, annotation = a,
                                          enrichment(sites[[a]], edges, eligible, seed = 7))
      }
    }
  }
  do.call(rbind, rows)
}

# One row per map and caller: the fold (p) of each annotation.
wide_table <- function(long) {
  keys <- unique(long[, c("map", "caller")])
  do.call(rbind, lapply(seq_len(nrow(keys)), function(k) {
    r <- long[long$map == keys$map[k] & long$caller == keys$caller[k], ]
    cells <- stats::setNames(sprintf("%.2f (p %.3f)", r$fold, r$p), paste(r$annotation, "fold"))
    data.frame(map = keys$map[k], caller = keys$caller[k], boundaries = r$boundaries[1],
               as.list(cells), check.names = FALSE)
  }))
}

if (sys.nframe() == 0) {
  started <- Sys.time()
  if (workers > 1) {
    old <- future::plan(future::multisession, workers = workers)
    on.exit(future::plan(old), add = TRUE)
  }
  long <- biology_table()
  cat(sprintf("## Sites within +-20 kb of boundaries on mouse chr19 (%d shuffles)\n\n", shuffles))
  markdown_table(wide_table(long))
  cat(paste("Per annotation: sites per boundary, their random expectation, the sites near the boundaries",
            "beyond that expectation (excess), and the share of boundaries with a site.\n\n"))
  markdown_table(long[, c("map", "caller", "annotation", "boundaries", "sites_per_boundary", "random", "fold", "p",
                          "excess", "with_one", "random_with_one")])
  for (m in unique(long$map)) {
    for (a in c("CTCF", "housekeeping")) {
      r <- long[long$map == m & long$annotation == a, ]
      ours <- r$fold[r$caller == "quadrift default"]
      td <- r$fold[grepl("^TopDom", r$caller)]
      cat(sprintf("%s, %s: default fold %.2f against TopDom's %.2f (w5) and %.2f (w10): %s\n", m, a, ours,
                  td[1], td[2],
                  if (all(ours >= td)) "at least both" else "below at least one"))
    }
  }
  cat(sprintf("\nTotal: %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
}
