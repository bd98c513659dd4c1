# Transforms of a contact map's values before a model sees them. Every
# transform maps 0 to 0, so a sparse map stays sparse and an unstored pixel
# stays a zero count (data, not missing).

transform_choices <- c("auto", "log1p", "log", "none")

# The transforms segment_file() and --transform take, for contact maps and
# plain matrices alike ("auto", a contact map's default, is had by giving
# none).
file_transforms <- c("log1p", "log", "none")

#' Transform the values of a contact map
#'
#' Applied by \code{\link{segmentation}} to a contact map before a model is
#' fitted, through its \code{transform} argument. Each transform maps 0 to
#' 0, so unstored pixels stay zero and a sparse map stays sparse.
#'
#' \describe{
#'   \item{\code{"auto"} (the default)}{\eqn{\log(1 + x / s)}, where
#'     \eqn{s} is the median of the non-zero values of unmasked bins within
#'     the band the model reads. The answer does not depend on the unit of
#'     the values: raw counts and balanced values (often near 1e-3, where
#'     \code{log1p} is nearly linear) are both put on a log scale around
#'     their typical value. A map of raw counts (normalisation \code{"raw"},
#'     as \code{\link{contact_map}} makes by default) is
#'     balanced first: iterative correction over the pixels within the band
#'     divides pixel \eqn{(i, j)} by \eqn{b_i b_j} until every unmasked bin
#'     with contacts has the same in-band row sum, so that coverage biases
#'     do not move the domains. Maps read balanced are not balanced again,
#'     nor are maps of any other normalisation, \code{"none"} included (the
#'     values as given: already normalised).}
#'   \item{\code{"log1p"}}{\eqn{\log(1 + x)}, the usual transform of raw
#'     counts.}
#'   \item{\code{"log"}}{\eqn{\log(x + p) - \log(p)} with the pseudo-count
#'     \eqn{p} the smallest non-zero value: for counts, \code{log1p}; for
#'     balanced values, the strongest compression of the three.}
#'   \item{\code{"none"}}{the values as they are.}
#' }
#' A function can also be given: it receives the stored values and must
#' return as many finite values, with \code{f(0) == 0}.
#'
#' @param x a contact map (\code{\link{contact_map}}) or a square matrix.
#' @param transform \code{"auto"}, \code{"log1p"}, \code{"log"},
#'   \code{"none"}, or a function.
#' @param band only pixels with \eqn{|i - j| <} \code{band} set the scale of
#'   \code{"auto"}.
#' @return The transformed map, of the class of \code{x}, with attribute
#'   \code{"transform"}: a list with the \code{name} of the transform, its
#'   \code{scale} (\eqn{s} or \eqn{p}, or \code{NA}) and whether the map
#'   was \code{balanced} first.
#' @examples
#' m <- contact_map(example_map$counts)
#' tm <- transform_contacts(m)
#' attr(tm, "transform")
#' # balanced-like values on another scale give the same transform
#' tb <- transform_contacts(contact_map(example_map$counts * 1e-3))
#' all.equal(as.matrix(tm), as.matrix(tb), check.attributes = FALSE)
#' @export
transform_contacts <- function(x, transform = "auto", band = Inf) {
  if (inherits(x, "quadrift_contacts")) {
    # (the band balancing reads one triangle: an asymmetric map is not balanced)
    t <- transform_matrix(x$matrix, transform, band, x$masked, counts_like(x) && map_symmetric(x))
    x$matrix <- t$matrix
    x$weights <- NULL  # the transformed values are no longer counts times weights
    attr(x, "transform") <- t$info
    return(x)
  }
  M <- as_symmetric_sparse(x, "x")
  t <- transform_matrix(M, transform, band, rep(FALSE, nrow(M)))
  out <- if (is.matrix(x)) as.matrix(t$matrix) else t$matrix
  attr(out, "transform") <- t$info
  out
}

# Whether a contact map holds raw counts, which "auto" balances first; any
# other normalisation ("none": as given) is taken as it is.
counts_like <- function(x) identical(x$normalization, "raw")

# The sparse upper-triangle matrix M with its stored values transformed
# (balanced first by "auto" when `balance`); returns list(matrix, info =
# list(name, scale, balanced)).
transform_matrix <- function(M, transform, band, masked, balance = FALSE) {
  if (is.function(transform)) {
    f <- transform
    ok <- tryCatch(isTRUE(all.equal(f(0), 0)), error = function(e) FALSE)
    y <- if (ok) tryCatch(f(M@x), error = function(e) NULL) else NULL
    if (!ok || !is.numeric(y) || length(y) != length(M@x) || any(!is.finite(y))) {
      stop_quadrift("transform_result")
    }
    M@x <- as.numeric(y)
    return(list(matrix = Matrix::drop0(M), info = list(name = "function", scale = NA_real_,
                                                        balanced = FALSE)))
  }
  if (!(is.character(transform) && length(transform) == 1 && transform %in% transform_choices)) {
    stop_quadrift("bad_transform", describe_value(transform))
  }
  if (transform == "none") {
    return(list(matrix = M, info = list(name = "none", scale = NA_real_, balanced = FALSE)))
  }
  if (any(M@x < 0)) stop_quadrift("transform_negative", transform)
  balance <- balance && transform == "auto"
  if (balance) M <- balance_band(M, band, masked)
  scale <- if (transform == "auto") auto_scale(M, band, masked) else transform_scale(M@x, transform)
  M@x <- log1p(M@x / scale)
  list(matrix = M, info = list(name = transform, scale = if (transform == "log1p") NA_real_ else scale,
                               balanced = balance))
}

# The divisor of "log1p" (1) and "log" (the smallest non-zero value) for
# values x (NA allowed).
transform_scale <- function(x, transform) {
  if (transform == "log1p") return(1)
  positive <- x[!is.na(x) & x > 0]
  if (length(positive)) min(positive) else 1
}

# "log1p", "log" or "none" applied cell by cell to a plain matrix (any
# shape, NA cells kept), as transform_matrix() applies them to a map's
# stored values: what the grid model is given for a transform.
transform_cells <- function(Y, transform) {
  if (transform == "none") return(Y)
  if (any(Y < 0, na.rm = TRUE)) stop_quadrift("transform_negative", transform)
  log1p(Y / transform_scale(Y, transform))
}

# The median non-zero value of unmasked bins within the band (1 when there
# is none), which the "auto" transform divides by.
# Iterative correction of the pixels within the band (src/entryTransform.cpp):
# every unmasked bin with contacts in the band gets the same band row sum,
# pixel (i, j) being divided by b_i b_j (the pixels outside the band alike).
# At most balance_iterations rounds, until every row sum is within
# balance_tolerance of their mean.
balance_iterations <- 200L
balance_tolerance <- 1e-4
balance_band <- function(M, band, masked) {
  n <- nrow(M)
  if (length(M@x) == 0) return(M)
  rows <- M@i + 1L
  cols <- rep.int(seq_len(n), diff(M@p))
  keep <- (cols - rows) < band & !masked[rows] & !masked[cols] & M@x > 0
  bias <- native_balance_band(rows[keep], cols[keep], as.numeric(M@x[keep]), as.integer(n),
                              balance_iterations, balance_tolerance)
  M@x <- M@x / (bias[rows] * bias[cols])
  M
}

auto_scale <- function(M, band, masked) {
  T <- methods::as(M, "TsparseMatrix")
  keep <- T@x > 0 & abs(T@j - T@i) < band & !masked[T@i + 1] & !masked[T@j + 1]
  if (!any(keep)) return(1)
  stats::median(T@x[keep])
}
