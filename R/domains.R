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
#'     2 Mb each (50 bins at 40 kb); otherwise 200 bins each. Both are capped
#'     at the size of the map, and \code{band} at the band a map was read
#'     with.}
#'   \item{noise variance}{\code{seg$sigma2}: half the variance of the first
#'     differences along each diagonal, over pairs of valid pixels.}
#' }
#' Masked bins carry no data: their pixels count in no cost, level or
#' variance, and no domain starts or ends on one (a domain may span one).
#' The bins of a contact map without a single contact are masked too (a raw
#' map marks none). A plain matrix is read as a symmetric map from its upper triangle; bins
#' whose row is all \code{NA} are masked.
#'
#' @param seg a segmentation made by \code{\link{segmentation}}.
#' @param as \code{"data.frame"} (the default), or \code{"GRanges"} for the
#'   same rows as Bioconductor ranges (1-based and closed; see
#'   \link{quadrift-granges}).
#' @return \code{domains()}: a data frame with one row per segment. Without
#'   coordinates: \code{start}, \code{end} (bins), \code{level} (the
#'   domain's level, or the background level for a gap) and \code{kind}
#'   (\code{"domain"} or \code{"gap"}). With coordinates: \code{chrom},
#'   \code{start}, \code{end} (bp), \code{bin_start}, \code{bin_end},
#'   \code{level} and \code{kind}. With stabilities
#'   (\code{segmentation(x, stability = R)}), a last column
#'   \code{stability}: the lower of the stabilities of the segment's two
#'   boundaries (the ends of the map are not boundaries).
#'
#'   \code{boundaries()}: a data frame with one row per boundary:
#'   \code{bin} (the first bin of the new segment) and \code{strength}, and
#'   with coordinates \code{chrom}, \code{start} and \code{end} (the bin's
#'   interval in bp); with stabilities, a last column \code{stability}, the
#'   share of half-depth resamples with a boundary within one bin (see
#'   \code{\link{segmentation}}).
#' @seealso \code{\link{segmentation}}, \code{\link{contact_map}}
#' @examples
#' map <- contact_map(example_map$counts,
#'                    bins = data.frame(chrom = "chrS", start = (0:59) * 40000,
#'                                      end = (1:60) * 40000))
#' seg <- segmentation(map, model = "domains")
#' domains(seg)
#' boundaries(seg)
#' # in bins, for a map without coordinates
#' domains(segmentation(contact_map(example_map$counts), model = "domains"))
#' @export
domains <- function(seg, as = c("data.frame", "GRanges")) {
  check_segmentation(seg)
  as <- check_choice(as, c("data.frame", "GRanges"), "as")
  if (as == "GRanges" && is.null(seg$bins)) stop_quadrift("ranges_without_bins")
  table <- segment_table(seg)
  if (!is.null(seg$bins)) {
    bins <- seg$bins
    table <- data.frame(chrom = bins$chrom[table$start], start = as.integer(bins$start[table$start]),
                        end = as.integer(bins$end[table$end]), bin_start = as.integer(table$start),
                        bin_end = as.integer(table$end), level = table$level, kind = table$kind,
                        stringsAsFactors = FALSE)
  }
  if (!is.null(seg$stability)) table$stability <- segment_stability(table, seg$stability)
  rownames(table) <- NULL
  if (as == "GRanges") table_ranges(table, seg$chrom_lengths) else table
}

#' @rdname domains
#' @export
boundaries <- function(seg, as = c("data.frame", "GRanges")) {
  check_segmentation(seg)
  as <- check_choice(as, c("data.frame", "GRanges"), "as")
  if (as == "GRanges" && is.null(seg$bins)) stop_quadrift("ranges_without_bins")
  table <- segment_table(seg)
  bin <- as.integer(table$start[-1])
  strength <- if (!is.null(seg$boundary_strength)) seg$boundary_strength else rep(NA_real_, length(bin))
  out <- data.frame(bin = bin, strength = as.numeric(strength))
  if (!is.null(seg$stability)) out$stability <- seg$stability
  out <- out[!at_data_edge(bin, seg$dim[1], seg$masked, single = !is.null(seg$bins)), , drop = FALSE]
  rownames(out) <- NULL
  if (is.null(seg$bins)) return(out)
  bin <- out$bin
  out <- data.frame(chrom = seg$bins$chrom[bin], start = as.integer(seg$bins$start[bin]),
                    end = as.integer(seg$bins$end[bin]), out, stringsAsFactors = FALSE)
  if (as == "GRanges") table_ranges(out, seg$chrom_lengths) else out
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
