# The domain model of a contact map: consecutive domains on the diagonal,
# each with its own level over its band-limited square, and one background
# level over every other pixel within the band. Solved exactly by a dynamic
# programme over band-limited prefix sums (src/DomainPartition.cpp), with the
# background re-estimated until the partition repeats.

# The model as users read it, on the help page of domains().
#' @name domains
#' @section The domain model:
#' \code{segmentation(x, model = "domains")} (the default for contact maps)
#' cuts the diagonal into domains, each of 2 to \code{max_size} bins with
#' its own level over its square, and gap bins; every other pixel within
#' the band shares one background level, and every domain's level is above
#' it (a depleted region is gap bins, not a domain). Only pixels with
#' \eqn{|i - j| <} \code{band} count. The layout minimises
#' \deqn{\mathrm{RSS} / \sigma^2 + (3K + 1) \log N,}{RSS / sigma2 + (3K + 1) log N,}
#' a BIC with three parameters per domain (its level and its two ends),
#' \eqn{K} domains and \eqn{N} valid pixels in the band (or has exactly
#' \code{k} domains). For a fixed background the minimum is found exactly
#' by a dynamic programme over all positions, in \eqn{O(n \cdot}
#' \code{max_size}\eqn{)} from band-limited prefix sums (memory
#' \eqn{O(n \cdot} \code{band}\eqn{)}, never an \eqn{n \times n}{n x n}
#' array); the background is then re-estimated from the layout, and the
#' two steps alternate until the layout repeats (2 to 5 rounds in
#' practice). \code{seg$curve} holds the criterion of the layouts found for
#' penalties from 1/64 to 16 times the BIC one; the chosen layout is the
#' best of them.
#'
#' \describe{
#'   \item{\code{transform}}{for a contact map \code{"auto"}: a map of
#'     raw counts (normalisation \code{"raw"} or \code{"none"}) is first
#'     balanced over the band, then \eqn{\log(1 + x / s)} with \eqn{s} the
#'     median non-zero value in the band, which serves raw counts and
#'     balanced values alike (see \code{\link{transform_contacts}});
#'     \code{"none"} for a plain matrix. \code{seg$balanced} tells whether
#'     the map was balanced.}
#'   \item{\code{normalize}}{\code{"distance"} (the default for a contact
#'     map) removes from each diagonal the mean of its valid pixels (observed
#'     over expected, on the log scale); \code{"none"} (the default for a
#'     plain matrix, whose levels need not decay with distance) keeps the
#'     values. Levels, background and
#'     \code{fitted()} are on the normalised scale; the removed means are in
#'     \code{seg$diagonal_means}.}
#'   \item{\code{band}, \code{max_size}}{when the map has a resolution,
#'     2 Mb each (50 bins at 40 kb), but never fewer than 5 bins (at 2 Mb a
#'     bin, 2 Mb is one bin: the defaults become 5 bins, with a warning);
#'     otherwise 200 bins each. Both are capped at the size of the map, and
#'     \code{band} at the band a map was read with. A \code{band} or
#'     \code{max_size} given below 5 bins is used, with a warning (the test
#'     maps lose their planted domains with a band of 2 or 3 bins).}
#'   \item{\code{min_size}}{the shortest domain, 2 bins by default.}
#'   \item{memory}{the band is held densely: about \eqn{8 n b + 24 (n +
#'     s) s} bytes for \eqn{n} bins, a band of \eqn{b} and squares of up
#'     to \eqn{s = \min(}\code{max_size}\eqn{, b)} bins, and 80 bytes per
#'     stored pixel. Above \code{getOption("quadrift.max_memory", 4)} GB a
#'     given \code{band} is refused with the estimate and the widest band
#'     that fits; the default band is narrowed to fit, with a warning.}
#'   \item{noise variance}{\code{seg$sigma2}: half the variance of the first
#'     differences along each diagonal, over pairs of valid pixels.}
#' }
#' Masked bins carry no data: their pixels count in no cost, level or
#' variance, and no domain starts or ends on one. A domain may span a run of
#' masked bins no longer than a tenth of \code{max_size} (at least one bin):
#' a longer run (an assembly gap, a centromere) always ends the domain
#' before it. The bins of a contact map without a single contact within the
#' band are masked too, raw or balanced (a raw map marks none itself), and
#' \code{seg$masked} lists every bin the model masked. A map with fewer
#' bins with data than \code{min_size} has nothing to segment: it is an
#' error, which \code{\link{segment_maps}} reports as a skipped map. A plain matrix is read as a symmetric map from its upper triangle; bins
#' whose row is all \code{NA} are masked.
#'
#' @section Nested levels:
#' \code{segmentation(x, levels = L)} fits levels of domains that nest
#' exactly: every boundary of a level is a boundary of each finer level.
#' \describe{
#'   \item{level 1}{the layout above, the one a call without \code{levels}
#'     gives.}
#'   \item{finer levels (2, 3, ...)}{level \eqn{l + 1} splits each domain
#'     of level \eqn{l} into sub-domains where the domain model fitted to
#'     that domain alone chooses some: the same model and criterion on the
#'     square of the domain as if it were the whole map (its own distance
#'     normalisation and background, its pixel count as \eqn{N}, the map's
#'     noise variance), with sub-domains shorter than the domain; a
#'     sub-domain must also be enriched over the rest of its domain on the
#'     map's scale. A domain without sub-structure stays whole; gaps stay
#'     gaps. Inside a split domain, the bins in no sub-domain are gap
#'     segments of that level, at the level of the rest of the domain.}
#'   \item{coarser levels (0, -1, ...)}{level \eqn{l - 1} merges runs of
#'     two or more consecutive domains of level \eqn{l} (with the gaps
#'     between them) into one domain where the criterion gains by it: the
#'     domains of level \eqn{l} keep their levels inside the merged one,
#'     and the rest of its square (the pixels between them) is lifted above
#'     the background, for the penalty per domain of level 1. The
#'     background is taken at each distance from the diagonal (the mean of
#'     the pixels in no domain at that distance): pixels between sibling
#'     domains lie near the diagonal, where the distance normalisation is
#'     set by the domains' own pixels. The merges are the exact optimum
#'     over all runs, by a dynamic programme over the domains of level
#'     \eqn{l}, with the background re-estimated until they repeat. Domains
#'     are merged, never moved or dropped.}
#' }
#' \code{domains(seg, level = )} gives one level, \code{level = NULL} all
#' of them; the column \code{tier} tells the level of each row.
#'
#' @section Boundary score:
#' \code{boundary_score()} gives one value for every inner bin edge, read
#' off the domain model itself. With the background held at the fitted one
#' and the penalty per domain that chose the layout (the BIC's
#' \eqn{3 \sigma^2 \log N}, or a value of the sweep around it), the exact
#' forward and backward programmes give, for every edge at once, the best
#' layout with a boundary there and the best without one (in
#' \eqn{O(n \cdot} \code{max_size}\eqn{)}). The score is how much worse
#' the best layout that differs from the call at that edge is, in units of
#' the noise variance (\eqn{\Delta\mathrm{RSS} / \sigma^2}{delta RSS / sigma2}
#' plus the penalties, a change of the criterion): positive at a called
#' boundary (what removing it costs), negative elsewhere (minus what
#' forcing one there costs), 0 for a tie, and \code{NA} where no boundary
#' can lie (between two masked bins). Being a difference of criteria, it is
#' on the same scale for every chromosome; a boundary scored 10 is worth 10
#' noise variances of fit. It is computed for level 1.
#'
NULL

# The band costs of the upper-triangle sparse matrix M (values already
# transformed): the native handle with the noise variance and the totals.
# Squares up to `width` bins can be summed (the strength contrasts need
# wider ones than the domains), domains have min_size to max_size bins and
# span runs of masked bins as span_masked allows (see masked_run_limit():
# FALSE, none, is a choice the bench measures).
domain_costs <- function(M, masked, band, width, normalize, span_masked = TRUE, max_size = width,
                         min_size = 2L) {
  T <- methods::as(M, "TsparseMatrix")
  keep <- (T@j - T@i) < band & T@x != 0
  costs <- native_domain_costs(T@i[keep] + 1L, T@j[keep] + 1L, T@x[keep], nrow(M), masked,
                               as.integer(band), as.integer(max(width, max_size)),
                               as.integer(max_size), normalize == "distance",
                               masked_run_limit(span_masked, max_size), as.integer(min_size))
  if (!(is.finite(costs$sigma2) && costs$sigma2 > 0)) {
    # A noiseless (or single-pixel) map: any positive variance ranks the same.
    costs$sigma2 <- max(costs$sumsq / max(costs$count, 1), 1) * variance_floor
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
  layout$penalty <- penalty
  layout
}

# The domain model on the transformed map M (any square matrix that
# contact_map() accepts; only its upper triangle is read, unstored pixels are
# zeros). masked: one flag per bin. band, max_size: in bins, or NULL for the
# defaults (in bp when `resolution` is known). k: NULL (BIC) or a number of
# domains. normalize: "distance" or "none". penalty: a multiplier of the
# BIC's penalty. Returns the fields of the segmentation: domains_table,
# background, rows and cols (segment starts, with 1), blocks, rss, curve,
# criterion, sigma2, band, max_size, min_size, normalize,
# boundary_strength, diagonal_means, rounds.
fit_domain_model <- function(M, masked = NULL, band = NULL, max_size = NULL, k = NULL,
                             criterion = "bic", normalize = "distance", resolution = NA,
                             map_band = Inf, span_masked = TRUE, min_size = NULL, penalty = 1,
                             levels = 1L, sigma2 = NULL) {
  M <- as_symmetric_sparse(M, "x")
  check_squares_finite(M@x, "x")
  n <- nrow(M)
  if (is.null(masked)) masked <- rep(FALSE, n)
  check_usable_bins(M, masked, masked, if (is.null(min_size)) domain_min_size else min_size)
  check_penalty(penalty)
  if (!(is.character(criterion) && length(criterion) == 1 && criterion == "bic")) {
    stop_quadrift("domain_criterion", describe_value(criterion))
  }
  if (!(is.character(normalize) && length(normalize) == 1 && normalize %in% c("distance", "none"))) {
    stop_quadrift("not_choice", "normalize", "\"distance\", \"none\"")
  }
  sizes <- domain_sizes(band, max_size, n, resolution, map_band, min_size, length(M@x))
  band <- sizes$band
  max_size <- sizes$max_size
  min_size <- sizes$min_size
  if (!is.null(k)) {
    if (!(is.numeric(k) && length(k) == 1 && !is.na(k) && k >= 0 && k == round(k))) {
      stop_quadrift("domain_k", describe_value(k))
    }
    most <- max_domain_count(masked, max_size, span_masked, min_size)
    if (k > most) stop_quadrift("domain_k_too_large", as.integer(k), most, min_size, max_size)
  }
  window <- max(1L, min(strength_window, band - 1L))
  costs <- domain_costs(M, masked, band, 2L * window, normalize, span_masked, max_size, min_size)
  if (!is.null(sigma2)) costs$sigma2 <- sigma2
  multiplier <- penalty
  bic_step <- multiplier * domain_bic_parameters * log(costs$count)
  penalty <- bic_step * costs$sigma2
  start_level <- costs$sum / costs$count
  bic <- function(rss, size) {
    rss / costs$sigma2 + multiplier * (domain_bic_parameters * size + 1) * log(costs$count)
  }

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
      stop_quadrift("domain_k_too_large", as.integer(k), max(which(is.finite(fit$curve))) - 1L, min_size,
                    max_size)
    }
    rss <- fit$curve
    curve <- data.frame(size = seq_along(rss) - 1, rss = rss, value = bic(rss, seq_along(rss) - 1))
    curve <- curve[is.finite(curve$rss), ]
  }
  rownames(curve) <- NULL

  table <- domain_layout_table(fit, n, masked)
  starts <- table$start[-1]
  # The penalty the layout is optimal for (the BIC's for a fixed k).
  fit_penalty <- if (is.null(k)) fit$penalty else penalty
  nested <- if (length(levels) > 1) {
    nested_levels(costs, table, levels, fit_penalty, n, masked, max_size, window,
                  profile = function() distance_profile(M, masked, band, costs),
                  split = function(a, b) split_domain(M, masked, a, b, band, normalize, span_masked, costs$sigma2))
  }
  list(domains_table = table, background = fit$background,
       levels = as.integer(levels), domain_levels = nested, penalty = fit_penalty,
       rows = c(1L, starts), cols = c(1L, starts), shared = TRUE,
       blocks = domain_blocks(fit, masked),
       curve = curve, criterion = if (is.null(k)) "bic" else "k", sigma2 = costs$sigma2,
       band = band, max_size = max_size, min_size = min_size, penalty = multiplier,
       normalize = normalize, masked = masked,
       boundary_strength = boundary_strength(costs, starts, n, window),
       boundary_score = edge_scores(costs, fit, fit_penalty, starts, n),
       diagonal_means = costs$diagonal_means, rss = fit$rss, rounds = fit$rounds)
}

# The boundary score of every inner bin edge, for bins 2..n (the first bin
# after the edge): with the background held at the fit's and `penalty` per
# domain, the least cost of a layout that differs from the called one at
# that edge (its boundary removed, or one forced there) minus the called
# layout's cost, in noise variances; positive at the called boundaries,
# negative (or 0 for a tie) elsewhere, NA where no boundary can lie. `starts`
# are the called boundaries (first bins of new segments).
edge_scores <- function(costs, fit, penalty, starts, n) {
  if (n < 2) return(numeric(0))
  if (!is.finite(penalty)) penalty <- domain_bic_parameters * log(costs$count) * costs$sigma2
  e <- native_edge_costs(costs$handle, penalty, fit$centred_background, fit$start, fit$end)
  inner <- seq_len(n - 1) + 1L  # edges 1..n-1, 1-based positions in the vectors
  called <- seq(2L, n) %in% starts
  other <- ifelse(called, e$without[inner], e$with[inner])
  score <- ifelse(called, 1, -1) * (other - e$called) / costs$sigma2
  score[!is.finite(other)] <- NA_real_
  score
}

# The nested levels of a layout (`table`, level 1), each the exact best
# of a two-tier model on the level next to it: a finer level splits each
# domain where the domain model fitted to that domain alone chooses
# sub-domains; a coarser level merges runs of domains whose pixels between
# them are enriched over the background, at `penalty` per merged domain.
# One table of every level's segments, with their `tier` and the strength
# of the boundary each starts with.
nested_levels <- function(costs, table, levels, penalty, n, masked, max_size, window, profile, split) {
  tables <- list("1" = table)
  for (l in levels[levels > 1]) tables[[as.character(l)]] <- finer_level(costs, tables[[as.character(l - 1)]], split)
  by_distance <- if (any(levels < 1)) profile()
  for (l in rev(levels[levels < 1])) {
    tables[[as.character(l)]] <- coarser_level(costs, tables[[as.character(l + 1)]], penalty, max_size, by_distance)
  }
  out <- do.call(rbind, lapply(as.character(levels), function(l) cbind(tables[[l]], tier = as.integer(l))))
  starts <- sort(unique(out$start[out$start > 1L]))
  strength <- boundary_strength(costs, starts, n, window)
  out$strength <- strength[match(out$start, starts)]
  rownames(out) <- NULL
  out
}

# Each domain of `table` split into the sub-domains that split(a, b)
# finds in it (or left whole); gap runs are left as they are. Levels are
# on the map's scale: a sub-domain's is the mean of its square, a gap's
# inside a split domain that of the rest of the domain's square.
finer_level <- function(costs, table, split) {
  parts <- lapply(seq_len(nrow(table)), function(r) {
    row <- table[r, ]
    sub <- if (row$kind == "domain") split(row$start, row$end)
    if (is.null(sub)) return(row)
    a <- row$start
    whole <- native_square_sums(costs$handle, a, row$end)
    # A sub-domain is enriched over the rest of its domain on the map's
    # scale too (the domain's own normalisation can make an edge of it look
    # enriched): the others are dropped until all are.
    repeat {
      inner <- native_square_sums(costs$handle, sub$start, sub$end)
      rest <- (whole[1, 1] - sum(inner[, 1])) / (whole[1, 3] - sum(inner[, 3]))
      level <- inner[, 1] / inner[, 3]
      keep <- !is.finite(rest) | level > rest
      if (all(keep)) break
      sub <- list(start = sub$start[keep], end = sub$end[keep])
      if (!length(sub$start)) return(row)
    }
    layout <- list(start = sub$start, end = sub$end, level = level,
                   background = if (is.finite(rest)) rest else row$level)
    domain_layout_table(layout, row$end, first = a)
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

# The sub-domains of the domain [a, b] of the map M (transformed, upper
# triangle): the domain model fitted to the domain's square alone, with its
# own distance normalisation, noise variance, background and criterion
# (its pixel count as N), sub-domains shorter than the domain. Their bins
# in the map (list(start, end)), or NULL when it finds none.
split_domain <- function(M, masked, a, b, band, normalize, span_masked, sigma2) {
  size <- b - a + 1L
  inside <- masked[a:b]
  if (size < 4 || sum(!inside) < 3) return(NULL)
  fit <- tryCatch(
    fit_domain_model(M[a:b, a:b, drop = FALSE], inside, band = min(band, size), max_size = size - 1L,
                 normalize = normalize, span_masked = span_masked, sigma2 = sigma2),
    quadrift_error = function(e) NULL)
  d <- fit$domains_table
  d <- d[d$kind == "domain", , drop = FALSE]
  if (is.null(fit) || !nrow(d)) return(NULL)
  list(start = d$start + a - 1L, end = d$end + a - 1L)
}

# The coarser level of `table`: runs of two or more of its domains (with
# the gaps between them) merged into one domain where that pays. The
# domains of `table` keep their own levels inside a merged one; the rest of
# its square (the pixels between them) is lifted by its own shift over the
# background, which gains (sum of the excesses)^2 / c for its c pixels when
# the shift is positive. The background is taken at each distance from the
# diagonal (the pixels in no domain at that distance): the pixels between
# sibling domains lie near the diagonal, where the map's per-diagonal means
# are set by the domains' own pixels, and would look depleted against one
# background level made mostly of distant pixels. The exact programme over
# the runs, with the background re-estimated until the merges repeat.
coarser_level <- function(costs, table, penalty, max_size, profile) {
  dom <- which(table$kind == "domain")
  if (length(dom) < 2) return(table)
  a <- table$start[dom]
  b <- table$end[dom]
  K <- length(dom)
  own <- profile$squares(a, b)
  cum_count <- rbind(0, apply(own$count, 2, cumsum))
  cum_sum <- rbind(0, apply(own$sum, 2, cumsum))
  # Every run i..j of domains no longer than max_size bins.
  runs <- do.call(rbind, lapply(seq_len(K - 1), function(i) {
    j <- (i + 1):K
    j <- j[b[j] - a[i] + 1 <= max_size]
    if (length(j)) cbind(i = i, j = j)
  }))
  if (is.null(runs)) return(table)
  square <- profile$squares(a[runs[, "i"]], b[runs[, "j"]])
  rest_count <- square$count - (cum_count[runs[, "j"] + 1, , drop = FALSE] - cum_count[runs[, "i"], , drop = FALSE])
  rest_sum <- rowSums(square$sum) - rowSums(cum_sum[runs[, "j"] + 1, , drop = FALSE] - cum_sum[runs[, "i"], , drop = FALSE])
  pixels <- rowSums(rest_count)
  outside_count <- profile$count - colSums(own$count)
  outside_sum <- profile$sum - colSums(own$sum)
  by_end <- split(seq_len(nrow(runs)), runs[, "j"])
  merged <- integer(0)
  seen <- character(0)
  for (round in seq_len(domain_max_rounds)) {
    left_count <- outside_count - colSums(rest_count[merged, , drop = FALSE])
    left_sum <- outside_sum - colSums(square$sum[merged, , drop = FALSE]) +
      colSums((cum_sum[runs[merged, "j"] + 1, , drop = FALSE] - cum_sum[runs[merged, "i"], , drop = FALSE]))
    background <- ifelse(left_count > 0, left_sum / pmax(left_count, 1), 0)
    excess <- rest_sum - as.vector(rest_count %*% background)
    gain <- ifelse(pixels > 0 & excess > 0, -excess^2 / pmax(pixels, 1), Inf) + penalty
    best <- numeric(K + 1)
    from <- seq_len(K + 1)  # the first domain of the run ending at each one
    for (j in seq_len(K)) {
      best[j + 1] <- best[j]
      from[j + 1] <- j
      for (r in by_end[[as.character(j)]]) {
        candidate <- best[runs[r, "i"]] + gain[r]
        if (candidate < best[j + 1]) {
          best[j + 1] <- candidate
          from[j + 1] <- runs[r, "i"]
        }
      }
    }
    merged <- integer(0)
    j <- K
    while (j > 0) {
      i <- from[j + 1]
      if (i < j) merged <- c(merged, which(runs[, "i"] == i & runs[, "j"] == j))
      j <- i - 1
    }
    key <- paste(sort(merged), collapse = " ")
    if (key %in% seen) break
    seen <- c(seen, key)
  }
  if (!length(merged)) return(table)
  # The merged runs replace their segments, at the mean of their squares.
  first <- a[runs[merged, "i"]]
  last <- b[runs[merged, "j"]]
  level <- rowSums(square$sum[merged, , drop = FALSE]) / rowSums(square$count[merged, , drop = FALSE]) + costs$offset
  inside <- Reduce(`|`, Map(function(s, e) table$start >= s & table$end <= e, first, last))
  out <- rbind(table[!inside, , drop = FALSE],
               data.frame(start = as.integer(first), end = as.integer(last), level = level,
                          kind = "domain", stringsAsFactors = FALSE))
  out <- out[order(out$start), , drop = FALSE]
  rownames(out) <- NULL
  out
}

# The model's values (transformed, distance-normalised, about costs$offset)
# by distance from the diagonal, for the coarser levels: the count and sum
# of the valid pixels at each distance 0..band-1 over the whole map
# (`count`, `sum`) and over squares [a, b] (`squares(a, b)`, one row per
# square), from prefix sums along each diagonal.
distance_profile <- function(M, masked, band, costs) {
  n <- nrow(M)
  W <- as.integer(min(band, n))
  T <- methods::as(M, "TsparseMatrix")
  up <- T@i <= T@j & (T@j - T@i) < W
  values <- matrix(0, n, W)
  values[cbind(T@i[up] + 1L, T@j[up] - T@i[up] + 1L)] <- T@x[up]
  far <- outer(seq_len(n), seq_len(W) - 1L, "+")
  valid <- far <= n & !masked & matrix(c(!masked, rep(FALSE, W))[pmin(far, n + 1L)], n, W)
  values <- (values - rep(costs$diagonal_means[seq_len(W)], each = n) - costs$offset) * valid
  count_prefix <- rbind(0, apply(valid, 2, cumsum))
  sum_prefix <- rbind(0, apply(values, 2, cumsum))
  squares <- function(a, b) {
    count <- matrix(0, length(a), W)
    sum <- matrix(0, length(a), W)
    for (d in seq_len(W) - 1L) {
      last <- pmax(b - d, a - 1L)  # rows a..b-d hold the pixels at distance d
      count[, d + 1L] <- count_prefix[last + 1L, d + 1L] - count_prefix[a, d + 1L]
      sum[, d + 1L] <- sum_prefix[last + 1L, d + 1L] - sum_prefix[a, d + 1L]
    }
    list(count = count, sum = sum)
  }
  list(count = colSums(valid), sum = colSums(values), squares = squares)
}

# Domains and the runs of gap bins between them, in order along bins
# first..n of the map.
domain_layout_table <- function(fit, n, masked = NULL, first = 1L) {
  starts <- fit$start
  ends <- fit$end
  level <- fit$level
  seg_start <- integer(0)
  seg_end <- integer(0)
  seg_level <- numeric(0)
  kind <- character(0)
  at <- as.integer(first)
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
segment_domains <- function(input, method = "refine", shared = NULL, k = NULL, criterion = "bic",
                            band = NULL, max_size = NULL, normalize = NULL, transform = NULL,
                            step = NULL, min_size = NULL, penalty = 1, levels = 1L) {
  if (!identical(method, "refine")) stop_quadrift("domain_method")
  if (isFALSE(shared)) stop_quadrift("domain_unshared")
  if (!is.null(step)) stop_quadrift("domain_unused", "step")
  check_penalty(penalty)
  map <- domain_map(input)
  n <- nrow(map$matrix)
  hic <- !is.null(input$contacts)
  check_usable_bins(map$matrix, map$masked, map$masked, if (is.null(min_size)) domain_min_size else min_size)
  pixels <- length(map$matrix@x)
  sizes <- domain_sizes(band, max_size, n, map$resolution, map$band, min_size, pixels, warn = TRUE)
  # Contact maps get the Hi-C defaults; a plain matrix is fitted as it is
  # (its levels need not decay with distance; see bench/README.md).
  if (is.null(transform)) transform <- if (hic) "auto" else "none"
  if (is.null(normalize)) normalize <- if (hic) "distance" else "none"
  # A bin of a contact map without a single contact within the band carries
  # no data, balanced or raw (raw maps mask none): counted as zeros, it
  # would pull its neighbours' balanced values up, and a domain could run
  # across a stretch of them.
  masked <- if (hic) map$masked | contactless_bins(map$matrix, sizes$band) else map$masked
  check_usable_bins(map$matrix, map$masked, masked, sizes$min_size)
  t <- transform_matrix(map$matrix, transform, sizes$band, masked, hic && counts_like(map))
  fit <- fit_domain_model(t$matrix, masked, sizes$band, sizes$max_size, k, criterion, normalize,
                      map$resolution, map$band, min_size = sizes$min_size, penalty = penalty,
                      levels = levels)
  c(fit, list(transform = t$info$name, transform_scale = t$info$scale,
              balanced = isTRUE(t$info$balanced)))
}

# Bins with no non-zero pixel within the band in the upper-triangle sparse
# matrix M.
contactless_bins <- function(M, band = Inf) {
  n <- nrow(M)
  cols <- rep.int(seq_len(n), diff(M@p))
  nz <- M@x != 0 & (cols - M@i - 1L) < band
  touched <- tabulate(M@i[nz] + 1L, n) + tabulate(cols[nz], n)
  touched == 0
}

# Stops, with the reason in words, when fewer than `min_size` bins of the
# map (M, the upper-triangle sparse matrix) have data: no domain can be
# placed (a batch reports the map as skipped). `own`: the bins the map
# masks itself; `masked`: those and the bins without contacts.
check_usable_bins <- function(M, own, masked, min_size) {
  usable <- sum(!masked)
  if (usable >= min_size) return(invisible())
  n <- nrow(M)
  if (n < min_size) stop_quadrift("unusable_bins", plural(n, "bin"), min_size)
  if (all(own)) stop_quadrift("unusable_all_masked", n)
  if (usable == 0 || !any(M@x != 0)) stop_quadrift("unusable_no_contacts")
  stop_quadrift("unusable_few_bins", usable, n, min_size)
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
