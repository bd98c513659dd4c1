# The outputs of a segmentation, of a plain matrix and of a whole run, as
# bytes for stage_outputs() (R/write-commit.R), which writes them all or
# nothing.

#' Write the domains and boundaries of a segmentation as browser files
#'
#' Writes the domains of a segmentation in the layouts that genome browsers
#' and Hi-C viewers load as they are (IGV, UCSC, pyGenomeTracks, Juicebox,
#' HiGlass, bedtools), all with 0-based, half-open, whole-number coordinates
#' in bp. Each browser file starts with one line, \code{#} and the
#' tab-separated names of its columns, and has no other comment line (load
#' it in HiGlass with \code{clodius aggregate bedpe --has-header}, sort it
#' with \code{bedtools sort -header}):
#' \describe{
#'   \item{\file{<prefix>.domains.bed}}{BED12, one block per domain:
#'     \code{chrom start end name score strand thickStart thickEnd itemRgb
#'     blockCount blockSizes blockStarts}, then the model's own numbers under
#'     their names: \code{level}, the domain's level, and \code{contrast},
#'     its level minus the background it is scored against (see Scores),
#'     then \code{stability} when the segmentation has stabilities. Gaps
#'     between domains are not listed. A segmentation with nested levels
#'     (\code{levels} of \code{\link{segmentation}}) lists the domains of
#'     every level, by start, with a last column \code{tier}, the level, and
#'     names that carry it.}
#'   \item{\file{<prefix>.domains.bedpe}}{the 2-D layout of Juicebox and
#'     HiGlass, one square on the diagonal per domain: \code{chr1 x1 x2 chr2
#'     y1 y2 name score strand1 strand2 color}, then the same extra columns
#'     (Juicebox shows them as the attributes of the square; with nested
#'     levels, the squares of every level, which it draws nested).}
#'   \item{\file{<prefix>.boundaries.bed}}{BED12, one one-bin interval per
#'     boundary (the first bin of the new segment), then \code{strength}
#'     (see \code{\link{boundaries}}) and, with stabilities,
#'     \code{stability}.}
#'   \item{\file{<prefix>.score.bedgraph}}{the domain model's boundary score
#'     (\code{\link{boundary_score}}) as bedGraph: a \code{track
#'     type=bedGraph} line, then \code{chrom start end score}, one line per
#'     inner bin edge on the interval of the bin after it (as in
#'     \file{.boundaries.bed}); edges without a score are left out.}
#'   \item{\file{<prefix>.blocks.tsv}}{every block of the segmentation: a
#'     first comment line with the tool version, model, resolution,
#'     normalisation and source of the run, then a header line: its bins
#'     (1-based, inclusive), its extent in bp when the map has coordinates,
#'     its number of valid cells and its mean.}
#' }
#'
#' @section Scores:
#' The \code{score} column is a whole number from 0 to 1000, never missing,
#' on one fixed scale for every chromosome and every run, so that scores
#' compare across files:
#' \itemize{
#'   \item a domain scores \eqn{1000 (1 - e^{-d})}{1000 (1 - exp(-d))}, with
#'     \eqn{d} its level minus the background (the domain model's
#'     background; for a grid, the mean of the blocks beside the domain's
#'     own in its rows), on the scale of the fit: on the default log scale
#'     this is the share of the domain's contacts that lie above the
#'     background;
#'   \item a boundary scores 100 per noise standard deviation of its
#'     strength, so 1000 from 10 on;
#'   \item with \code{score = "stability"}, a boundary or a domain scores
#'     1000 times its stability (a share of resamples).
#' }
#' a value below the scale (no contrast, a negative or missing strength)
#' scores 0. The numbers themselves are in the extra columns.
#'
#' Every file is written to a temporary file in the target directory,
#' flushed to disk and renamed into place only when all are complete: after
#' any failure (a full disk, a missing permission, an interrupt) the files
#' that were there before are left byte-identical and no temporary file
#' remains. The BED and BEDPE files need coordinates (a segmentation of a
#' contact map with bins) and one partition of the diagonal (the domain
#' model, or a grid with shared rows and columns); otherwise only the
#' blocks are written.
#'
#' @param seg a segmentation made by \code{\link{segmentation}}.
#' @param prefix the path and start of the file names, e.g.
#'   \code{"out/sample.chr1"}; its directory is created if missing.
#' @param score what the BED and BEDPE score columns hold: \code{"default"}
#'   (as above) or \code{"stability"}, 1000 times the stability of each
#'   boundary and domain (0 to 1000; the segmentation must have
#'   stabilities).
#' @return Invisibly, the paths written, named \code{domains_bed},
#'   \code{domains_bedpe}, \code{boundaries_bed}, \code{score_bedgraph}
#'   (domain model) and \code{blocks}.
#' @seealso \code{\link{domains}}, \code{\link{read_contacts}}
#' @examples
#' f <- system.file("extdata", "hic.mcool", package = "quadrift")
#' seg <- segmentation(read_contacts(f, "chrA", resolution = 10000), band = 6)
#' out <- write_domains(seg, file.path(tempdir(), "hic.chrA"))
#' out
#' readLines(out[["domains_bed"]])
#' @export
write_domains <- function(seg, prefix, score = "default") {
  check_segmentation(seg)
  if (!is.character(prefix) || length(prefix) != 1 || is.na(prefix) || !nzchar(basename(prefix))) {
    stop_quadrift("write_prefix", describe_value(prefix))
  }
  invisible(stage_outputs(domain_outputs(seg, prefix, score)))
}

# The outputs of a segmentation as a named list of list(path, bytes).
domain_outputs <- function(seg, prefix, score = "default") {
  # a name that would break the lines of the files is refused, not written
  if (!is.null(seg$bins)) check_chrom_names(unique(seg$bins$chrom), if (is.null(seg$file) || is.na(seg$file[1])) "seg" else seg$file[1])
  score <- check_score(score, seg)
  out <- list()
  if (has_browser_files(seg)) {
    d <- domain_rows(seg, score)
    out$domains_bed <- list(path = paste0(prefix, ".domains.bed"), bytes = text_bytes(NULL, bed_domains(d)))
    out$domains_bedpe <- list(path = paste0(prefix, ".domains.bedpe"), bytes = text_bytes(NULL, bedpe_domains(d)))
    out$boundaries_bed <- list(path = paste0(prefix, ".boundaries.bed"),
                               bytes = text_bytes(NULL, bed_boundaries(boundary_rows(seg, score))))
    if (!is.null(seg$boundary_score)) {
      out$score_bedgraph <- list(path = paste0(prefix, ".score.bedgraph"),
                                 bytes = text_bytes(NULL, bedgraph_score(boundary_score(seg))))
    }
  }
  out$blocks <- list(path = paste0(prefix, ".blocks.tsv"), bytes = text_bytes(output_header(seg), tsv_blocks(seg)))
  out
}

has_browser_files <- function(seg) !is.null(seg$bins) && has_diagonal_partition(seg)

# The outputs of a plain matrix segmented whole: its blocks and breaks.
matrix_outputs <- function(seg, prefix) {
  list(blocks = list(path = paste0(prefix, ".blocks.tsv"), bytes = text_bytes(output_header(seg), tsv_blocks(seg))),
       breaks = list(path = paste0(prefix, ".breaks.csv"), bytes = text_bytes(NULL, csv_breaks(seg))))
}

# The files of the whole run: <where>.domains.bed, .domains.bedpe and
# .boundaries.bed with the rows of every chromosome that succeeded, in the
# file's order of chromosomes (the order of the batch), then by start, as
# each chromosome's own file has them; <where>.chrom.sizes, every
# chromosome of the file in its order, for bedtools -g; <where>.status.tsv,
# one line per chromosome.
genome_outputs <- function(batch, where, chroms, score = "default") {
  out <- list()
  ok <- Filter(Negate(is.null), batch$results)
  if (length(ok) > 0 && all(vapply(ok, has_browser_files, NA))) {
    d <- lapply(ok, domain_rows, score = score)
    b <- lapply(ok, boundary_rows, score = score)
    files <- list(domains_bed = list(".domains.bed", join_tables(lapply(d, bed_domains))),
                  domains_bedpe = list(".domains.bedpe", join_tables(lapply(d, bedpe_domains))),
                  boundaries_bed = list(".boundaries.bed", join_tables(lapply(b, bed_boundaries))))
    for (key in names(files)) {
      out[[key]] <- list(path = paste0(where, files[[key]][[1]]), bytes = text_bytes(NULL, files[[key]][[2]]))
    }
  }
  if (!is.null(chroms)) out$chrom_sizes <- chrom_sizes_output(chroms, where)
  out$status <- list(path = paste0(where, ".status.tsv"), bytes = text_bytes(NULL, status_lines(batch$status)))
  out
}

chrom_sizes_output <- function(chroms, where) {
  list(path = paste0(where, ".chrom.sizes"), bytes = text_bytes(NULL, chrom_sizes_lines(chroms)))
}

# The score columns asked for; "stability" needs a segmentation with them.
check_score <- function(score, seg) {
  score <- check_choice(score, score_choices, "score")
  if (score == "stability" && !is.null(seg) && is.null(seg$stability)) stop_quadrift("score_no_stability")
  score
}

has_diagonal_partition <- function(seg) {
  !is.null(seg$domains_table) || identical(as.integer(seg$row_breaks), as.integer(seg$col_breaks))
}

text_bytes <- function(header, lines) charToRaw(paste0(paste(c(header, lines), collapse = "\n"), "\n"))
