# The source of every format read whole into memory (text, HiC-Pro, RDS).

# A source serving regions of pixels held in memory. Lower-triangle pixels
# are mirrored; a pixel given twice (in either triangle) is refused. In
# `square` storage both triangles are kept as given.
memory_source <- function(path, format, i, j, x, n, bins, resolution, normalization = "raw", square = FALSE) {
  a <- if (square) i else pmin(i, j)
  b <- if (square) j else pmax(i, j)
  dup <- which(duplicated(a + (b - 1) * n))
  if (length(dup)) stop_quadrift("read_duplicate", path, as.integer(a[dup[1]]), as.integer(b[dup[1]]))
  if (any(!is.finite(x))) stop_quadrift("contacts_not_finite", basename(path))
  chroms <- NULL
  if (!is.null(bins)) {
    bins <- check_bins(bins, n)
    check_chrom_text(bins$chrom, path)
    runs <- rle(bins$chrom)
    if (anyDuplicated(runs$values)) stop_quadrift("read_bins_unsorted", path)
    last <- cumsum(runs$lengths)
    chroms <- data.frame(chrom = runs$values, length = tapply(bins$end, factor(bins$chrom, runs$values), max),
                         first = last - runs$lengths + 1, last = last, stringsAsFactors = FALSE)
    rownames(chroms) <- NULL
    if (!is.null(resolution) && !identical(bins_resolution(bins), as.numeric(resolution))) {
      stop_quadrift("read_no_resolution", path, format_bp(resolution), format_bp(bins_resolution(bins)))
    }
  }
  list(format = format, file = path, n = n, resolution = if (is.null(bins)) NA_real_ else bins_resolution(bins),
       chroms = chroms, normalizations = normalization,
       balanced = if (normalization == "balanced") "balanced" else NA_character_,
       bins = function(lo, hi) if (is.null(bins)) NULL else bins[lo:hi, , drop = FALSE],
       square = square,
       pixels = function(lo, hi, normalization, band) {
         px <- if (square) {
           keep <- a >= lo & a <= hi & b >= lo & b <= hi & abs(b - a) < band
           list(i = a[keep], j = b[keep], x = x[keep])
         } else {
           pixels_in(a, b, x, lo, hi, band)
         }
         c(px, list(masked = rep(FALSE, hi - lo + 1)))
       },
       close = function() invisible(NULL))
}
