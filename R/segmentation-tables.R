# The accessors of a segmentation along the diagonal: domains() and
# boundaries(), in bins or in bp.

check_segmentation <- function(seg, arg = "seg") {
  if (!inherits(seg, "quadrift_segmentation")) stop_quadrift("not_segmentation", arg)
}

# The segments of the diagonal of any segmentation: the domain table, or for
# a grid model with one partition the diagonal blocks (kind "domain").
segment_table <- function(seg) {
  if (!is.null(seg$domains_table)) return(seg$domains_table)
  if (!identical(as.integer(seg$row_breaks), as.integer(seg$col_breaks))) {
    stop_quadrift("unshared_breaks", "seg")
  }
  n <- if (!is.null(seg$dim)) seg$dim[1] else seg$n
  starts <- c(1L, as.integer(seg$row_breaks))
  ends <- c(starts[-1] - 1L, as.integer(n))
  diag_blocks <- seg$blocks[seg$blocks$row_start == seg$blocks$col_start, ]
  level <- diag_blocks$mean[match(starts, diag_blocks$row_start)]
  data.frame(start = starts, end = ends, level = level, kind = "domain", stringsAsFactors = FALSE)
}

#' Domains and boundaries of a segmentation
#'
#' \code{domains()} lists the segments of the diagonal: every domain and
#' every run of gap bins between domains, in order. \code{boundaries()} lists
#' the boundaries between consecutive segments.
#'
#' Without coordinates, positions are bins (1-based, inclusive). When the
#' segmented map carries its bins (\code{\link{contact_map}} with
#' \code{bins}, or \code{\link{read_contacts}}), positions are also given in
#' bp, 0-based and half-open as in BED files: a domain of bins \eqn{a..b}
#' runs from the start of bin \eqn{a} to the end of bin \eqn{b}, and a
#' boundary is the one-bin interval of the first bin of the new segment.
#' Coordinates and bins are integers.
#'
#' A boundary needs data on both sides: the start of a segment with only
#' masked bins between it and an end of the map (a masked telomere, a short
#' last bin without contacts), or only one bin (for a map with
#' coordinates), is the edge of the data and is not listed.
#'
#' The strength of a boundary at bin \eqn{b} is a contrast on the
#' normalised scale the model was fitted on: the mean of the two
#' band-limited squares of \eqn{w} bins on either side of it (bins
#' \eqn{b - w .. b - 1} and \eqn{b .. b + w - 1}), minus the mean of the
#' pixels between the two squares, in units of the noise standard deviation
#' (\code{sqrt(seg$sigma2)}); \eqn{w} is 10 bins, or \code{band - 1} when the
#' band is narrower. Larger values are sharper boundaries; values near 0 or
#' below are boundaries the data barely support. For a grid segmentation
#' (which has no such contrast) it is \code{NA}.
#'
#' A grid segmentation has domains too when its rows and columns share one
#' partition: its diagonal blocks.
#'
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
#' @param seg a segmentation made by \code{\link{segmentation}}.
#' @param level the level of the domains or boundaries (see
#'   \code{levels} of \code{\link{segmentation}}), or \code{NULL} for
#'   every level fitted.
#' @param as \code{"data.frame"} (the default), or \code{"GRanges"} for the
#'   same rows as Bioconductor ranges (1-based and closed; see
#'   \link{quadrift-granges}).
#' @return \code{domains()}: a data frame with one row per segment. Without
#'   coordinates: \code{start}, \code{end} (bins), \code{level} (the
#'   domain's level, or the background level for a gap), \code{kind}
#'   (\code{"domain"} or \code{"gap"}) and \code{tier} (the level of the
#'   nesting the row belongs to). With coordinates: \code{chrom},
#'   \code{start}, \code{end} (bp), \code{bin_start}, \code{bin_end},
#'   \code{level}, \code{kind} and \code{tier}. With stabilities
#'   (\code{segmentation(x, stability = R)}), a last column
#'   \code{stability}: the lower of the stabilities of the segment's two
#'   boundaries (the ends of the map are not boundaries), for level 1
#'   (\code{NA} at other levels).
#'
#'   \code{boundaries()}: a data frame with one row per boundary:
#'   \code{bin} (the first bin of the new segment), \code{strength} and
#'   \code{tier}, and with coordinates \code{chrom}, \code{start} and
#'   \code{end} (the bin's interval in bp); with stabilities, a last column
#'   \code{stability}, the share of half-depth resamples with a boundary
#'   within one bin (see \code{\link{segmentation}}; level 1 only).
#'
#'   \code{boundary_score()}: a data frame with one row per inner bin edge,
#'   named by the bin after it: \code{bin} (2 to \eqn{n}), \code{score}
#'   and \code{boundary} (whether level 1 has a boundary there), and with
#'   coordinates \code{chrom}, \code{start} and \code{end} (the bin's
#'   interval in bp, as in \code{boundaries()}).
#' @seealso \code{\link{segmentation}}, \code{\link{contact_map}}
#' @examples
#' map <- contact_map(example_map$counts,
#'                    bins = data.frame(chrom = "chrS", start = (0:59) * 40000,
#'                                      end = (1:60) * 40000))
#' seg <- segmentation(map, model = "domains")
#' domains(seg)
#' boundaries(seg)
#' # the score of every bin edge: positive at the called boundaries
#' score <- boundary_score(seg)
#' score[score$boundary, ]
#' # nested levels: level 2 splits the domains of level 1 where it can
#' nested <- segmentation(map, levels = 0:2)
#' table(domains(nested, level = NULL)$tier)
#' # in bins, for a map without coordinates
#' domains(segmentation(contact_map(example_map$counts), model = "domains"))
#' @export
domains <- function(seg, as = c("data.frame", "GRanges"), level = 1) {
  check_segmentation(seg)
  as <- check_choice(as, c("data.frame", "GRanges"), "as")
  if (as == "GRanges" && is.null(seg$bins)) stop_quadrift("ranges_without_bins")
  table <- level_table(seg, level)
  stability <- if (!is.null(seg$stability)) {
    out <- rep(NA_real_, nrow(table))
    one <- which(table$tier == 1L)
    out[one] <- segment_stability(table[one, , drop = FALSE], stability_at(seg, table$start[one[-1]]))
    out
  }
  table <- if (is.null(seg$bins)) table[c("start", "end", "level", "kind", "tier")] else {
    bins <- seg$bins
    data.frame(chrom = bins$chrom[table$start], start = as.integer(bins$start[table$start]),
               end = as.integer(bins$end[table$end]), bin_start = as.integer(table$start),
               bin_end = as.integer(table$end), level = table$level, kind = table$kind,
               tier = table$tier, stringsAsFactors = FALSE)
  }
  if (!is.null(stability)) table$stability <- stability
  rownames(table) <- NULL
  if (as == "GRanges") table_ranges(table, seg$chrom_lengths) else table
}

#' @rdname domains
#' @export
boundaries <- function(seg, as = c("data.frame", "GRanges"), level = 1) {
  check_segmentation(seg)
  as <- check_choice(as, c("data.frame", "GRanges"), "as")
  if (as == "GRanges" && is.null(seg$bins)) stop_quadrift("ranges_without_bins")
  table <- level_table(seg, level)
  first <- !duplicated(table$tier)  # each level's first segment starts the map
  bin <- as.integer(table$start[!first])
  out <- data.frame(bin = bin, strength = as.numeric(table$strength[!first]), tier = table$tier[!first])
  out <- out[!at_data_edge(bin, seg$dim[1], seg$masked, single = !is.null(seg$bins)), , drop = FALSE]
  if (!is.null(seg$stability)) {
    out$stability <- NA_real_
    one <- out$tier == 1L
    out$stability[one] <- stability_at(seg, out$bin[one])
  }
  rownames(out) <- NULL
  if (is.null(seg$bins)) return(out)
  bin <- out$bin
  out <- data.frame(chrom = seg$bins$chrom[bin], start = as.integer(seg$bins$start[bin]),
                    end = as.integer(seg$bins$end[bin]), out, stringsAsFactors = FALSE)
  if (as == "GRanges") table_ranges(out, seg$chrom_lengths) else out
}

# The stabilities of level-1 boundaries at `bins`: seg$stability holds one
# per boundary of boundaries(seg) (level 1, without those at the edge of
# the data); NA for any other bin.
stability_at <- function(seg, bins) {
  table <- level_table(seg, 1)
  measured <- table$start[-1]
  measured <- measured[!at_data_edge(measured, seg$dim[1], seg$masked, single = !is.null(seg$bins))]
  seg$stability[match(bins, measured)]
}

# as(seg, "GRanges"): the domains. GRanges is a class of GenomicRanges, a
# suggested package: the method is defined without it (hence the message
# silenced) and found once it is loaded.
methods::setOldClass("quadrift_segmentation")
suppressMessages(methods::setAs("quadrift_segmentation", "GRanges", function(from) domains(from, as = "GRanges")))

# Whether a boundary (the first bin of a new segment) has no data on one
# side: only masked bins between it and the start or the end of the map, or
# (`single`, for a chromosome) a single bin. That is the edge of the data (a
# short last bin, a masked telomere), not a boundary between two regions.
at_data_edge <- function(bin, n, masked, single) {
  if (is.null(masked)) masked <- rep(FALSE, n)
  known <- which(!masked)
  if (!length(known)) return(rep(TRUE, length(bin)))
  before <- findInterval(bin - 1, known)                  # known bins in 1 .. bin - 1
  after <- length(known) - findInterval(bin - 1, known)   # known bins in bin .. n
  before == 0 | after == 0 | (single & (bin <= 2 | bin >= n))
}

#' @rdname domains
#' @export
boundary_score <- function(seg) {
  check_segmentation(seg)
  if (is.null(seg$boundary_score)) stop_quadrift("no_boundary_score", "seg")
  bin <- seq_len(length(seg$boundary_score)) + 1L
  out <- data.frame(bin = bin, score = as.numeric(seg$boundary_score),
                    boundary = bin %in% segment_table(seg)$start)
  if (is.null(seg$bins)) return(out)
  data.frame(chrom = seg$bins$chrom[bin], start = seg$bins$start[bin], end = seg$bins$end[bin],
             out, stringsAsFactors = FALSE)
}

# The segments of one level (or of every level for NULL), with their tier
# and the strength of the boundary each starts with.
level_table <- function(seg, level) {
  fitted <- if (is.null(seg$levels)) 1L else seg$levels
  if (!is.null(level) && !(is.numeric(level) && length(level) == 1 && level %in% fitted)) {
    stop_quadrift("domain_no_level", paste(fitted, collapse = ", "), describe_value(level))
  }
  if (!is.null(seg$domain_levels)) {
    table <- seg$domain_levels
    if (!is.null(level)) table <- table[table$tier == level, , drop = FALSE]
    return(table)
  }
  table <- segment_table(seg)
  strength <- if (!is.null(seg$boundary_strength)) seg$boundary_strength else rep(NA_real_, nrow(table) - 1)
  table$tier <- rep(1L, nrow(table))
  table$strength <- c(NA_real_, as.numeric(strength))
  table
}

# The squares of the domains of every level for the plots, one per distinct
# square, drawn with a line of width `lwd` at level 1, wider for coarser
# levels and thinner for finer ones.
domain_squares <- function(seg, lwd = 2) {
  d <- level_table(seg, NULL)
  d <- d[d$kind == "domain", , drop = FALSE]
  d <- d[order(d$tier), , drop = FALSE]
  d <- d[!duplicated(d[c("start", "end")]), , drop = FALSE]
  data.frame(start = d$start, end = d$end, tier = d$tier, lwd = lwd * 1.6^(1 - d$tier))
}

# The stability of each segment of `table` (domains and gaps, in order): the
# lower of its two edges', an edge at the end of the map not counting (NA
# for a segment without a boundary).
segment_stability <- function(table, bins_stability) {
  k <- nrow(table)
  left <- c(NA, bins_stability)
  right <- c(bins_stability, NA)
  out <- pmin(left, right, na.rm = TRUE)
  out[is.infinite(out)] <- NA_real_
  out[seq_len(k)]
}
