# Time of the text readers on a 1000 x 1000 map against R's and
# data.table's own readers of the same file. Run with the package installed:
#   R_LIBS=<library with quadrift> Rscript bench/readers.R
# Prints a markdown table (median of 3 runs, seconds).
library(quadrift)
set.seed(1)
n <- 1000
M <- matrix(stats::rpois(n * n, 5), n)
M <- M + t(M)
dir <- tempfile("quadrift-bench-")
dir.create(dir)
dense <- file.path(dir, "dense.csv")
utils::write.table(M, dense, sep = ",", row.names = FALSE, col.names = FALSE)
nz <- which(upper.tri(M, diag = TRUE), arr.ind = TRUE)
pairs <- file.path(dir, "map.pairs.txt")
data.table::fwrite(data.frame("chr1", (nz[, 1] - 1) * 1e4, nz[, 1] * 1e4, "chr1", (nz[, 2] - 1) * 1e4,
                              nz[, 2] * 1e4, M[nz]), pairs, sep = "\t", col.names = FALSE)
median_time <- function(f) stats::median(replicate(3, system.time(f())[["elapsed"]]))
rows <- list(
  c("dense CSV 1000 x 1000", "read_contacts()", median_time(function() read_contacts(dense))),
  c("dense CSV 1000 x 1000", "segment_file()'s plain-matrix reader",
    median_time(function() quadrift:::read_matrix_file(dense))),
  c("dense CSV 1000 x 1000", "utils::read.csv()", median_time(function() as.matrix(utils::read.csv(dense, header = FALSE)))),
  c("dense CSV 1000 x 1000", "data.table::fread() (numbers)", median_time(function() as.matrix(data.table::fread(dense)))),
  c(sprintf("pairs text, %d lines", nrow(nz)), "read_contacts()", median_time(function() read_contacts(pairs, "chr1"))),
  c(sprintf("pairs text, %d lines", nrow(nz)), "data.table::fread() (typed)", median_time(function() data.table::fread(pairs)))
)
cat("| file | reader | seconds |\n|---|---|---|\n")
for (r in rows) cat(sprintf("| %s | %s | %.2f |\n", r[1], r[2], as.numeric(r[3])))
unlink(dir, recursive = TRUE)
