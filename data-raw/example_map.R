# Makes data/example_map.rda: a synthetic Hi-C-like contact map with known
# domains. Run from the package root: Rscript data-raw/example_map.R
#
# 60 bins cut into five domains. The expected count of a pair of bins
# depends only on the domains of the two bins: 40 inside a domain and 8
# between two different domains. Counts are Poisson draws for the upper
# triangle (diagonal included), mirrored, as a symmetric map is.

set.seed(20240611)
n <- 60
domains <- data.frame(start = c(1L, 13L, 27L, 38L, 50L), end = c(12L, 26L, 37L, 49L, 60L))
domain_of <- findInterval(seq_len(n), domains$start)
expected <- ifelse(outer(domain_of, domain_of, "=="), 40, 8)
counts <- matrix(stats::rpois(n * n, expected), n, n)
counts[lower.tri(counts)] <- t(counts)[lower.tri(counts)]
storage.mode(counts) <- "integer"

example_map <- list(counts = counts, domains = domains)
save(example_map, file = file.path("data", "example_map.rda"), compress = "xz", version = 2)
