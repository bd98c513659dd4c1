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
#' and Hi-C viewers load, all with 0-based, half-open coordinates in bp and a
#' first comment line giving the tool version, model, resolution and
#' normalisation:
#' \describe{
#'   \item{\file{<prefix>.domains.bed}}{BED6+: \code{chrom}, \code{start},
#'     \code{end}, \code{name}, \code{score} (the domain's level scaled to
#'     0..1000 among the domains of the file), \code{strand} (\code{.}),
#'     then \code{level} (the level itself). Gaps between domains are not
#'     listed. For IGV and pyGenomeTracks.}
#'   \item{\file{<prefix>.domains.bedpe}}{the 2-D layout of Juicebox and
#'     HiGlass: \code{chrom1 x1 x2 chrom2 y1 y2 name score}, one square on
#'     the diagonal per domain.}
#'   \item{\file{<prefix>.boundaries.bed}}{one one-bin interval per boundary
#'     (the first bin of the new segment): \code{chrom start end name score}
#'     with the boundary's strength (see \code{\link{boundaries}}) as score.
#'     A segmentation with stabilities (\code{segmentation(x, stability =
#'     R)}) gives BED6+ instead, \code{strand} (\code{.}) and
#'     \code{stability} following, under a comment line naming the
#'     columns.}
#'   \item{\file{<prefix>.blocks.tsv}}{every block of the segmentation with
#'     a header line: its bins (1-based, inclusive), its extent in bp when
#'     the map has coordinates, its number of valid cells and its mean.}
#' }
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
#'   \code{domains_bedpe}, \code{boundaries_bed} and \code{blocks}.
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
  header <- output_header(seg)
  out <- list()
  if (!is.null(seg$bins) && has_diagonal_partition(seg)) {
    d <- domains(seg)
    b <- boundaries(seg)
    out$domains_bed <- list(path = paste0(prefix, ".domains.bed"),
                            bytes = text_bytes(header, bed_domains(d, score)))
    out$domains_bedpe <- list(path = paste0(prefix, ".domains.bedpe"),
                              bytes = text_bytes(header, bedpe_domains(d, score)))
    out$boundaries_bed <- list(path = paste0(prefix, ".boundaries.bed"),
                               bytes = text_bytes(header, bed_boundaries(b, score)))
  }
  out$blocks <- list(path = paste0(prefix, ".blocks.tsv"), bytes = text_bytes(header, tsv_blocks(seg)))
  out
}

# The outputs of a plain matrix segmented whole: its blocks and breaks.
matrix_outputs <- function(seg, prefix) {
  list(blocks = list(path = paste0(prefix, ".blocks.tsv"), bytes = text_bytes(output_header(seg), tsv_blocks(seg))),
       breaks = list(path = paste0(prefix, ".breaks.csv"), bytes = text_bytes(NULL, csv_breaks(seg))))
}

# <prefix>.domains.bed: the domains of every chromosome that succeeded, by
# chromosome and start; <prefix>.status.tsv: one line per chromosome.
genome_outputs <- function(batch, where, score = "default") {
  out <- list()
  ok <- Filter(Negate(is.null), batch$results)
  with_coords <- length(ok) > 0 && all(vapply(ok, function(seg) !is.null(seg$bins) &&
                                                has_diagonal_partition(seg), NA))
  if (with_coords) {
    d <- as.data.frame(batch)
    d <- d[d$kind == "domain", , drop = FALSE]
    header_seg <- ok[[1]]
    header_seg$chrom <- names(batch$results)
    header_seg$file <- ok[[1]]$file
    out$domains_bed <- list(path = paste0(where, ".domains.bed"),
                            bytes = text_bytes(output_header(header_seg), bed_domains(d, score)))
  }
  out$status <- list(path = paste0(where, ".status.tsv"), bytes = text_bytes(NULL, status_lines(batch$status)))
  out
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
  path <- tempfile(".quadrift-staging-", tmpdir = dir)
  if (!dir.create(path, showWarnings = FALSE)) stop_quadrift("cli_out_dir", dir)
  register_staging(path)
  path
}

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
    grDevices::png(file, width = 900, height = 860, res = 120)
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
  why <- .Call("quadrift_fsync", path, PACKAGE = "quadrift")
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
  hold_signals(TRUE)
  on.exit(hold_signals(FALSE), add = TRUE)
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

# Holds the signals that would end R (TRUE) or lets them through (FALSE),
# raising any that came meanwhile.
hold_signals <- function(hold) invisible(.Call("quadrift_hold_signals", hold, PACKAGE = "quadrift"))
