# The accessors of a segmentation along the diagonal: domains() and
# boundaries(), in bins or in bp.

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
