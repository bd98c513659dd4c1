#' A contact map: a symmetric matrix with its genomic bins
#'
#' The object that the file readers (\code{\link{read_contacts}}) return and
#' that \code{\link{quadrift}} and \code{\link{segmentation}} accept, keeping
#' its coordinates. \code{contact_map()} makes one from a matrix in R.
#'
#' Coordinates are 0-based and half-open, as in BED files and cooler: bin
#' \code{i} covers base pairs \code{bins$start[i]} to \code{bins$end[i] - 1}
#' of \code{bins$chrom[i]}. Bin indices (row and column numbers) are 1-based,
#' as everywhere in R.
#'
#' A masked bin carries no data (a bin whose balancing weight is \code{NaN},
#' or one given in \code{masked}): its row and column are zero in
#' \code{matrix}, count in no cost or level of a model, and \code{as.matrix}
#' shows them as \code{NA}.
#'
#' @param matrix a square symmetric numeric matrix: a base matrix or a matrix
#'   of the Matrix package. Only its upper triangle is read.
#' @param bins \code{NULL} (no coordinates), or a data frame with one row per
#'   bin and columns \code{chrom}, \code{start} and \code{end} (0-based,
#'   half-open, in bp).
#' @param resolution the bin size in bp; by default the width of the bins
#'   when they all have the same (the last of a chromosome may be shorter),
#'   or \code{NA}.
#' @param normalization a label saying what the values are: \code{"raw"}
#'   counts (the default), which the domain model balances first (see
#'   \code{\link{transform_contacts}}); \code{"balanced"}; \code{"none"},
#'   values to take as they are (already normalised, never balanced again);
#'   or any other name, taken as \code{"none"} is.
#' @param masked \code{NULL}, or a logical vector with one value per bin,
#'   \code{TRUE} for bins without data.
#' @param file the file the map was read from, or \code{NA}.
#' @param band the band the map holds: \code{Inf} when it holds every pixel,
#'   or \code{b} when only pixels with \eqn{|i - j| < b} were read (the
#'   others are unknown, not zero).
#' @param weights \code{NULL}, or one weight per bin when the values are
#'   counts times \eqn{w_i w_j} (a balanced cooler file read by
#'   \code{\link{read_contacts}}); they give the counts back, which the
#'   boundary stability of \code{\link{segmentation}} resamples. The
#'   weights of masked bins are not used.
#' @param symmetric \code{TRUE} (the default): the map is symmetric and only
#'   the upper triangle of \code{matrix} is read. \code{FALSE} keeps both
#'   triangles as given (a cooler in square storage whose triangles differ):
#'   such a map is segmented by the grid model, which partitions rows and
#'   columns apart; the domain model refuses it.
#' @return An object of class \code{"quadrift_contacts"}: a list with
#'   \item{matrix}{the symmetric sparse matrix (\code{dsCMatrix}, upper
#'     triangle stored; a \code{dgCMatrix} of both triangles when not
#'     \code{symmetric}), masked rows and columns set to zero;}
#'   \item{bins}{the bins (\code{NULL} without coordinates);}
#'   \item{masked}{a logical vector, \code{TRUE} for masked bins;}
#'   \item{resolution, normalization, file, band, weights, symmetric}{as
#'     given;}
#'   \item{chrom}{the distinct chromosomes of the bins, in order (or
#'     \code{NA}).}
#' @seealso \code{\link{read_contacts}}
#' @examples
#' m <- contact_map(example_map$counts,
#'                  bins = data.frame(chrom = "chrS", start = (0:59) * 10000,
#'                                    end = (1:60) * 10000))
#' m
#' dim(m)
#' @export
contact_map <- function(matrix, bins = NULL, resolution = NULL, normalization = "raw",
                        masked = NULL, file = NA_character_, band = Inf, weights = NULL, symmetric = TRUE) {
  check_flag(symmetric, "symmetric")
  M <- if (symmetric) as_symmetric_sparse(matrix, "matrix") else as_general_sparse(matrix, "matrix")
  n <- nrow(M)
  bins <- check_bins(bins, n)
  if (is.null(resolution)) resolution <- bins_resolution(bins)
  if (!(length(resolution) == 1 && (is.na(resolution) || (is.numeric(resolution) && resolution > 0)))) {
    stop_quadrift("bad_resolution", describe_value(resolution))
  }
  if (is.null(masked)) masked <- rep(FALSE, n)
  if (!is.logical(masked) || length(masked) != n || anyNA(masked)) {
    stop_quadrift("bad_masked", n)
  }
  if (any(masked) && masked_entries(M, masked)) {
    keep <- Matrix::Diagonal(x = as.numeric(!masked))
    M <- keep %*% M %*% keep
    M <- Matrix::drop0(if (symmetric) Matrix::forceSymmetric(M, "U") else methods::as(M, "CsparseMatrix"))
  }
  if (!(is.numeric(band) && length(band) == 1 && !is.na(band) && band >= 1)) {
    stop_quadrift("bad_band", describe_value(band))
  }
  if (!is.null(weights)) {
    if (!is.numeric(weights) || length(weights) != n || any(!is.finite(weights[!masked]) | weights[!masked] <= 0)) {
      stop_quadrift("bad_weights", n)
    }
    weights <- as.numeric(weights)
  }
  structure(list(matrix = M, bins = bins, masked = masked,
                 resolution = if (is.na(resolution)) NA_real_ else as.numeric(resolution),
                 normalization = as.character(normalization), file = as.character(file),
                 chrom = if (is.null(bins)) NA_character_ else unique(as.character(bins$chrom)),
                 band = band, weights = weights, symmetric = symmetric),
            class = "quadrift_contacts")
}

# Whether a contact map is symmetric (maps saved before the field existed
# all are).
map_symmetric <- function(x) !isFALSE(x$symmetric)

# Any accepted square matrix as a dgCMatrix of doubles, both triangles as
# given.
as_general_sparse <- function(x, arg) {
  if (is.data.frame(x) || !(is.matrix(x) || inherits(x, "Matrix"))) stop_quadrift("bad_input", arg)
  if (is.matrix(x)) {
    if (!(is.numeric(x) || is.logical(x))) stop_quadrift("bad_input", arg)
    x <- Matrix::Matrix(x * 1, sparse = TRUE)
  }
  if (nrow(x) == 0) stop_quadrift("empty", arg)
  if (nrow(x) != ncol(x)) stop_quadrift("not_square", arg, nrow(x), ncol(x))
  M <- methods::as(methods::as(methods::as(x, "dMatrix"), "generalMatrix"), "CsparseMatrix")
  if (any(!is.finite(M@x))) stop_quadrift("contacts_not_finite", arg)
  M
}

# Any accepted square matrix as a dsCMatrix of doubles (upper triangle).
as_symmetric_sparse <- function(x, arg) {
  if (is.matrix(x) || is.data.frame(x)) {
    if (is.data.frame(x)) stop_quadrift("bad_input", arg)
    if (!(is.numeric(x) || is.logical(x))) stop_quadrift("bad_input", arg)
    x <- Matrix::Matrix(x * 1, sparse = TRUE)
  }
  if (!inherits(x, "Matrix")) stop_quadrift("bad_input", arg)
  if (nrow(x) == 0) stop_quadrift("empty", arg)
  if (nrow(x) != ncol(x)) stop_quadrift("not_square", arg, nrow(x), ncol(x))
  if (methods::is(x, "dsCMatrix") && x@uplo == "U") {
    # already in that form (as the readers build it)
    if (any(!is.finite(x@x))) stop_quadrift("contacts_not_finite", arg)
    return(x)
  }
  M <- methods::as(methods::as(Matrix::forceSymmetric(x, "U"), "generalMatrix"), "CsparseMatrix")
  M <- methods::as(Matrix::forceSymmetric(methods::as(M, "dMatrix"), "U"), "CsparseMatrix")
  if (any(!is.finite(M@x))) stop_quadrift("contacts_not_finite", arg)
  M
}

# Whether any stored entry of the upper-triangle matrix M lies on a masked bin.
masked_entries <- function(M, masked) {
  col <- rep.int(seq_len(ncol(M)), diff(M@p))
  any(masked[M@i + 1L] | masked[col])
}

check_bins <- function(bins, n) {
  if (is.null(bins)) return(NULL)
  if (!is.data.frame(bins) || !all(c("chrom", "start", "end") %in% names(bins))) {
    stop_quadrift("bad_bins", "a data frame with columns chrom, start and end")
  }
  if (nrow(bins) != n) stop_quadrift("bad_bins", sprintf("%d rows, one per bin of the %d x %d matrix", n, n, n))
  # whole numbers that fit the 32-bit positions of cooler, .hic and BAM, so
  # that they are kept as integers and never printed as 1.2e+08
  whole <- function(x) is.numeric(x) && !anyNA(x) && all(x == round(x)) && all(x <= .Machine$integer.max)
  ok <- whole(bins$start) && whole(bins$end) && all(bins$end > bins$start) && all(bins$start >= 0)
  if (!ok) stop_quadrift("bad_bins", "whole starts >= 0 and ends > starts, in bp, below 2^31")
  data.frame(chrom = as.character(bins$chrom), start = as.integer(bins$start),
             end = as.integer(bins$end), stringsAsFactors = FALSE)
}

# The common bin width, ignoring the last bin of each chromosome (which is
# cut at the chromosome's end).
bins_resolution <- function(bins) {
  if (is.null(bins)) return(NA_real_)
  last <- !duplicated(bins$chrom, fromLast = TRUE)
  widths <- bins$end - bins$start
  w <- widths[!last]
  if (length(w) == 0) w <- widths
  # one width (the common case, and cheaper to tell than unique())
  if (length(w) && !anyNA(w) && all(w == w[1])) return(w[1])
  w <- unique(w)
  if (length(w) == 1) w else NA_real_
}

#' @export
dim.quadrift_contacts <- function(x) dim(x$matrix)

#' @export
as.matrix.quadrift_contacts <- function(x, ...) {
  check_dots_empty("as.matrix", ...)
  M <- as.matrix(x$matrix)
  M[x$masked, ] <- NA
  M[, x$masked] <- NA
  dimnames(M) <- NULL
  M
}

#' @export
print.quadrift_contacts <- function(x, ...) {
  check_dots_empty("print", ...)
  n <- nrow(x$matrix)
  where <- if (is.null(x$bins)) "no coordinates" else
    sprintf("%s:%s-%s", paste(x$chrom, collapse = ","), format(min(x$bins$start), scientific = FALSE),
            format(max(x$bins$end), scientific = FALSE))
  res <- if (!is.na(x$resolution)) sprintf(", %s bp bins", format(x$resolution, scientific = FALSE)) else
    if (!is.null(x$bins)) ", bins of varying size" else ""
  cat(sprintf("Contact map of %d x %d bins (%s%s), normalization: %s\n", n, n, where, res, x$normalization))
  if (!map_symmetric(x)) cat("asymmetric: both triangles as stored (square storage)\n")
  if (any(x$masked)) cat(sprintf("%d masked bins\n", sum(x$masked)))
  if (is.finite(x$band)) cat(sprintf("only pixels with |i - j| < %d were read\n", as.integer(x$band)))
  if (!is.na(x$file)) cat(sprintf("read from %s\n", x$file))
  invisible(x)
}
