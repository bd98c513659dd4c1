#' Domains and boundaries as Bioconductor ranges
#'
#' \code{domains(seg, as = "GRanges")}, \code{boundaries(seg, as =
#' "GRanges")} and \code{as(seg, "GRanges")} (the same as \code{domains()})
#' give the tables of \code{\link{domains}} and \code{\link{boundaries}} as
#' \code{GRanges} of the GenomicRanges package (which must be installed).
#'
#' The tables are 0-based and half-open, as BED files; a \code{GRanges} is
#' 1-based and closed. A domain from \code{start} to \code{end} in the table
#' is the range \code{start + 1} to \code{end}: the same base pairs.
#' Reading the table with
#' \code{GenomicRanges::makeGRangesFromDataFrame(domains(seg),
#' starts.in.df.are.0based = TRUE, keep.extra.columns = TRUE)} gives the same
#' ranges; without \code{starts.in.df.are.0based = TRUE} every range would
#' start one base too early and overlap the one before. Every other column
#' of the table (bins, level, kind, strength, ...) is a metadata column, the
#' strand is \code{"*"}, and the sequence lengths are the chromosomes'
#' lengths when the map was read from a file (\code{\link{read_contacts}}),
#' \code{NA} otherwise. To write the ranges back as BED, use
#' \code{\link{write_domains}} (or \code{rtracklayer::export()}, which does
#' the same shift).
#'
#' @name quadrift-granges
#' @aliases coerce,quadrift_segmentation,GRanges-method
#' @exportMethod coerce
#' @seealso \code{\link{domains}}, \code{\link{write_domains}}
#' @examples
#' if (requireNamespace("GenomicRanges", quietly = TRUE)) {
#'   f <- system.file("extdata", "hic.mcool", package = "quadrift")
#'   seg <- segmentation(read_contacts(f, "chrA", resolution = 10000), band = 6)
#'   domains(seg, as = "GRanges")
#'   boundaries(seg, as = "GRanges")
#'   methods::as(seg, "GRanges")
#' }
NULL

# A table of domains() or boundaries() (0-based, half-open) as a GRanges
# (1-based, closed), its other columns as metadata.
table_ranges <- function(table, lengths) {
  if (!requireNamespace("GenomicRanges", quietly = TRUE)) stop_quadrift("needs_genomicranges")
  if (!all(c("chrom", "start", "end") %in% names(table))) stop_quadrift("ranges_without_bins")
  chroms <- unique(c(names(lengths), table$chrom))
  seqlengths <- stats::setNames(as.integer(lengths[chroms]), chroms)
  gr <- GenomicRanges::GRanges(
    seqnames = factor(table$chrom, levels = chroms),
    ranges = IRanges::IRanges(start = table$start + 1L, end = table$end),
    seqlengths = seqlengths)
  S4Vectors::mcols(gr) <- S4Vectors::DataFrame(table[setdiff(names(table), c("chrom", "start", "end"))],
                                               check.names = FALSE)
  gr
}
