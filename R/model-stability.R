# Boundary stability: how often a boundary comes back when the map is
# drawn again at half its depth from its own counts and segmented with the
# same settings. segmentation(x, stability = R) calls stability_of() with
# the segmenter of its settings.

# Two positions count as the same boundary when they are at most this many
# bins apart.
stability_tolerance <- 1L

# The counts behind a contact map, as a symmetric sparse matrix of whole
# numbers, with the weights that turn them back into its values (NULL for a
# map of counts). Refuses, saying why, any input whose counts are not known.
map_counts <- function(x) {
  if (!inherits(x, "quadrift_contacts")) {
    what <- if (inherits(x, "quadrift")) "a quadrift fit" else "a plain matrix"
    stop_quadrift("stability_no_counts", what)
  }
  M <- x$matrix
  # a masked bin's weight is not used (its pixels carry no data)
  weights <- x$weights
  if (!is.null(weights)) weights[!is.finite(weights)] <- 1
  if (counts_like(x)) {
    weights <- NULL
  } else if (is.null(weights)) {
    stop_quadrift("stability_no_weights", x$normalization)
  } else {
    ij <- sparse_indices(M)
    M@x <- M@x / (weights[ij$i] * weights[ij$j])
  }
  whole <- round(M@x)
  if (any(!is.finite(M@x)) || any(M@x < 0) || any(abs(M@x - whole) > 1e-6 * pmax(1, whole))) {
    stop_quadrift("stability_not_counts", x$normalization)
  }
  M@x <- whole
  list(counts = M, weights = weights)
}

# Row and column (1-based) of every stored value of a CsparseMatrix.
sparse_indices <- function(M) list(i = M@i + 1L, j = rep.int(seq_len(ncol(M)), diff(M@p)))

# A map of half the depth of `map`: every count kept with probability 1/2
# (binomial thinning), then weighted as the map's values were. The other
# fields (bins, mask, normalisation, band) are the map's.
thin_map <- function(map, counts, weights) {
  M <- counts
  M@x <- as.double(stats::rbinom(length(M@x), M@x, 0.5))
  if (!is.null(weights)) {
    ij <- sparse_indices(M)
    M@x <- M@x * weights[ij$i] * weights[ij$j]
  }
  map$matrix <- Matrix::drop0(M)
  map
}

# The boundaries (first bins of new segments) of one resample: runs on a
# future worker.
resample_boundaries <- function(r, map, counts, weights, segmenter, tick) {
  found <- segmenter(thin_map(map, counts, weights))
  tick()
  found
}

# The stability of each boundary in `own` (first bins of new segments) of
# the map `x`, whose counts map_counts() gave as `source`: the share of
# `resamples` half-depth maps whose boundaries, as segmenter(map) gives them,
# have one within stability_tolerance bins of it. The resamples run under
# the future plan in force, each on its own random stream (future.seed =
# TRUE), so the result does not depend on the plan or the number of workers.
stability_of <- function(own, x, source, segmenter, resamples) {
  tick <- progressr::progressor(steps = resamples)
  found <- future.apply::future_lapply(
    seq_len(resamples), resample_boundaries, map = x, counts = source$counts,
    weights = source$weights, segmenter = segmenter, tick = tick,
    future.seed = TRUE, future.packages = "quadrift"
  )
  hits <- vapply(found, function(b) {
    vapply(own, function(at) any(abs(b - at) <= stability_tolerance), NA)
  }, logical(length(own)))
  if (length(own) == 0) return(numeric(0))
  rowMeans(matrix(hits, nrow = length(own)))
}

# One line on the stabilities of a segmentation, for print() and the
# command line.
stability_summary <- function(seg) {
  sprintf("boundary stability over %d half-depth resamples: %d of %d boundaries at 0.9 or more",
          seg$resamples, sum(seg$stability >= 0.9), length(seg$stability))
}

# The seed of a batch's stabilities, drawn from the session's random numbers
# (so set.seed() before segment_maps() fixes it), and the seed of one map's
# resamples: the batch's and the map's name alone.
stability_base_seed <- function() sample.int(.Machine$integer.max, 1L)

stability_map_seed <- function(base, name) {
  code <- utf8ToInt(enc2utf8(if (is.null(name)) "" else name))
  as.integer((base + sum(code * seq_along(code)) * 7919) %% .Machine$integer.max)
}
