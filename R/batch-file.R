#' Segment a contact file or a matrix file and write the results
#'
#' What the command line \code{quadrift-segment} runs. A Hi-C file with
#' coordinates (cooler, .hic, HiC-Pro, pairs, TopDom, or an RDS of a contact
#' map with bins) is read chromosome by chromosome with
#' \code{\link{read_contacts}}, each chromosome is segmented by
#' \code{\link{segmentation}} (the domain model by default) and its results
#' are written by \code{\link{write_domains}} as
#' \file{<prefix>.<chrom>.domains.bed}, \file{.domains.bedpe},
#' \file{.boundaries.bed} and \file{.blocks.tsv} (0-based, half-open bp), so
#' that chromosomes never overwrite each other. A region is written as
#' \file{<prefix>.<chrom>_<start>-<end>.*}. A run over chromosomes also
#' writes \file{<prefix>.domains.bed}, \file{.domains.bedpe} and
#' \file{.boundaries.bed} with the lines of every chromosome, in the file's
#' order of chromosomes, \file{<prefix>.status.tsv} (one line per
#' chromosome), and \file{<prefix>.chrom.sizes}, every chromosome of the
#' file with its length in that order, so that \code{bedtools sort -header
#' -g <prefix>.chrom.sizes} leaves each browser file unchanged (a region
#' writes the chromosome sizes too).
#'
#' A matrix without coordinates given with one \code{chrom} and a
#' \code{resolution} (TopDom's N x N \file{nij.chr19.gz}, say) is read as
#' that chromosome at that resolution (see \code{\link{read_contacts}}) and
#' segmented as a contact map.
#'
#' A plain matrix (a dense CSV/TSV/white-space file, i j triplets, or an RDS
#' of a matrix), or the bundled \code{\link{example_map}} when \code{file} is
#' \code{NULL}, has no coordinates: it is segmented whole (the grid model by
#' default, as for any matrix) and written as \file{<prefix>.blocks.tsv} and
#' \file{<prefix>.breaks.csv} (columns \code{axis}, \code{"row"} or
#' \code{"col"}, and \code{position}, the first row or column of a new
#' segment).
#'
#' With \code{plot = TRUE} (or \code{"square"}) a picture of each map with
#' its segmentation is written too (\file{.png}); with \code{"triangle"}
#' the map is drawn turned by 45 degrees, as genome browsers show it (see
#' \code{\link{plot.quadrift_contacts}}; a plain matrix is always drawn
#' square). The files of one map are written together or
#' not at all (see \code{\link{write_domains}}); when a later map fails, the
#' complete files of the earlier ones stay.
#'
#' @inheritParams read_contacts
#' @param file the input file, or \code{NULL} for the bundled example (the
#'   counts of \code{example_map}, segmented on the \code{log1p} scale).
#' @param out_dir the directory of the outputs (created if missing).
#' @param prefix the start of the output names; by default the input file
#'   name without its extension (and without \file{.mcool::...}), or
#'   \code{"example"}.
#' @param chrom \code{NULL} (every chromosome of the file) or a vector of
#'   chromosome names.
#' @param start,end a region of the one chromosome in \code{chrom}.
#' @param model,transform passed to \code{\link{segmentation}};
#'   \code{transform} also applies to plain matrices (\code{"log1p"},
#'   \code{"log"} or \code{"none"}), with the definitions of
#'   \code{\link{transform_contacts}}: the grid model is given the
#'   transformed cells, the domain model transforms the map itself.
#' @param band the band, in bins: only pixels with \eqn{|i - j| <} \code{band}
#'   are read and modelled (domain model).
#' @param max_size,min_size,k,penalty passed to \code{\link{segmentation}}:
#'   the longest and shortest domain in bins, a fixed number of domains per
#'   map, a multiplier of the criterion's penalty. Every option is checked
#'   before anything is read.
#' @param levels the nested levels of domains (see \code{\link{segmentation}});
#'   every level is written to the \file{.domains.bed} and
#'   \file{.domains.bedpe} files.
#' @param stability \code{NULL}, or the number of half-depth resamples
#'   from which the stability of every boundary is measured (see
#'   \code{\link{segmentation}}); the stabilities are written in
#'   \file{.boundaries.bed}. They draw on R's random numbers: call
#'   \code{set.seed()} first for the same stabilities on every run (the
#'   command line uses seed 1).
#' @param score the score columns of the BED and BEDPE files:
#'   \code{"default"} or \code{"stability"} (see \code{\link{write_domains}}).
#' @param plot whether to write the pictures: \code{FALSE}, \code{TRUE} or
#'   \code{"square"}, or \code{"triangle"}.
#' @param quiet if \code{FALSE}, what was found and written is printed.
#' @return Invisibly, a list with one element per map segmented, each a
#'   list of the \code{segmentation} and the \code{files} written.
#' @examples
#' out <- tempfile()
#' res <- segment_file(system.file("extdata", "hic.mcool", package = "quadrift"),
#'                     out_dir = out, resolution = 10000, band = 6)
#' list.files(out)
#' res <- segment_file(out_dir = out)   # the bundled example
#' read.csv(res[[1]]$files[["breaks"]])
#' @export
segment_file <- function(file = NULL, out_dir = ".", prefix = NULL, chrom = NULL, start = NULL,
                         end = NULL, resolution = NULL, normalization = NULL, format = "auto",
                         model = NULL, band = NULL, transform = NULL, stability = NULL,
                         score = "default", plot = FALSE, quiet = FALSE, trust_rds = FALSE, bins = NULL,
                         max_size = NULL, min_size = NULL, k = NULL, penalty = NULL, levels = NULL) {
  plot <- plot_type(plot)
  if (!is.null(stability)) check_size(stability, "stability")
  score <- check_score(score, NULL)
  if (score == "stability" && is.null(stability)) stop_quadrift("score_no_stability")
  check_flag(quiet, "quiet")
  check_flag(trust_rds, "trust_rds")
  if (!is.null(chrom) && !(is.character(chrom) && length(chrom) >= 1 && !anyNA(chrom))) {
    stop_quadrift("read_chrom_arg", describe_value(chrom))
  }
  if ((!is.null(start) || !is.null(end)) && length(chrom) != 1) stop_quadrift("region_one_chrom")
  if (!is.null(prefix) && !is_file_prefix(prefix)) stop_quadrift("write_prefix", describe_value(prefix))
  if (!is.character(out_dir) || length(out_dir) != 1 || is.na(out_dir)) {
    stop_quadrift("write_out_dir", describe_value(out_dir))
  }
  sizes <- check_model_options(model, band, max_size, min_size, k, penalty, transform)
  if (is.null(file)) {
    if (is.null(prefix)) prefix <- "example"
    Y <- bundled_example()$counts
    if (is.null(transform)) transform <- "log1p"
    return(invisible(segment_matrix(Y, "bundled example_map$counts", "example_map",
                                    out_dir, prefix, model, transform, plot, quiet,
                                    c(sizes, list(stability = stability, levels = levels)))))
  }
  check_input_file(file)
  if (is.null(prefix)) prefix <- escape_controls(file_stem(file))
  kind <- input_kind(file, format, trust_rds, bins)
  contacts <- kind$contacts
  # a matrix without coordinates named as one chromosome at a resolution
  named <- !contacts && length(chrom) == 1 && !is.null(resolution)
  if (!contacts && !named) {
    Y <- read_matrix_file(file, trust_rds, format, rds = kind$rds)
    return(invisible(segment_matrix(Y, file, basename(file), out_dir, prefix, model, transform,
                                    plot, quiet, c(sizes, list(stability = stability, levels = levels)))))
  }
  if (is.null(normalization)) normalization <- default_normalization(file, resolution, format, trust_rds, quiet)
  if (is.null(start) && is.null(end) && !named) {
    return(segment_genome(file, out_dir, prefix, chrom,
                          list(resolution = resolution, normalization = normalization, format = format,
                               band = band, trust_rds = trust_rds, bins = bins),
                          c(list(model = model, transform = transform, stability = stability, levels = levels),
                            sizes),
                          plot, quiet, score))
  }
  results <- list()
  reader <- list(resolution = resolution, format = format, trust_rds = trust_rds, bins = bins)
  chroms <- if (!named) file_chroms(file, reader) else {
    # the one chromosome the matrix is named as
    whole <- contact_chroms(file, format = format, trust_rds = trust_rds)
    data.frame(chrom = chrom, length = whole$bins * resolution, bins = whole$bins, stringsAsFactors = FALSE)
  }
  check_chrom_names(chroms$chrom, file, written = chrom)
  for (ch in chrom) {
    # within the band the model needs (R/batch-read.R); `chrom` names the
    # bins of a matrix without coordinates
    map <- with_contacts(file, c(reader, list(chrom = ch)), function(src) {
      read_region(src, ch, start, end, normalization, function(bins, n) {
        read_band(list(band = band, model = model, max_size = max_size), src, bins, n)
      })
    })
    seg <- do.call(segmentation, c(list(map, model = if (is.null(model)) c("grid", "domains") else model,
                                        band = band, transform = transform, stability = stability,
                                        levels = if (is.null(levels)) 1 else levels),
                                   sizes))
    # (a named matrix without a region is written as its chromosome)
    region <- if (is.null(start) && is.null(end)) "" else
      sprintf("_%s-%s", format_bp(map$bins$start[1]), format_bp(map$bins$end[nrow(map$bins)]))
    name <- paste0(ch, region)
    where <- output_stem(out_dir, prefix, paste0(file_part(ch), region))
    outputs <- domain_outputs(seg, where, score)
    outputs$chrom_sizes <- chrom_sizes_output(chroms, output_stem(out_dir, prefix))
    if (!isFALSE(plot)) outputs$png <- picture(paste0(where, ".png"), plot, function() plot(map, seg, type = plot))
    files <- stage_outputs(outputs, inside = out_dir)
    if (!quiet) report_map(sprintf("%s %s", file, name), map, seg, files)
    results[[name]] <- list(segmentation = seg, files = files)
  }
  invisible(results)
}

# The options of the models, checked with the rules of segmentation() before
# anything is read, so that a bad one stops the run at once rather than
# failing on every chromosome; returns the ones given, for segmentation().
# Without --model a contact file gets the domain model, whose sizes are
# checked; the grid model takes none of them.
check_model_options <- function(model, band, max_size, min_size, k, penalty, transform) {
  if (!is.null(model)) model <- check_choice(model, c("domains", "grid"), "model")
  if (!is.null(transform)) check_choice(transform, file_transforms, "transform")
  if (identical(model, "grid")) {
    for (arg in c("band", "max_size", "min_size")) {
      if (!is.null(get(arg))) stop_quadrift("domain_option", arg)
    }
  }
  if (!is.null(band)) check_domain_band(band)
  if (!is.null(max_size)) check_domain_max_size(max_size)
  if (!is.null(min_size)) check_domain_min_size(min_size, if (is.null(max_size)) Inf else max_size)
  if (!is.null(k)) check_size(k, "k")
  if (!is.null(penalty)) check_penalty(penalty)
  Filter(Negate(is.null), list(max_size = max_size, min_size = min_size, k = k, penalty = penalty))
}

# The chromosomes of a contact file and their lengths, in the file's order,
# or NULL for a file without coordinates.
file_chroms <- function(file, read_args) {
  args <- Filter(Negate(is.null), read_args[c("resolution", "format", "trust_rds", "bins")])
  chroms <- do.call(contact_chroms, c(list(file), args))
  if (anyNA(chroms$chrom) || anyNA(chroms$length)) NULL else chroms
}

# A prefix of output names inside the output directory: no directory part,
# not "." or "..", no control character.
is_file_prefix <- function(prefix) {
  is.character(prefix) && length(prefix) == 1 && !is.na(prefix) && nzchar(prefix) &&
    !grepl("[/\\\\]", prefix) && !prefix %in% c(".", "..") && !has_control(prefix)
}

# The path and start of the names of one map's outputs: <out_dir>/<prefix>
# or <out_dir>/<prefix>.<part>, `part` from file_part().
output_stem <- function(out_dir, prefix, part = NULL) {
  file.path(out_dir, if (is.null(part)) prefix else paste(prefix, part, sep = "."))
}

# The picture asked for: FALSE, or the view ("square" for TRUE).
plot_type <- function(plot) {
  if (isFALSE(plot)) return(FALSE)
  if (isTRUE(plot)) return("square")
  if (is.character(plot) && length(plot) == 1 && plot %in% c("square", "triangle")) return(plot)
  stop_quadrift("plot_type", describe_value(plot))
}

# A picture output: list(path, render, size), size in pixels.
picture <- function(path, type, render) {
  list(path = path, render = render, size = if (type == "triangle") c(1000, 640) else c(900, 860))
}

file_stem <- function(file) {
  base <- basename(split_cooler_uri(file)$path)
  sub("\\.(m?cool|hic|matrix|txt|tsv|csv|tab|rds|bg2|pairs)$", "", sub("\\.(gz|bz2|xz)$", "", base), ignore.case = TRUE)
}

# A matrix without coordinates: segmented whole, written as blocks and
# breaks.
segment_matrix <- function(Y, label, arg, out_dir, prefix, model, transform, plot, quiet,
                           sizes = list()) {
  Y <- as_data_matrix(Y, arg = arg)
  transform <- if (is.null(transform)) "none" else check_choice(transform, file_transforms, "transform")
  model <- if (is.null(model)) "grid" else check_choice(model, c("grid", "domains"), "model")
  # The transforms of segmentation(): the domain model applies its own; the
  # grid model, which takes a plain matrix as it is, is given the cells
  # transformed alike.
  shown <- transform_cells(Y, transform)
  sizes <- Filter(Negate(is.null), sizes)
  seg <- if (model == "domains") {
    do.call(segmentation, c(list(Y, model = "domains", transform = transform), sizes))
  } else {
    do.call(segmentation, c(list(shown, model = "grid"), sizes))
  }
  seg$transform <- transform
  Y <- shown
  where <- output_stem(out_dir, prefix)
  outputs <- matrix_outputs(seg, where)
  if (!isFALSE(plot)) outputs$png <- picture(paste0(where, ".png"), "square", function() plot(seg, data = Y))
  files <- stage_outputs(outputs, inside = out_dir)
  if (!quiet) report_map(if (transform == "none") label else sprintf("%s (%s)", label, transform), NULL, seg, files)
  list(list(segmentation = seg, files = files))
}

# The chromosomes of a contact file through segment_maps(), on the future
# plan in force (the command line sets one for --workers): the files of
# every chromosome, one genome-wide BED of the domains and a status table,
# staged and renamed into place together.
segment_genome <- function(file, out_dir, prefix, chrom, read_args, model_args, plot, quiet,
                           score = "default") {
  args <- Filter(Negate(is.null), c(read_args, model_args))
  batch <- do.call(segment_maps, c(list(file, chrom = chrom), args))
  ok <- batch$status$status == "ok"
  outputs <- list()
  per_map <- list()
  for (name in batch$status$map[ok]) {
    seg <- batch$results[[name]]
    where <- output_stem(out_dir, prefix, file_part(name))
    o <- domain_outputs(seg, where, score)
    if (!isFALSE(plot)) o$png <- picture(paste0(where, ".png"), plot, plot_chromosome(file, name, read_args, seg, plot))
    per_map[[name]] <- names(o)
    names(o) <- paste(name, names(o), sep = "/")
    outputs <- c(outputs, o)
  }
  genome <- genome_outputs(batch, output_stem(out_dir, prefix), file_chroms(file, read_args), score)
  files <- stage_outputs(c(outputs, genome), inside = out_dir)
  results <- lapply(stats::setNames(nm = names(per_map)), function(name) {
    mine <- files[paste(name, per_map[[name]], sep = "/")]
    names(mine) <- per_map[[name]]
    list(segmentation = batch$results[[name]], files = mine)
  })
  attr(results, "batch") <- batch
  attr(results, "files") <- files[names(genome)]
  if (!quiet) report_genome(file, batch, files, files[names(genome)])
  # each warning of the maps once, with the chromosomes that gave it
  said <- unlist(batch$warnings, use.names = FALSE)
  by <- rep(names(batch$warnings), lengths(batch$warnings))
  for (w in unique(said)) {
    warning(structure(class = c("quadrift_map_warning", "warning", "condition"),
                      list(message = sprintf("%s: %s", name_list(unique(by[said == w]), 5), w), call = NULL)))
  }
  failed <- batch$status$status == "error"
  if (any(failed)) {
    bad <- batch$status[failed, ]
    # a warning of its own class, which the command line turns into its exit status
    warning(structure(
      class = c(key_classes("failed_maps"), "warning", "condition"),
      list(message = error_text("failed_maps", nrow(bad), nrow(batch$status),
                                paste(sprintf("%s (%s)", bad$map, bad$message), collapse = "; "),
                                files[["status"]]),
           call = NULL)))
  }
  invisible(results)
}

# A picture of one chromosome: its map is read again here, where the
# picture is drawn (the workers keep only the segmentations).
plot_chromosome <- function(file, chrom, read_args, seg, type) {
  force(file)
  force(chrom)
  force(read_args)
  force(seg)
  force(type)
  function() {
    map <- do.call(read_contacts, c(list(file, chrom = chrom), Filter(Negate(is.null), read_args)))
    plot(map, seg, type = type)
  }
}
