# The domain model of a contact map: consecutive domains on the diagonal,
# each with its own level over its band-limited square, and one background
# level over every other pixel within the band. Solved exactly by a dynamic
# programme over band-limited prefix sums (src/DomainPartition.cpp), with the
# background re-estimated until the partition repeats.

# Defaults, measured in bench/accuracy.R. With a resolution they are in bp:
# 2 Mb for both the band and the longest domain (50 bins at 40 kb). Without
# one, in bins: long enough not to split the longest simulated domains.
domain_defaults <- list(band_bp = 2e6, max_size_bp = 2e6, band_bins = 200, max_size_bins = 200)

# BIC parameters per domain: its level and its two ends.
domain_bic_parameters <- 3

# Background rounds stop when a partition repeats, or after this many.
domain_max_rounds <- 20

# Contrast window of boundary strengths, in bins (capped by the band).
strength_window <- 10

# Resolves `band` and `max_size` (NULL = the defaults) to bins for a map of
# n bins; a map read only within `map_band` cannot be fitted wider.
domain_sizes <- function(band, max_size, n, resolution = NA, map_band = Inf) {
  has_bp <- !is.null(resolution) && !is.na(resolution)
  if (is.null(band)) {
    band <- if (has_bp) round(domain_defaults$band_bp / resolution) else domain_defaults$band_bins
    band <- min(max(band, 2), map_band)
  }
  if (!(is.numeric(band) && length(band) == 1 && !is.na(band) && band >= 2 &&
        (is.infinite(band) || band == round(band)))) {
    stop_quadrift("domain_band", describe_value(band))
  }
  if (band > map_band) stop_quadrift("domain_band_unread", as.integer(band), as.integer(map_band))
  if (is.null(max_size)) {
    max_size <- if (has_bp) round(domain_defaults$max_size_bp / resolution) else domain_defaults$max_size_bins
    max_size <- max(max_size, 2)
  }
  if (!(is.numeric(max_size) && length(max_size) == 1 && !is.na(max_size) && max_size >= 2 &&
        (is.infinite(max_size) || max_size == round(max_size)))) {
    stop_quadrift("domain_max_size", describe_value(max_size))
  }
  list(band = as.integer(min(band, max(n, 2))), max_size = as.integer(min(max_size, max(n, 2))))
}

# The most domains that fit: domains of 2..max_size bins that neither start
# nor end on a masked bin (nor, unless span_masked, contain one), placed
# greedily by earliest end.
max_domain_count <- function(masked, max_size, span_masked = TRUE) {
  ok <- which(!masked)
  count <- 0L
  t <- 1L
  while (t < length(ok)) {
    if (ok[t + 1] - ok[t] + 1 <= max_size && (span_masked || ok[t + 1] == ok[t] + 1)) {
      count <- count + 1L
      t <- t + 2L
    } else {
      t <- t + 1L
    }
  }
  count
}

native_domain_costs <- function(i, j, x, n, masked, band, width, max_size, distance, span_masked) {
  .Call("quadrift_domainCosts", i, j, x, n, masked, band, width, max_size, distance, span_masked,
        PACKAGE = "quadrift")
}

native_square_sums <- function(handle, a, b) {
  .Call("quadrift_domainSquareSums", handle, as.integer(a), as.integer(b), PACKAGE = "quadrift")
}

native_domain_partition <- function(handle, penalty, background, k) {
  .Call("quadrift_domainPartition", handle, as.numeric(penalty), as.numeric(background),
        as.integer(k), PACKAGE = "quadrift")
}

# The band costs of the upper-triangle sparse matrix M (values already
# transformed): the native handle with the noise variance and the totals.
# Squares up to `width` bins can be summed (the strength contrasts need
# wider ones than the domains), domains have at most max_size bins. With
# span_masked = FALSE no domain contains a masked bin (a choice the bench
# measures; the model lets domains span them).
domain_costs <- function(M, masked, band, width, normalize, span_masked = TRUE, max_size = width) {
  T <- methods::as(M, "TsparseMatrix")
  keep <- (T@j - T@i) < band & T@x != 0
  costs <- native_domain_costs(T@i[keep] + 1L, T@j[keep] + 1L, T@x[keep], nrow(M), masked,
                               as.integer(band), as.integer(max(width, max_size)),
                               as.integer(max_size), normalize == "distance", isTRUE(span_masked))
  if (!(is.finite(costs$sigma2) && costs$sigma2 > 0)) {
    # A noiseless (or single-pixel) map: any positive variance ranks the same.
    costs$sigma2 <- max(costs$sumsq / max(costs$count, 1), 1) * 1e-12
  }
  costs
}

# Partition for a penalty (k = 0) or a domain count k, the background level
# re-estimated from the partition until the partition repeats. Sums and
# levels passed to the native code are about costs$offset; the layout's
# `level` and `background` are on the data's scale.
solve_domains <- function(costs, penalty, k, background) {
  seen <- character(0)
  for (round in seq_len(domain_max_rounds)) {
    layout <- native_domain_partition(costs$handle, penalty, background, k)
    key <- paste(layout$start, layout$end, collapse = " ")
    if (key %in% seen) break
    seen <- c(seen, key)
    rest <- costs$count - sum(layout$count)
    if (rest > 0) background <- (costs$sum - sum(layout$sum)) / rest
  }
  rest <- costs$count - sum(layout$count)
  bg_sum <- costs$sum - sum(layout$sum)
  bg_rss <- if (rest > 0) max(costs$sumsq - sum(layout$sumsq) - bg_sum^2 / rest, 0) else 0
  layout$rss <- sum(layout$rss) + bg_rss
  layout$centred_background <- if (rest > 0) bg_sum / rest else background
  layout$background <- layout$centred_background + costs$offset
  layout$level <- layout$sum / layout$count + costs$offset
  layout$rounds <- round
  layout
}

# The domain model on the transformed map M (any square matrix that
# contact_map() accepts; only its upper triangle is read, unstored pixels are
# zeros). masked: one flag per bin. band, max_size: in bins, or NULL for the
# defaults (in bp when `resolution` is known). k: NULL (BIC) or a number of
# domains. normalize: "distance" or "none". Returns the fields of the
# segmentation: domains_table, background, rows and cols (segment starts,
# with 1), blocks, rss, curve, criterion, sigma2, band, max_size, normalize,
# boundary_strength, diagonal_means, rounds.
domain_model <- function(M, masked = NULL, band = NULL, max_size = NULL, k = NULL,
                             criterion = "bic", normalize = "distance", resolution = NA,
                             map_band = Inf, span_masked = TRUE) {
  M <- as_symmetric_sparse(M, "x")
  check_squares_finite(M@x, "x")
  n <- nrow(M)
  if (is.null(masked)) masked <- rep(FALSE, n)
  if (sum(!masked) < 2) stop_quadrift("domain_all_masked", "x")
  if (!(is.character(criterion) && length(criterion) == 1 && criterion == "bic")) {
    stop_quadrift("domain_criterion", describe_value(criterion))
  }
  if (!(is.character(normalize) && length(normalize) == 1 && normalize %in% c("distance", "none"))) {
    stop_quadrift("not_choice", "normalize", "\"distance\", \"none\"")
  }
  sizes <- domain_sizes(band, max_size, n, resolution, map_band)
  band <- sizes$band
  max_size <- sizes$max_size
  if (!is.null(k)) {
    if (!(is.numeric(k) && length(k) == 1 && !is.na(k) && k >= 0 && k == round(k))) {
      stop_quadrift("domain_k", describe_value(k))
    }
    most <- max_domain_count(masked, max_size, span_masked)
    if (k > most) stop_quadrift("domain_k_too_large", as.integer(k), most, max_size)
  }
  window <- max(1L, min(strength_window, band - 1L))
  costs <- domain_costs(M, masked, band, 2L * window, normalize, span_masked, max_size)
  bic_step <- domain_bic_parameters * log(costs$count)
  penalty <- bic_step * costs$sigma2
  start_level <- costs$sum / costs$count
  bic <- function(rss, size) rss / costs$sigma2 + (domain_bic_parameters * size + 1) * log(costs$count)

  if (is.null(k)) {
    fit <- solve_domains(costs, penalty, 0L, start_level)
    # The curve: the optimal layouts for penalties around the BIC one.
    sweep <- lapply(penalty * 2^seq(-6, 4, by = 0.5), function(p) solve_domains(costs, p, 0L, fit$centred_background))
    candidates <- c(list(fit), sweep)
    sizes_seen <- vapply(candidates, function(l) length(l$start), 1)
    rss_seen <- vapply(candidates, function(l) l$rss, 1)
    value <- bic(rss_seen, sizes_seen)
    best <- which.min(value)
    fit <- candidates[[best]]
    curve <- data.frame(size = sizes_seen, rss = rss_seen, value = value)
    curve <- curve[order(curve$size, curve$value), ]
    curve <- curve[!duplicated(curve$size), ]
  } else if (k == 0) {
    fit <- solve_domains(costs, Inf, 0L, start_level)
    curve <- data.frame(size = 0, rss = fit$rss, value = bic(fit$rss, 0))
  } else {
    fit <- solve_domains(costs, 0, as.integer(k), start_level)
    if (length(fit$start) != k) {
      # Not k domains each enriched over the background.
      stop_quadrift("domain_k_too_large", as.integer(k), max(which(is.finite(fit$curve))) - 1L, max_size)
    }
    rss <- fit$curve
    curve <- data.frame(size = seq_along(rss) - 1, rss = rss, value = bic(rss, seq_along(rss) - 1))
    curve <- curve[is.finite(curve$rss), ]
  }
  rownames(curve) <- NULL

  table <- domain_layout_table(fit, n, masked)
  starts <- table$start[-1]
  list(domains_table = table, background = fit$background,
       rows = c(1L, starts), cols = c(1L, starts), shared = TRUE,
       blocks = domain_blocks(fit, masked),
       curve = curve, criterion = if (is.null(k)) "bic" else "k", sigma2 = costs$sigma2,
       band = band, max_size = max_size, normalize = normalize,
       boundary_strength = boundary_strength(costs, starts, n, window),
       diagonal_means = costs$diagonal_means, rss = fit$rss, rounds = fit$rounds)
}

# Domains and the runs of gap bins between them, in order along the map.
domain_layout_table <- function(fit, n, masked) {
  starts <- fit$start
  ends <- fit$end
  level <- fit$level
  seg_start <- integer(0)
  seg_end <- integer(0)
  seg_level <- numeric(0)
  kind <- character(0)
  at <- 1L
  for (d in seq_along(starts)) {
    if (starts[d] > at) {
      seg_start <- c(seg_start, at); seg_end <- c(seg_end, starts[d] - 1L)
      seg_level <- c(seg_level, fit$background); kind <- c(kind, "gap")
    }
    seg_start <- c(seg_start, starts[d]); seg_end <- c(seg_end, ends[d])
    seg_level <- c(seg_level, level[d]); kind <- c(kind, "domain")
    at <- ends[d] + 1L
  }
  if (at <= n) {
    seg_start <- c(seg_start, at); seg_end <- c(seg_end, n)
    seg_level <- c(seg_level, fit$background); kind <- c(kind, "gap")
  }
  data.frame(start = as.integer(seg_start), end = as.integer(seg_end), level = seg_level,
             kind = kind, stringsAsFactors = FALSE)
}

# One row per domain (its square), in the layout of the grid model's blocks;
# `cells` counts the valid in-band pixels of the square, both triangles.
domain_blocks <- function(fit, masked) {
  diag_cells <- vapply(seq_along(fit$start), function(d) sum(!masked[fit$start[d]:fit$end[d]]), 1)
  data.frame(row_start = as.integer(fit$start), row_end = as.integer(fit$end),
             col_start = as.integer(fit$start), col_end = as.integer(fit$end),
             cells = as.integer(2 * fit$count - diag_cells),
             mean = fit$level)
}

# Strength of a boundary at bin b (the first of the new segment): the mean of
# the two band-limited squares of `window` bins on either side minus the mean
# of the pixels between them, in noise standard deviations. Larger is sharper;
# NA when one side has no valid pixel.
boundary_strength <- function(costs, starts, n, window) {
  if (length(starts) == 0) return(numeric(0))
  left_a <- pmax(1L, starts - window)
  right_b <- pmin(n, starts + window - 1L)
  left <- native_square_sums(costs$handle, left_a, starts - 1L)
  right <- native_square_sums(costs$handle, starts, right_b)
  whole <- native_square_sums(costs$handle, left_a, right_b)
  cross_sum <- whole[, 1] - left[, 1] - right[, 1]
  cross_count <- whole[, 3] - left[, 3] - right[, 3]
  inside <- (left[, 1] + right[, 1]) / (left[, 3] + right[, 3])
  out <- (inside - cross_sum / cross_count) / sqrt(costs$sigma2)
  out[!is.finite(out)] <- NA_real_
  out
}

# The domain model as segmentation() calls it: `input` is what
# segmentation_input() makes of a fit or a matrix, or sparse_input() of a
# contact map, which is read from its sparse matrix, never densely.
fit_domain_model <- function(input, method = "refine", shared = NULL, k = NULL, criterion = "bic",
                             band = NULL, max_size = NULL, normalize = NULL, transform = NULL,
                             step = NULL) {
  if (!identical(method, "refine")) stop_quadrift("domain_method")
  if (isFALSE(shared)) stop_quadrift("domain_unshared")
  if (!is.null(step)) stop_quadrift("domain_unused", "step")
  map <- domain_map(input)
  n <- nrow(map$matrix)
  if (sum(!map$masked) < 2) stop_quadrift("domain_all_masked", "x")
  sizes <- domain_sizes(band, max_size, n, map$resolution, map$band)
  # Contact maps get the Hi-C defaults; a plain matrix is fitted as it is
  # (its levels need not decay with distance; see bench/README.md).
  hic <- !is.null(input$contacts)
  if (is.null(transform)) transform <- if (hic) "auto" else "none"
  if (is.null(normalize)) normalize <- if (hic) "distance" else "none"
  # A bin of a contact map without a single contact carries no data (raw
  # maps do not mask such bins as balanced ones do): counted as zeros, it
  # would pull its neighbours' balanced values up.
  masked <- if (hic) map$masked | contactless_bins(map$matrix) else map$masked
  if (sum(!masked) < 2) stop_quadrift("domain_all_masked", "x")
  t <- transform_matrix(map$matrix, transform, sizes$band, masked, hic && counts_like(map))
  fit <- domain_model(t$matrix, masked, sizes$band, sizes$max_size, k, criterion, normalize,
                      map$resolution, map$band)
  c(fit, list(transform = t$info$name, transform_scale = t$info$scale,
              balanced = isTRUE(t$info$balanced)))
}

# Bins with no non-zero pixel in the upper-triangle sparse matrix M.
contactless_bins <- function(M) {
  n <- nrow(M)
  nz <- M@x != 0
  touched <- tabulate(M@i[nz] + 1L, n) + tabulate(rep.int(seq_len(n), diff(M@p))[nz], n)
  touched == 0
}

# The contact map of a segmentation input. A plain matrix becomes one: bins
# whose row is all NA are masked, other NA cells are refused.
domain_map <- function(input) {
  if (!is.null(input$contacts)) {
    map <- input$contacts
    if (!map_symmetric(map)) stop_quadrift("domain_asymmetric", if (is.na(map$file)) "x" else map$file)
    return(map)
  }
  Y <- input$Y
  if (nrow(Y) != ncol(Y)) stop_quadrift("not_square", "x", nrow(Y), ncol(Y))
  empty <- rowSums(!is.na(Y)) == 0
  Y[empty, ] <- 0
  Y[, empty] <- 0
  na <- which(is.na(Y), arr.ind = TRUE)
  if (nrow(na)) stop_quadrift("not_finite", "x", nrow(na), na[1, 1], na[1, 2])
  contact_map(Y, masked = empty)
}
