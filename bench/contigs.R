# Many contigs: cooler's own test file of 10,000 contigs (manycontigs.1.cool,
# 1,000 bins of 1 bp each, 1,847 pixels, all in the first contig), from
# Debian's python3-cooler-examples. Run with the package installed:
#   R_LIBS=<library with quadrift> Rscript bench/contigs.R [CONTIGS]
# CONTIGS (default: all) segments only the first ones. Prints a markdown
# table: segment_maps() sequential and on 6 workers started as the command
# line starts them, and the command line itself, timed from R.
suppressPackageStartupMessages(library(quadrift))
tarball <- "/usr/share/doc/python3-cooler/tests.tar.xz"
if (!file.exists(tarball)) stop("needs ", tarball, " (Debian's python3-cooler-examples)")
dir <- tempfile("quadrift-contigs-")
dir.create(dir)
utils::untar(tarball, files = "tests/data/manycontigs.1.cool", exdir = dir)
file <- file.path(dir, "tests", "data", "manycontigs.1.cool")
all <- contact_chroms(file)$chrom
n <- as.integer(commandArgs(TRUE)[1])
chrom <- if (is.na(n)) all else all[seq_len(n)]
quiet <- function(expr) {
  withCallingHandlers(expr, warning = function(w) invokeRestart("muffleWarning"),
                      message = function(m) invokeRestart("muffleMessage"))
}

rows <- list()
seq_s <- system.time(batch <- quiet(segment_maps(file, chrom = chrom)))[["elapsed"]]
rows[[1]] <- c("segment_maps(), sequential", seq_s)
ns <- asNamespace("quadrift")
if (exists("start_workers", ns)) {
  start_s <- system.time({
    cluster <- get("start_workers", ns)(6)
    future::plan(future::cluster, workers = cluster)
  })[["elapsed"]]
  par_s <- system.time(parallel <- quiet(segment_maps(file, chrom = chrom)))[["elapsed"]]
  future::plan(future::sequential)
  parallel::stopCluster(cluster)
  rows[[2]] <- c(sprintf("segment_maps(), 6 workers (started in %.1f s, not included)", start_s), par_s)
}
command <- system.file("exec", "quadrift-segment", package = "quadrift")
out <- file.path(dir, "out")
chrom_arg <- if (is.na(n)) character() else c("--chrom", paste(chrom, collapse = ","))
for (w in c(1, 6)) {
  cli_s <- system.time(system2("sh", c(shQuote(command), shQuote(file), chrom_arg,
                                       if (w > 1) c("--workers", w), "--out-dir", shQuote(out), "--quiet"),
                               stdout = FALSE, stderr = FALSE))[["elapsed"]]
  rows[[length(rows) + 1]] <- c(sprintf("quadrift-segment%s", if (w > 1) sprintf(" --workers %d", w) else ""),
                                cli_s)
  unlink(out, recursive = TRUE)
}
cat(sprintf("%d contigs of manycontigs.1.cool; load average at the end: %s\n\n", length(chrom),
            strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
cat("| run | seconds |\n|---|---|\n")
for (r in rows) cat(sprintf("| %s | %.1f |\n", r[1], as.numeric(r[2])))
unlink(dir, recursive = TRUE)
