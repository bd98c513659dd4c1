# The domain model's sizes: its defaults, the rules of band, max_size,
# min_size and levels, the memory it needs, and the runs of masked bins a
# domain may span.

# Defaults, measured in bench/accuracy.R. With a resolution they are in bp:
# 2 Mb for both the band and the longest domain (50 bins at 40 kb). Without
# one, in bins: long enough not to split the longest simulated domains.
domain_defaults <- list(band_bp = 2e6, max_size_bp = 2e6, band_bins = 200, max_size_bins = 200)

# The fewest bins the defaults give the band and the longest domain. At
# coarse resolutions 2 Mb is one or two bins, and a band that narrow holds
# hardly more than the diagonal: the test maps lose their planted domains
# with a band of 2 or 3 bins and find them all from 4 on; 5 leaves a margin.
domain_floor_bins <- 5L

# The shortest domain, in bins, unless the caller asks for longer ones.
domain_min_size <- 2L

# BIC parameters per domain: its level and its two ends.
domain_bic_parameters <- 3

# Background rounds stop when a partition repeats, or after this many.
domain_max_rounds <- 20

# Contrast window of boundary strengths, in bins (capped by the band).
strength_window <- 10

# The memory limit of the domain model, in GB: getOption("quadrift.max_memory"),
# by default 4 (a laptop's share).
max_memory_gb <- function() {
  limit <- getOption("quadrift.max_memory", 4)
  if (!(is.numeric(limit) && length(limit) == 1 && !is.na(limit) && limit > 0)) {
    stop_quadrift("bad_max_memory", describe_value(limit))
  }
  limit
}

# Bytes the domain model needs on a map of n bins: the band held densely (8
# bytes a cell), the square sums (24 bytes for each of (n + s) s cells, s
# the narrower of the band and the widest square), and about 80 bytes for
# each stored pixel within the band in R (the map and its transformed
# copies). Within 5% of the peak measured on sparse and dense maps of
# 16,000 to 40,000 bins. `pixels`: NA when not known, taken as the whole
# band.
domain_memory <- function(n, band, width, pixels = NA) {
  band <- min(band, n)
  cells <- n * band
  stride <- min(width, band - 1) + 1
  stored <- if (is.na(pixels)) cells else min(pixels, cells)
  8 * cells + 24 * (n + stride) * stride + 80 * stored
}

format_gb <- function(bytes) format(signif(bytes / 2^30, 2), scientific = FALSE)

# One rule for each size, whoever gives it (segmentation(), the command line).
check_domain_band <- function(band) {
  if (!(is.numeric(band) && length(band) == 1 && !is.na(band) && band >= 2 &&
        (is.infinite(band) || band == round(band)))) {
    stop_quadrift("domain_band", describe_value(band))
  }
  invisible(band)
}

check_domain_max_size <- function(max_size) {
  if (!(is.numeric(max_size) && length(max_size) == 1 && !is.na(max_size) && max_size >= 2 &&
        (is.infinite(max_size) || max_size == round(max_size)))) {
    stop_quadrift("domain_max_size", describe_value(max_size))
  }
  invisible(max_size)
}

check_domain_min_size <- function(min_size, max_size = Inf) {
  if (!(is.numeric(min_size) && length(min_size) == 1 && is.finite(min_size) && min_size >= 2 &&
        min_size == round(min_size))) {
    stop_quadrift("domain_min_size", describe_value(min_size))
  }
  if (min_size > max_size) stop_quadrift("domain_min_above_max", as.integer(min_size), format(max_size))
  invisible(min_size)
}

# Resolves `band`, `max_size` and `min_size` (NULL = the defaults) to bins
# for a map of n bins holding `pixels` stored pixels in the band (NA: not
# known); a map read only within `map_band` cannot be fitted wider. A
# default band too wide for the memory limit is narrowed (not below the
# floor), a given one is refused (unless `memory` is FALSE: the band a
# reader needs). With `warn`, sizes given below the floor and a narrowed
# default are warned about.
domain_sizes <- function(band, max_size, n, resolution = NA, map_band = Inf, min_size = NULL,
                         pixels = NA, warn = FALSE, memory = TRUE) {
  has_bp <- !is.null(resolution) && !is.na(resolution)
  in_bins <- function(bp, bins) {
    value <- if (has_bp) round(bp / resolution) else bins
    max(value, domain_floor_bins)
  }
  given_band <- !is.null(band)
  if (given_band) {
    check_domain_band(band)
    if (band > map_band) stop_quadrift("domain_band_unread", as.integer(band), as.integer(map_band))
  } else {
    band <- min(in_bins(domain_defaults$band_bp, domain_defaults$band_bins), map_band)
  }
  given_max <- !is.null(max_size)
  if (given_max) check_domain_max_size(max_size) else
    max_size <- in_bins(domain_defaults$max_size_bp, domain_defaults$max_size_bins)
  if (is.null(min_size)) min_size <- domain_min_size else check_domain_min_size(min_size, max_size)
  if (warn) {
    if (has_bp && !(given_band && given_max) && round(domain_defaults$band_bp / resolution) < domain_floor_bins &&
        n > round(domain_defaults$band_bp / resolution)) {
      warning(warning_quadrift("domain_default_floored", format_bp(resolution),
                               plural(round(domain_defaults$band_bp / resolution), "bin"), domain_floor_bins,
                               format_bp(domain_floor_bins * resolution)))
    }
    below <- c(band = given_band && band < domain_floor_bins && band < n,
               max_size = given_max && max_size < domain_floor_bins && max_size < n)
    for (arg in names(below)[below]) {
      warning(warning_quadrift("domain_below_floor", arg, as.integer(get(arg)), domain_floor_bins))
    }
  }
  size <- max(n, 2)
  band <- min(band, size)
  max_size <- max(min(max_size, size), min_size)
  width <- function(b) max(max_size, 2 * max(1, min(strength_window, b - 1)))
  limit <- max_memory_gb() * 2^30
  need <- domain_memory(n, band, width(band), pixels)
  if (memory && need > limit) {
    fits <- function(b) domain_memory(n, b, width(b), pixels) <= limit
    widest <- if (fits(2)) {
      lo <- 2; hi <- band  # fits(lo), not fits(hi)
      while (hi - lo > 1) {
        mid <- (lo + hi) %/% 2
        if (fits(mid)) lo <- mid else hi <- mid
      }
      lo
    } else 0
    if (given_band || widest < min(domain_floor_bins, size)) {
      stop_quadrift("domain_memory", n, as.integer(band), format_gb(need), format(max_memory_gb()),
                    as.integer(widest))
    }
    if (warn) warning(warning_quadrift("domain_band_narrowed", as.integer(band), as.integer(widest),
                                       n, format(max_memory_gb())))
    band <- widest
  }
  list(band = as.integer(band), max_size = as.integer(max_size), min_size = as.integer(min_size))
}

# The levels asked for: a number L of levels (1:L), or consecutive whole
# numbers that include 1 (finer levels above it, coarser ones below).
domain_levels_arg <- function(levels) {
  given <- levels
  ok <- is.numeric(levels) && length(levels) >= 1 && !anyNA(levels) && all(is.finite(levels)) &&
    all(levels == round(levels))
  if (ok && length(levels) == 1) {
    ok <- levels >= 1
    levels <- seq_len(max(levels, 1))
  }
  if (ok) levels <- sort(levels)
  if (!ok || !(1 %in% levels) || any(diff(levels) != 1)) stop_quadrift("domain_levels", describe_value(given))
  as.integer(levels)
}

# The longest run of masked bins a domain may span: a tenth of the longest
# domain, at least one bin (200 kb at the defaults). A longer run (an
# assembly gap, a centromere, a stretch without contacts) always ends the
# domain before it: across it the map says nothing about whether the two
# sides belong together.
domain_masked_run <- function(max_size) max(1L, as.integer(max_size %/% 10))

# The longest masked run allowed for `span_masked`: TRUE the model's rule,
# FALSE none, or a number of bins.
masked_run_limit <- function(span_masked, max_size) {
  if (isTRUE(span_masked)) return(domain_masked_run(max_size))
  if (isFALSE(span_masked)) return(0L)
  as.integer(min(span_masked, .Machine$integer.max))
}

# The most domains that fit: domains of min_size..max_size bins that neither
# start nor end on a masked bin nor span a run of masked bins longer than
# span_masked allows, placed greedily by earliest end.
max_domain_count <- function(masked, max_size, span_masked = TRUE, min_size = 2L) {
  limit <- masked_run_limit(span_masked, max_size)
  n <- length(masked)
  run <- 0L
  barrier <- integer(n)  # the last bin of the latest run too long to span, before each bin
  last <- 0L
  for (b in seq_len(n)) {
    if (masked[b]) {
      run <- run + 1L
      if (run > limit) last <- b
    } else {
      run <- 0L
    }
    barrier[b] <- last
  }
  count <- 0L
  from <- 1L  # the first bin a new domain may start on
  for (b in seq_len(n)) {
    if (masked[b]) next
    first <- max(from, barrier[b] + 1L, b - max_size + 1L)
    starts <- which(!masked[first:b]) + first - 1L
    starts <- starts[b - starts + 1L >= min_size]
    if (length(starts)) {
      count <- count + 1L
      from <- b + 1L
    }
  }
  count
}
