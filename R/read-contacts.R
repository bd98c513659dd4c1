#' Read a Hi-C contact map from a file
#'
#' Reads one chromosome, one region of it, or the whole file into a
#' \code{\link{contact_map}}, from any of the formats that Hi-C pipelines
#' write. Only the rows asked for are read where the format has an index
#' (cooler), and with \code{band} only the pixels near the diagonal.
#'
#' @section Formats:
#' \describe{
#'   \item{\code{"cool"}}{a .cool or .mcool file of cooler (HDF5, read with
#'     hdf5r). A .mcool holds several resolutions: choose one with
#'     \code{resolution} (or name it in the file name as cooler does,
#'     \code{"file.mcool::resolutions/10000"}). The rows of the chromosome or
#'     region are located through the file's \code{indexes/chrom_offset}
#'     and \code{indexes/bin1_offset} arrays, and only the upper triangle is
#'     read, then mirrored. A cooler in square storage (\code{storage-mode}
#'     \code{"square"}) holds both triangles: they are read as stored, and
#'     when they differ the map is asymmetric (see \code{\link{contact_map}}),
#'     never mirrored.}
#'   \item{\code{"hic"}}{a .hic file of Juicer, read with the strawr package
#'     (suggested, not required).}
#'   \item{\code{"hicpro"}}{a HiC-Pro \file{<name>.matrix} (1-based bin
#'     ids \code{i j count}) with its bins file: \file{<name>_abs.bed}
#'     beside it, or in HiC-Pro's own layout, where
#'     \file{iced/10000/x_10000_iced.matrix} has its bins in
#'     \file{raw/10000/x_10000_abs.bed}; or the file named by \code{bins}.
#'     An \file{_iced.matrix} holds balanced values: it reads as
#'     \code{"balanced"} (or \code{"none"}).}
#'   \item{\code{"pairs"}}{text triplets with coordinates, \code{chrom1 start1
#'     end1 chrom2 start2 end2 count}, as \code{cooler dump --join} writes
#'     them (a header line is allowed); bins are the distinct intervals.}
#'   \item{\code{"triplets"}}{text triplets \code{i j count} with 1-based
#'     bin indices and no coordinates.}
#'   \item{\code{"topdom"}}{the N x (N + 3) text matrix that TopDom reads:
#'     chrom, start, end, then the N counts of the row. TopDom's N x N
#'     layout (its example \file{nij.chr19.gz}: a tab before every line)
#'     has no coordinates: it reads as a dense matrix, named as in TopDom's
#'     \code{readHiC(chr, binSize)} by \code{chrom} and
#'     \code{resolution}.}
#'   \item{\code{"dense"}}{a dense square matrix in a CSV, TSV or
#'     white-space separated file (a header line and a first column of row
#'     names, as \code{write.csv} writes them, are recognised).}
#'   \item{\code{"rds"}}{an RDS file holding a matrix, a sparse Matrix, a
#'     data frame of (row, col, value) triplets or a contact map.}
#' }
#' With \code{format = "auto"} the format is told by the file's content (the
#' HDF5, .hic, gzip or RDS signature; the columns of a text file) and its
#' extension (\file{.matrix} for HiC-Pro). A text file with three columns of
#' whole numbers is read as triplets unless it has exactly three lines; give
#' \code{format = "dense"} for a 3 x 3 matrix of whole numbers. Triplets in
#' either triangle are accepted, but a pixel must not come twice.
#' Every text format may be compressed by gzip (\file{.gz}, as cooler's
#' \file{.bg2.gz}), bzip2 or xz.
#'
#' A matrix without coordinates (dense, triplets, TopDom's N x N, an RDS of
#' a matrix) is read whole; given both \code{chrom} and \code{resolution},
#' its bins are named as that chromosome at that resolution (bin \eqn{k}
#' covering \eqn{(k - 1)} x resolution to \eqn{k} x resolution), so that it
#' reads as a contact map with coordinates.
#'
#' @section Coordinates:
#' Positions are 0-based and half-open, as in BED and cooler: a region
#' \code{start}, \code{end} covers base pairs \code{start} to \code{end - 1},
#' and every bin that overlaps it is read. The bins of the map carry the
#' same convention.
#'
#' @section Several chromosomes:
#' \code{chrom = NULL} reads the whole file: on a file with several
#' chromosomes this is the genome-wide map (every bin, cis and trans
#' contacts). To segment chromosome by chromosome, list them with
#' \code{contact_chroms(file)} and read each:
#' \code{lapply(contact_chroms(file)$chrom, function(ch) read_contacts(file, ch))}.
#'
#' @section Normalisation:
#' \code{"balanced"} is the matrix balancing of the file: for cooler, count
#' x weight[i] x weight[j] with the \code{weight} column of the bins
#' (divided instead when the file says its weights are divisive); for .hic,
#' the KR vector (SCALE when the file has no KR); for a HiC-Pro
#' \file{_iced.matrix}, its values. A bin without a weight (\code{NaN}) is
#' masked. \code{"raw"} is the counts, which the domain model balances
#' itself (see \code{\link{transform_contacts}}). \code{"none"}, in every
#' format, is the values as the file stores them, taken as they are:
#' nothing balances them later, so already normalised values given as text
#' give the domains that the same values give from a .cool file. Other
#' names select a cooler bin column (\code{"weight"} as well, as cooler
#' names it) or a .hic normalisation (\code{"VC"}, \code{"VC_SQRT"},
#' \code{"SCALE"}, ...). The other text and RDS formats hold one set of
#' values, read as raw counts (or under the name an RDS contact map
#' carries). By default (\code{NULL}) the balanced values are read when the
#' file has them, the stored values otherwise; a cooler or .hic file
#' without balancing says so once in a message.
#'
#' @section Checks:
#' What a file says is checked before it is trusted. A text file is read
#' whole or not at all: a line with another number of fields (a last line
#' cut short too), a value that is not a finite number or a word where a
#' number belongs is an error naming the line and field. The sizes a file
#' declares (bins, bin indices, coordinates, vector lengths in an RDS file)
#' are checked against what it holds and against a memory budget before
#' anything is allocated: a read whose estimate exceeds
#' \code{getOption("quadrift.read_budget")} bytes (else the environment
#' variable \code{QUADRIFT_READ_BUDGET}, else 4 GB) is refused with the
#' estimate in the message.
#'
#' @section RDS files:
#' Reading an RDS file can run code hidden in it on R before 4.4
#' (CVE-2024-27322). On those versions the file is first checked without
#' being read: its serialization stream may hold only data (vectors,
#' strings, attributes, S4 objects), no promise, function, call or
#' environment. A file that fails the check (or that is not in the XDR
#' format of \code{saveRDS}) is refused unless \code{trust_rds = TRUE},
#' which says that it comes from a source you trust.
#'
#' @param file the file name.
#' @param chrom \code{NULL} (the whole file), or the name of one chromosome.
#' @param start,end the region of \code{chrom} in bp (0-based, half-open);
#'   by default the whole chromosome.
#' @param resolution the bin size in bp, for files that hold several (.mcool,
#'   .hic); for a matrix without coordinates, with \code{chrom}, the size
#'   that names its bins.
#' @param normalization \code{NULL}, \code{"balanced"}, \code{"raw"},
#'   \code{"none"} or the name of a normalisation in the file (see the
#'   section).
#' @param format \code{"auto"} or one of the formats above.
#' @param band \code{NULL} (every pixel), or a whole number \eqn{b \ge 1}{b >= 1}:
#'   only pixels with \eqn{|i - j| < b} are read (for cooler chunk by chunk
#'   through the row index, so that memory stays proportional to bins x
#'   band); the map records it in its \code{band} field.
#' @param trust_rds \code{TRUE} to read an RDS file on R before 4.4 even when
#'   it holds more than data.
#' @param bins \code{NULL}, or the bins file of an \code{i j count} matrix
#'   (HiC-Pro's \file{_abs.bed}, or any BED of \code{chrom start end} with
#'   one line per bin, numbered from 1), when it is not where HiC-Pro puts
#'   it.
#' @return A contact map (\code{\link{contact_map}}).
#' @seealso \code{\link{contact_chroms}}, \code{\link{contact_map}},
#'   \code{\link{write_domains}}
#' @examples
#' f <- system.file("extdata", "hic.mcool", package = "quadrift")
#' contact_chroms(f, resolution = 10000)
#' m <- read_contacts(f, "chrA", resolution = 10000)
#' m
#' read_contacts(f, "chrA", start = 50000, end = 120000, resolution = 20000,
#'               normalization = "raw")
#' @export
read_contacts <- function(file, chrom = NULL, start = NULL, end = NULL, resolution = NULL,
                          normalization = NULL, format = "auto", band = NULL, trust_rds = FALSE,
                          bins = NULL) {
  check_flag(trust_rds, "trust_rds")
  band <- check_read_band(band)
  # Arguments are evaluated before the file is opened: one that reads the
  # same file (chrom = contact_chroms(file)$chrom[1]) would otherwise close
  # this call's handles when it closes its own.
  force_arguments(chrom, start, end, normalization, bins)
  src <- open_contacts(file, format, resolution, trust_rds, bins, chrom)
  on.exit(src$close(), add = TRUE)
  read_region(src, chrom, start, end, normalization, band)
}

# read_contacts() on an open source; `band` may be a function of the
# region's bins (NULL without coordinates) and its number of bins.
read_region <- function(src, chrom, start, end, normalization, band) {
  range <- region_bins(src, chrom, start, end)
  normalization <- source_normalization(src, normalization)
  bins <- src$bins(range[1], range[2])
  if (is.function(band)) band <- band(bins, range[2] - range[1] + 1)
  px <- src$pixels(range[1], range[2], stored_values(normalization), band)
  assemble_map(src, range, px, normalization, band, bins)
}

# The contact maps of bin ranges first[k]..last[k] of an open source, each
# read within its own band; consecutive ranges (each starting where the
# previous one ends) are read in one pass where the source can (cooler).
read_ranges <- function(src, first, last, normalization, band, bins = NULL) {
  stored <- stored_values(normalization)
  band <- rep_len(band, length(first))
  widest <- max(band)
  consecutive <- all(first[-1] == last[-length(last)] + 1)
  pixels <- if (!is.null(src$pixels_many) && consecutive) {
    src$pixels_many(first, last, stored, widest)
  } else {
    Map(function(lo, hi) src$pixels(lo, hi, stored, widest), first, last)
  }
  lapply(seq_along(first), function(k) {
    px <- pixels[[k]]
    if (band[k] < widest) {
      near <- abs(px$j - px$i) < band[k]
      px[c("i", "j", "x")] <- lapply(px[c("i", "j", "x")], `[`, near)
    }
    assemble_map(src, c(first[k], last[k]), px, normalization, band[k], bins[[k]])
  })
}

#' The chromosomes of a contact file
#'
#' @inheritParams read_contacts
#' @return A data frame with one row per chromosome, in the file's order:
#'   \code{chrom}, \code{length} (bp; for formats without a chromosome table,
#'   the end of its last bin) and \code{bins}, its number of bins. A file
#'   without coordinates gives one row with \code{chrom = NA}.
#' @seealso \code{\link{read_contacts}}
#' @examples
#' contact_chroms(system.file("extdata", "hic.mcool", package = "quadrift"),
#'                resolution = 20000)
#' @export
contact_chroms <- function(file, resolution = NULL, format = "auto", trust_rds = FALSE, bins = NULL) {
  check_flag(trust_rds, "trust_rds")
  src <- open_contacts(file, format, resolution, trust_rds, bins)
  on.exit(src$close(), add = TRUE)
  chroms_table(src)
}

# contact_chroms() of an open source.
chroms_table <- function(src) {
  if (is.null(src$chroms)) {
    return(data.frame(chrom = NA_character_, length = NA_real_, bins = src$n, stringsAsFactors = FALSE))
  }
  length <- src$chroms$length
  # whole bp, as integers where they fit (cooler and .hic store 32-bit lengths)
  if (all(length <= .Machine$integer.max, na.rm = TRUE)) length <- as.integer(length)
  data.frame(chrom = src$chroms$chrom, length = length,
             bins = src$chroms$last - src$chroms$first + 1, stringsAsFactors = FALSE)
}

contact_formats <- c("cool", "hic", "hicpro", "pairs", "triplets", "topdom", "dense", "rds")

# A contact source: what every format reader returns.
#   format, file, n (bins), resolution,
#   chroms: NULL (no coordinates) or data frame chrom, length, first, last
#     (1-based bins of each chromosome);
#   normalizations: the names the file offers ("raw" first), and
#     balanced: the one "balanced" stands for (NA when none);
#   bins(lo, hi): data frame chrom/start/end of bins lo..hi (NULL without
#     coordinates);
#   pixels(lo, hi, normalization, band): list(i, j, x, masked), the pixels
#     with lo <= i <= j <= hi (global 1-based), j - i < band, and the masked
#     flags of bins lo..hi (with `square`, lo <= i, j <= hi, |i - j| < band),
#     and when x is counts times w_i w_j the weights of bins lo..hi (NA for
#     masked bins); with sorted = TRUE when they are in row-major order of
#     the upper triangle, each once (the map is then built from them
#     directly);
#   square: TRUE when the pixels come in both triangles as stored;
#   close();
#   and optionally (cooler) pixels_many(first, last, normalization, band),
#     the pixels of consecutive ranges in one pass, a list with one element
#     per range, and row_pixels(first, last), the pixels stored in each
#     range's rows.
# `bins` names the bins file of an i j count matrix; `chrom` and
# `resolution` name the bins of a matrix without coordinates.
open_contacts <- function(file, format, resolution, trust_rds, bins = NULL, chrom = NULL) {
  uri <- check_input_file(file)
  path <- uri$path
  format <- check_choice(format, c("auto", contact_formats), "format")
  if (format == "auto") format <- detect_format(path)
  if (!is.null(bins)) {
    if (!is.character(bins) || length(bins) != 1 || is.na(bins)) stop_quadrift("read_bins_arg", describe_value(bins))
    if (format == "text") format <- "hicpro"
    if (format != "hicpro") stop_quadrift("read_bins_unused", path, format)
  }
  if (!is.null(uri$group) && format != "cool") stop_quadrift("read_uri_not_cool", file)
  if (!is.null(resolution)) check_size(resolution, "resolution")
  src <- switch(format,
    cool = cooler_source(path, uri$group, resolution),
    hic = hic_source(path, resolution),
    hicpro = hicpro_source(path, resolution, bins),
    rds = rds_source(path, trust_rds, resolution),
    text_source(path, format, resolution))
  if (is.null(src$chroms) && !is.null(resolution)) src <- name_bins(src, chrom, resolution)
  src
}

# The one check of a file given to a reader: a single name, of a file that
# exists, is no directory and can be read (for a cooler URI
# "file.mcool::resolutions/10000", its file). Returns the URI's parts (see
# split_cooler_uri()).
check_input_file <- function(file) {
  if (!is.character(file) || length(file) != 1 || is.na(file)) {
    stop_quadrift("read_file_name", describe_value(file))
  }
  uri <- split_cooler_uri(file)
  path <- uri$path
  if (!file.exists(path)) stop_quadrift("read_missing_file", path)
  if (dir.exists(path)) stop_quadrift("read_unreadable", path, "it is a directory")
  if (file.access(path, 4) != 0) stop_quadrift("read_unreadable", path, "permission denied")
  uri
}

# What a file holds, for segment_file(): contact maps (it has coordinates)
# or a plain matrix, told by the format detection of open_contacts(). An RDS
# file is read here, once: its object (`rds`) is what read_matrix_file()
# then uses.
input_kind <- function(file, format, trust_rds, bins = NULL) {
  path <- check_input_file(file)$path
  if (!is.null(bins)) return(list(contacts = TRUE))  # an i j count matrix with its bins
  format <- check_choice(format, c("auto", contact_formats), "format")
  if (format == "auto") format <- detect_format(path)
  if (format == "text") format <- sniff_text(path)
  if (format == "rds") {
    obj <- read_rds_safely(path, trust_rds)
    return(list(contacts = inherits(obj, "quadrift_contacts") && !is.null(obj$bins), rds = obj))
  }
  list(contacts = format %in% c("cool", "hic", "hicpro", "pairs", "topdom"))
}

# A plain matrix from a CSV/TSV/RDS file (a matrix, a Matrix or a data frame
# of triplets from RDS) or i j count triplets (read as read_contacts() reads
# them), with messages that name the file: the input of the grid model,
# which needs no symmetry or coordinates. `rds`: the object of an RDS file
# already read (see input_kind()).
read_matrix_file <- function(file, trust_rds = FALSE, format = "auto", rds = NULL) {
  uri <- check_input_file(file)
  if (!is.null(uri$group)) stop_quadrift("read_uri_not_cool", file)
  path <- uri$path
  format <- check_choice(format, c("auto", contact_formats), "format")
  detected <- if (format == "auto") detect_format(path) else format
  if (detected == "rds") return(rds_matrix(if (is.null(rds)) read_rds_safely(path, trust_rds) else rds, path))
  if (format == "auto") format <- sniff_text(path)
  if (format == "triplets") {
    map <- read_contacts(path, format = "triplets")
    check_dense_memory(map$matrix, path)
    return(as.matrix(map))
  }
  dense_matrix(path)
}

# A matrix without coordinates named as one chromosome at a resolution, as
# TopDom names its N x N matrices (readHiC's chr and binSize): bin k covers
# (k - 1) * resolution to k * resolution.
name_bins <- function(src, chrom, resolution) {
  if (!(is.character(chrom) && length(chrom) == 1 && !is.na(chrom))) {
    stop_quadrift("read_name_bins", src$file, format_bp(resolution), format_bp(resolution))
  }
  n <- src$n
  table <- data.frame(chrom = chrom, start = (seq_len(n) - 1) * resolution, end = seq_len(n) * resolution,
                      stringsAsFactors = FALSE)
  src$chroms <- data.frame(chrom = chrom, length = n * resolution, first = 1, last = n, stringsAsFactors = FALSE)
  src$resolution <- resolution
  src$bins <- function(lo, hi) table[lo:hi, , drop = FALSE]
  src
}

# "file.mcool::resolutions/10000" as cooler writes a URI.
split_cooler_uri <- function(file) {
  if (!grepl("::", file, fixed = TRUE) || file.exists(file)) return(list(path = file, group = NULL))
  parts <- strsplit(file, "::", fixed = TRUE)[[1]]
  list(path = parts[1], group = sub("^/+", "", paste(parts[-1], collapse = "::")))
}

detect_format <- function(path) {
  magic <- readBin(path, "raw", 8)
  if (identical(magic, as.raw(c(0x89, 0x48, 0x44, 0x46, 0x0d, 0x0a, 0x1a, 0x0a)))) return("cool")
  if (length(magic) >= 4 && identical(magic[1:4], as.raw(c(0x48, 0x49, 0x43, 0x00)))) return("hic")
  if (grepl("\\.rds$", path, ignore.case = TRUE) || is_serialized(path, magic)) return("rds")
  if (grepl("\\.matrix(\\.(gz|bz2|xz))?$", path, ignore.case = TRUE) && !is.na(hicpro_bed(path))) return("hicpro")
  if (grepl("\\.(cool|mcool)$", path, ignore.case = TRUE)) return("cool")
  if (grepl("\\.hic$", path, ignore.case = TRUE)) return("hic")
  "text"
}

check_read_band <- function(band) {
  if (is.null(band)) return(Inf)
  ok <- is.numeric(band) && length(band) == 1 && !is.na(band) && band >= 1 &&
    (is.infinite(band) || band == floor(band))
  if (!ok) stop_quadrift("bad_band", describe_value(band))
  band
}

# The first and last bin (global, 1-based) of the region asked for.
region_bins <- function(src, chrom, start, end) {
  if (is.null(chrom)) {
    if (!is.null(start) || !is.null(end)) stop_quadrift("read_region_without_chrom", src$file)
    return(c(1, src$n))
  }
  if (!is.character(chrom) || length(chrom) != 1 || is.na(chrom)) {
    stop_quadrift("read_chrom_arg", describe_value(chrom))
  }
  if (is.null(src$chroms)) stop_quadrift("read_no_coordinates", src$file, chrom)
  k <- match(chrom, src$chroms$chrom)
  if (is.na(k)) stop_quadrift("read_unknown_chrom", src$file, chrom, name_list(src$chroms$chrom))
  first <- src$chroms$first[k]
  last <- src$chroms$last[k]
  len <- src$chroms$length[k]
  if (is.null(start) && is.null(end)) return(c(first, last))
  for (arg in c("start", "end")) {
    v <- get(arg)
    if (!is.null(v) && !(is.numeric(v) && length(v) == 1 && !is.na(v) && v == floor(v))) {
      stop_quadrift("not_number", arg, describe_value(v))
    }
  }
  s <- if (is.null(start)) 0 else start
  e <- if (is.null(end)) len else end
  if (s < 0 || e > len || s >= e) {
    stop_quadrift("read_region_outside", src$file, chrom, format_bp(s), format_bp(e), chrom, format_bp(len))
  }
  b <- src$bins(first, last)
  inside <- which(b$end > s & b$start < e)
  c(first + inside[1] - 1, first + inside[length(inside)] - 1)
}

# The normalisation to read, checked against what the file offers. "none"
# is the values as the file stores them, which nothing balances later (see
# counts_like()); the default is "balanced" when the file has it, its
# stored values otherwise, said once per file when a cooler or .hic file
# could have held weights and does not.
source_normalization <- function(src, normalization) {
  offered <- unique(c(if (!is.na(src$balanced)) "balanced", src$normalizations, "none"))
  if (is.null(normalization)) {
    if (!is.na(src$balanced)) return("balanced")
    if (src$format %in% c("cool", "hic")) inform_once("read_raw_default", src$file, name_list(offered))
    return(src$normalizations[1])
  }
  if (!is.character(normalization) || length(normalization) != 1 || is.na(normalization)) {
    stop_quadrift("not_choice", "normalization", name_list(unique(c("balanced", offered))))
  }
  if (normalization == "balanced" && is.na(src$balanced)) stop_quadrift("read_not_balanced", src$file)
  if (!(normalization %in% offered)) {
    stop_quadrift("read_unknown_normalization", src$file, normalization, name_list(offered))
  }
  normalization
}

# The default normalisation of a file read map by map (NULL: each read
# chooses, as for text files, which have no choice), chosen once so that
# what it says is said once, not by every worker.
default_normalization <- function(file, resolution, format, trust_rds, quiet = FALSE) {
  path <- split_cooler_uri(file)$path
  kind <- if (identical(format, "auto") && file.exists(path) && !dir.exists(path)) detect_format(path) else format
  if (!isTRUE(kind %in% c("cool", "hic"))) return(NULL)
  src <- open_contacts(file, format, resolution, trust_rds)
  on.exit(src$close(), add = TRUE)
  withCallingHandlers(source_normalization(src, NULL), quadrift_read_raw_default = function(m) {
    if (quiet) invokeRestart("muffleMessage")
  })
}

# What the source reads for a normalisation: "none" is its stored values.
stored_values <- function(normalization) if (normalization == "none") "raw" else normalization

# The contact map of bins lo..hi from the pixels a source returned. A
# source in square storage (both triangles as given) gives a symmetric map
# when its triangles agree, and an asymmetric one, as stored, when not.
assemble_map <- function(src, range, px, normalization, band, bins = NULL) {
  lo <- range[1]
  n <- range[2] - lo + 1
  keep <- is.finite(px$x) & px$x != 0
  if (!all(keep)) px[c("i", "j", "x")] <- lapply(px[c("i", "j", "x")], `[`, keep)
  i <- px$i - lo + 1L
  j <- px$j - lo + 1L
  x <- as.double(px$x)
  symmetric <- TRUE
  if (isTRUE(src$square)) {
    M <- Matrix::sparseMatrix(i = i, j = j, x = x, dims = c(n, n))
    # balanced values are products of weights, equal in both triangles up to rounding
    symmetric <- Matrix::isSymmetric(M, tol = 1e-10)
    upper <- i <= j
    if (symmetric) M <- Matrix::sparseMatrix(i = i[upper], j = j[upper], x = x[upper], dims = c(n, n), symmetric = TRUE)
  } else if (isTRUE(px$sorted)) {
    # a reader that says its pixels are sorted (cooler) has checked it
    M <- upper_from_sorted(i, j, x, n)
  } else {
    M <- Matrix::sparseMatrix(i = i, j = j, x = x, dims = c(n, n), symmetric = TRUE)
  }
  if (is.null(bins)) bins <- src$bins(range[1], range[2])
  bins <- check_bin_order(bins, src$file)
  resolution <- if (is.null(bins)) (if (is.null(src$resolution)) NA_real_ else src$resolution) else NULL
  map <- contact_map(M, bins = bins, resolution = resolution, normalization = normalization,
                     masked = px$masked, file = src$file, band = band, weights = px$weights,
                     symmetric = symmetric)
  # the lengths of its chromosomes, for seqlengths and titles
  if (!is.null(src$chroms)) {
    map$chrom_lengths <- stats::setNames(src$chroms$length, src$chroms$chrom)[map$chrom]
  }
  map
}

# The symmetric matrix of pixels in the upper triangle, sorted by row then
# column, each once (as a cooler stores them), built directly: row-major
# upper-triangle order is the column-major order of the lower triangle, which
# a transpose turns into the upper-triangle form a contact map keeps.
upper_from_sorted <- function(i, j, x, n) {
  # slots set one by one: new() with them would validate the whole matrix
  lower <- methods::new("dsCMatrix")
  lower@Dim <- c(as.integer(n), as.integer(n))
  lower@uplo <- "L"
  lower@p <- c(0L, cumsum(tabulate(i, n)))
  lower@i <- as.integer(j) - 1L
  lower@x <- x
  Matrix::t(lower)
}
