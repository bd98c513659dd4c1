# Every output file goes through stage_outputs(): each is written into a
# staging directory inside its target directory, checked (its size, or for
# a PNG its closing chunk, since R's connections and devices can drop a
# failed write silently), flushed to disk with fsync, and only when all are
# complete renamed into place. An output that existed before is kept as a
# hard link until all renames succeed, so a failure restores it byte for
# byte. A staging directory is listed in the file that
# $QUADRIFT_STAGING_REGISTRY names, so that the command's shell wrapper can
# remove it when a signal kills R before R can.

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

# Writes the outputs (a named list of list(path, bytes) or list(path,
# render), render(file) drawing a PNG into file) all or nothing. With
# `inside`, every output must be a file of that directory (checked on the
# names, then on the normalised paths). Returns the final paths.
stage_outputs <- function(outputs, inside = NULL) {
  final <- vapply(outputs, function(o) o$path, "")
  if (!is.null(inside)) check_inside(final, inside, normalized = FALSE)
  dirs <- unique(dirname(final))
  for (d in dirs) {
    if (!dir.exists(d)) dir.create(d, recursive = TRUE, showWarnings = FALSE)
    if (!dir.exists(d) || file.access(d, 2) != 0) stop_quadrift("cli_out_dir", d)
  }
  final <- file.path(normalizePath(dirname(final)), basename(final))
  names(final) <- names(outputs)
  if (!is.null(inside)) check_inside(final, inside, normalized = TRUE)
  twice <- final[duplicated(final)]
  if (length(twice)) stop_quadrift("write_failed", twice[1], "two outputs have this name")
  staging <- vapply(dirs, function(d) staging_dir(normalizePath(d)), "")
  on.exit(unlink(staging, recursive = TRUE), add = TRUE)
  where <- staging[match(dirname(final), normalizePath(dirs))]
  staged <- file.path(where, paste0("new-", basename(final)))
  for (k in seq_along(outputs)) write_checked(outputs[[k]], staged[k], final[k])
  for (d in unique(where)) sync_or_fail(d, final[where == d][1])
  commit_staged(staged, final, where)
  final
}

# Every path in `paths` names a file directly inside `dir`.
check_inside <- function(paths, dir, normalized) {
  home <- if (normalized) normalizePath(dir) else dirname(file.path(dir, "x"))
  outside <- paths[dirname(paths) != home | basename(paths) %in% c("", ".", "..")]
  if (length(outside)) stop_quadrift("write_outside", outside[1], dir)
}

# A fresh hidden directory inside `dir`, recorded for the shell wrapper.
staging_dir <- function(dir) {
  finish_abandoned(dir)
  path <- tempfile(".quadrift-staging-", tmpdir = dir)
  if (!dir.create(path, showWarnings = FALSE)) stop_quadrift("cli_out_dir", dir)
  register_staging(path)
  # whose it is, for a later run to tell an abandoned one from a live one
  writeLines(sprintf("%s %d", Sys.info()[["nodename"]], Sys.getpid()), file.path(path, "owner"))
  path
}

# The staging directories in `dir` of processes of this machine that have
# ended (R and the command's shell both killed at once): a commit one had
# begun is completed, one it was undoing is undone, as the shell would have
# done, and the directory goes. Those of live processes, or of other
# machines, are left alone.
finish_abandoned <- function(dir) {
  for (path in list.files(dir, "^\\.quadrift-staging-", all.files = TRUE, full.names = TRUE)) {
    owner <- tryCatch(strsplit(readLines(file.path(path, "owner"), 1, warn = FALSE), " ")[[1]],
                      error = function(e) character())
    pid <- suppressWarnings(as.integer(owner[2]))
    if (length(owner) != 2 || owner[1] != Sys.info()[["nodename"]] || is.na(pid) || process_alive(pid)) next
    files <- list.files(path, all.files = TRUE, no.. = TRUE)
    take <- function(kind) sub(paste0("^", kind, "-"), "", files[startsWith(files, paste0(kind, "-"))])
    if ("committing" %in% files) {
      for (f in take("new")) file.rename(file.path(path, paste0("new-", f)), file.path(dir, f))
    } else if ("rolling-back" %in% files) {
      for (f in take("old")) file.rename(file.path(path, paste0("old-", f)), file.path(dir, f))
      unlink(file.path(dir, take("none")))
    }
    unlink(path, recursive = TRUE)
  }
}

process_alive <- function(pid) isTRUE(tools::pskill(pid, 0L)) || dir.exists(file.path("/proc", pid))

# The file that $QUADRIFT_STAGING_REGISTRY names lists every staging
# directory, and "+" and its path once its commit is whole, so that the
# command's shell can finish or undo a commit that a signal cut short and
# say what was written.
register_staging <- function(path, committed = FALSE) {
  registry <- Sys.getenv("QUADRIFT_STAGING_REGISTRY")
  if (nzchar(registry)) cat(if (committed) "+", path, "\n", file = registry, sep = "", append = TRUE)
}

write_checked <- function(output, file, final) {
  failed <- function(why) stop_quadrift("write_failed", final, why)
  if (!is.null(output$bytes)) {
    con <- file(file, "wb")
    ok <- tryCatch({
      writeBin(output$bytes, con)
      TRUE
    }, error = function(e) conditionMessage(e), warning = function(w) conditionMessage(w),
    finally = suppressWarnings(close(con)))  # a failed close shows in the size below
    if (!isTRUE(ok)) failed(ok)
    size <- file.size(file)
    if (is.na(size) || size != length(output$bytes)) {
      failed(sprintf("%s of %d bytes reached the disk (is it full?)", format(size), length(output$bytes)))
    }
  } else {
    size <- if (is.null(output$size)) c(900, 860) else output$size
    grDevices::png(file, width = size[1], height = size[2], res = 120)
    device <- grDevices::dev.cur()
    tryCatch(output$render(), finally = grDevices::dev.off(device))
    if (!png_complete(file)) failed("the picture is incomplete (is the disk full?)")
  }
  sync_or_fail(file, final)
}

png_complete <- function(file) {
  size <- file.size(file)
  if (is.na(size) || size < 20) return(FALSE)
  con <- file(file, "rb")
  on.exit(close(con))
  start <- readBin(con, "raw", 8)
  seek(con, size - 8)
  end <- readBin(con, "raw", 8)
  identical(start, as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))) &&
    identical(end, as.raw(c(0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82)))
}

sync_or_fail <- function(path, final) {
  why <- native_fsync(path)
  if (nzchar(why)) stop_quadrift("write_failed", final, why)
}

# Renames the staged files into place, all or none. The staging directory
# `where` journals the commit, so that the command's shell (exec/) can
# complete it after R is killed: an output that existed is first linked
# there as old-<name> (none-<name> marks one that did not), then the file
# "committing" is made, then new-<name> is renamed to each final name. When
# a rename fails, "committing" becomes "rolling-back" and the old files are
# put back. Backups go only once the commit is whole and on disk. Signals
# that would end R (TERM, HUP, INT, QUIT) wait until then.
commit_staged <- function(staged, final, where) {
  native_hold_signals(TRUE)
  on.exit(native_hold_signals(FALSE), add = TRUE)
  backup <- file.path(where, paste0("old-", basename(final)))
  had <- file.exists(final)
  for (k in which(had)) {
    if (!suppressWarnings(file.link(final[k], backup[k])) && !file.copy(final[k], backup[k])) {
      stop_quadrift("write_failed", final[k], "it could not be kept aside before being replaced")
    }
  }
  file.create(file.path(where[!had], paste0("none-", basename(final[!had]))))
  journals <- unique(where)
  for (d in journals) {
    if (!file.create(file.path(d, "committing"))) stop_quadrift("write_failed", final[where == d][1],
                                                                "its commit could not be started")
    sync_or_fail(d, final[where == d][1])
  }
  for (k in seq_along(staged)) {
    if (!suppressWarnings(file.rename(staged[k], final[k]))) {
      file.rename(file.path(journals, "committing"), file.path(journals, "rolling-back"))
      for (m in seq_len(k - 1)) {
        if (had[m]) file.rename(backup[m], final[m]) else unlink(final[m])
      }
      stop_quadrift("write_failed", final[k], "it could not be renamed into place")
    }
  }
  for (d in unique(dirname(final))) sync_or_fail(d, final[dirname(final) == d][1])
  unlink(journals, recursive = TRUE)
  for (d in journals) register_staging(d, committed = TRUE)
  invisible(final)
}
