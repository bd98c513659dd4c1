# Text formats, read with data.table::fread, and RDS files. Each is read
# whole into pixels (global 1-based bins, upper triangle, each pixel once)
# and, when the format has coordinates, bins; memory_source() serves any
# region of them.

text_source <- function(path, format, resolution) {
  if (format == "text") format <- sniff_text(path)
  switch(format,
    pairs = pairs_source(path, resolution),
    triplets = triplet_source(path, resolution),
    topdom = topdom_source(path, resolution),
    dense = dense_source(path, resolution))
}

# The text layout from the first lines: 7 columns with chromosome names in
# 1 and 4 are pairs; a name then two numbers and more columns is the TopDom
# matrix; 3 columns of whole numbers, unless the file has exactly 3 lines,
# are triplets; anything else is a dense matrix.
sniff_text <- function(path) {
  head <- read_text_fields(path, nrows = 10)
  numeric <- vapply(head, is_number_text, logical(nrow(head)))
  # a name is any word that is not a number ("NA" is a chromosome's name)
  word <- !vapply(head, function(f) !is.na(text_as_numbers(f)), logical(nrow(head)))
  if (!is.matrix(numeric)) {
    numeric <- matrix(numeric, nrow(head))
    word <- matrix(word, nrow(head))
  }
  # a header line (all words) of a pairs or TopDom file
  if (nrow(head) > 1 && !any(numeric[1, ])) {
    numeric <- numeric[-1, , drop = FALSE]
    word <- word[-1, , drop = FALSE]
  }
  # (the counts are not looked at: a word there is reported by the reader)
  names_in <- function(cols, numbers) all(word[, cols]) && all(numeric[, numbers])
  if (ncol(head) == 7 && names_in(c(1, 4), c(2, 3, 5, 6))) return("pairs")
  if (ncol(head) >= 4 && names_in(1, 2:3)) return("topdom")
  if (ncol(head) == 3 && all(is_whole_text(unlist(head)))) {
    if (count_nonblank_lines(path) != 3) return("triplets")
  }
  "dense"
}

# The non-blank lines of a file, exactly when there are few.
count_nonblank_lines <- function(path) {
  lines <- count_text_lines(path)$lines
  if (lines > 1000) return(lines)
  length(text_line_widths(path, "auto")$line)
}

is_number_text <- function(f) {
  !is.na(text_as_numbers(f)) | f %in% c("NA", "NaN", "Inf", "-Inf")
}
is_whole_text <- function(f) {
  v <- text_as_numbers(f)
  !is.na(v) & v == floor(v) & v >= 1
}

text_sep <- function(path) {
  if (grepl("\\.csv$", path, ignore.case = TRUE)) return(",")
  if (grepl("\\.(tsv|tab)$", path, ignore.case = TRUE)) return("\t")
  "auto"
}

# Every field as text, so that empty fields and stray words are seen; the
# whole file, or an error naming the line that could not be read.
read_text_fields <- function(path, nrows = Inf, sep = text_sep(path)) {
  check_text_file(path)
  dt <- if (is.finite(nrows)) {
    fread_head(path, sep, nrows, colClasses = "character", na.strings = NULL)
  } else {
    fread_whole(path, sep, colClasses = "character", na.strings = NULL)
  }
  if (!is.data.frame(dt) || nrow(dt) == 0) stop_quadrift("cli_empty_file", path)
  dt
}

# Refuses an empty file and one that is not text in this locale (a
# multi-byte character may be cut at the end of the bytes looked at).
check_text_file <- function(path) {
  bytes <- readBin(path, "raw", 4096)
  blank <- as.raw(c(0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20))
  if (!length(bytes) || (file.size(path) <= 4096 && all(bytes %in% blank))) {
    stop_quadrift("cli_empty_file", path)
  }
  valid <- function(k) validUTF8(rawToChar(bytes[seq_len(length(bytes) - k)]))
  text <- !any(bytes == as.raw(0)) && (!l10n_info()$`UTF-8` || any(vapply(0:min(3, length(bytes) - 1), valid, NA)))
  if (!text) stop_quadrift("cli_unreadable", path, "it is not a text file")
}

# Every column typed by fread, for the long triplet formats, read whole; a
# column that should hold numbers and does not is read again as text by
# text_numbers(), which names the first bad value. "NA" stays text (a
# chromosome may be called so).
read_typed_fields <- function(path, sep = text_sep(path)) {
  check_text_file(path)
  dt <- fread_whole(path, sep, na.strings = NULL)
  if (nrow(dt) == 0) stop_quadrift("cli_empty_file", path)
  dt
}

# A column of numbers, each finite; `skipped` rows (a header) came before.
typed_numbers <- function(column, path, k, skipped = 0) {
  v <- if (is.numeric(column)) as.numeric(column) else
    if (is.logical(column) && all(is.na(column))) rep(NA_real_, length(column)) else
      text_numbers(as.character(column), path, skipped, k)
  bad <- which(!is.finite(v))[1]
  if (!is.na(bad)) {
    shown <- if (is.na(column[bad])) "" else as.character(column[bad])
    stop_quadrift("read_not_finite_value", path, shown, text_line_of(path, bad + skipped), k)
  }
  v
}

# A column of text fields as numbers, refusing any other word.
text_numbers <- function(values, path, row_offset = 0, column = 1) {
  v <- text_as_numbers(values)
  bad <- which(is.na(v) & !(values %in% c("NA", "NaN")))
  if (length(bad)) stop_quadrift("cli_non_numeric", path, escape_bytes(values[bad[1]]), text_line_of(path, bad[1] + row_offset), column)
  v
}

# A dense matrix: an optional header line, optional row names.
dense_matrix <- function(path) {
  fields <- read_text_fields(path)
  offset <- 0
  first <- unlist(fields[1, ])
  if (any(!is_number_text(first) & nzchar(first))) {
    header <- first
    fields <- fields[-1, , drop = FALSE]
    offset <- 1
    if (nrow(fields) == 0) stop_quadrift("cli_empty_file", path)
    if (header[1] == "" || all(!is_number_text(fields[[1]]))) fields <- fields[, -1, drop = FALSE]
  } else if (all(!is_number_text(fields[[1]]) & nzchar(fields[[1]])) && ncol(fields) == nrow(fields) + 1) {
    fields <- fields[, -1, drop = FALSE]
  }
  cols <- lapply(seq_along(fields), function(k) text_numbers(fields[[k]], path, offset, k))
  M <- matrix(unlist(cols, use.names = FALSE), nrow = nrow(fields))
  M
}

dense_source <- function(path, resolution) {
  M <- dense_matrix(path)
  if (nrow(M) != ncol(M)) stop_quadrift("not_square", basename(path), nrow(M), ncol(M))
  check_square_finite(M, basename(path))
  nz <- which(M != 0 & upper.tri(M, diag = TRUE), arr.ind = TRUE)
  if (!isSymmetric(unname(M))) stop_quadrift("read_not_symmetric", path)
  memory_source(path, "dense", nz[, 1], nz[, 2], M[nz], nrow(M), NULL, resolution)
}

triplet_source <- function(path, resolution) {
  f <- read_typed_fields(path)
  if (ncol(f) != 3) stop_quadrift("read_columns", path, "triplets", 3L, ncol(f))
  i <- typed_numbers(f[[1]], path, 1)
  j <- typed_numbers(f[[2]], path, 2)
  x <- typed_numbers(f[[3]], path, 3)
  if (!all(is.finite(c(i, j))) || any(c(i, j) < 1) || any(c(i, j) != floor(c(i, j)))) {
    stop_quadrift("read_bad_ids", path)
  }
  check_map_memory(path, max(i, j), length(i))
  memory_source(path, "triplets", i, j, x, max(i, j), NULL, resolution)
}

# chrom1 start1 end1 chrom2 start2 end2 count (cooler dump --join).
pairs_source <- function(path, resolution) {
  f <- read_typed_fields(path)
  if (ncol(f) != 7) stop_quadrift("read_columns", path, "pairs", 7L, ncol(f))
  header <- !is_number_text(as.character(f[[2]][1]))
  if (header) {
    # a header line: the columns are read again without it
    f <- f[-1, , drop = FALSE]
    f[] <- lapply(f, function(col) utils::type.convert(as.character(col), as.is = TRUE, na.strings = character(0)))
  }
  if (nrow(f) == 0) stop_quadrift("cli_empty_file", path)
  num <- function(k) typed_numbers(f[[k]], path, k, header)
  chrom <- as.character(c(f[[1]], f[[4]]))
  start <- c(num(2), num(5))
  end <- c(num(3), num(6))
  # a bin as one number: its chromosome's index, then its start
  order <- unique(chrom)
  key <- match(chrom, order) * 2^40 + start
  first <- !duplicated(key)
  bins <- fill_bin_grid(data.frame(chrom = chrom[first], start = start[first], end = end[first],
                                   stringsAsFactors = FALSE), path)
  id <- match(key, match(bins$chrom, order) * 2^40 + bins$start)
  m <- nrow(f)
  memory_source(path, "pairs", id[seq_len(m)], id[m + seq_len(m)], num(7), nrow(bins),
                data.frame(chrom = bins$chrom, start = bins$start, end = bins$end, stringsAsFactors = FALSE),
                resolution)
}

# The bins that pixels name, sorted, with the bins that no pixel names put
# back: on a fixed grid (every bin but the last of a chromosome as wide as
# the commonest width, starting at a multiple of it) every chromosome runs
# from 0 to its last end.
fill_bin_grid <- function(bins, path) {
  chrom_order <- unique(bins$chrom)
  bins <- bins[order(match(bins$chrom, chrom_order), bins$start), , drop = FALSE]
  w <- bins$end - bins$start
  res <- as.numeric(names(which.max(table(w))))
  last <- !duplicated(bins$chrom, fromLast = TRUE)
  on_grid <- all(bins$start %% res == 0) && all(w[!last] == res) && all(w[last] <= res)
  if (!on_grid) return(bins)
  ends <- tapply(bins$end, factor(bins$chrom, chrom_order), max)
  check_map_memory(path, sum(ceiling(ends / res)))
  do.call(rbind, lapply(chrom_order, function(ch) {
    starts <- seq(0, ends[[ch]] - 1, by = res)
    data.frame(chrom = ch, start = starts, end = pmin(starts + res, ends[[ch]]), stringsAsFactors = FALSE)
  }))
}

# chrom start end count_1 ... count_N (TopDom), one row per bin.
topdom_source <- function(path, resolution) {
  f <- read_text_fields(path)
  n <- nrow(f)
  if (ncol(f) != n + 3) stop_quadrift("read_topdom_shape", path, n, n + 3L, ncol(f))
  bins <- data.frame(chrom = f[[1]], start = text_numbers(f[[2]], path, 0, 2),
                     end = text_numbers(f[[3]], path, 0, 3), stringsAsFactors = FALSE)
  cols <- lapply(4:(n + 3), function(k) text_numbers(f[[k]], path, 0, k))
  M <- matrix(unlist(cols, use.names = FALSE), n)
  check_square_finite(M, basename(path))
  if (!isSymmetric(unname(M))) stop_quadrift("read_not_symmetric", path)
  nz <- which(M != 0 & upper.tri(M, diag = TRUE), arr.ind = TRUE)
  memory_source(path, "topdom", nz[, 1], nz[, 2], M[nz], n, bins, resolution)
}

# A source serving regions of pixels held in memory. Lower-triangle pixels
# are mirrored; a pixel given twice (in either triangle) is refused.
memory_source <- function(path, format, i, j, x, n, bins, resolution, normalization = "raw") {
  a <- pmin(i, j)
  b <- pmax(i, j)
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
  } else if (!is.null(resolution)) {
    stop_quadrift("read_no_resolution", path, format_bp(resolution), "none (the file has no coordinates)")
  }
  list(format = format, file = path, n = n, resolution = if (is.null(bins)) NA_real_ else bins_resolution(bins),
       chroms = chroms, normalizations = normalization, balanced = NA_character_,
       bins = function(lo, hi) if (is.null(bins)) NULL else bins[lo:hi, , drop = FALSE],
       pixels = function(lo, hi, normalization, band) {
         c(pixels_in(a, b, x, lo, hi, band), list(masked = rep(FALSE, hi - lo + 1)))
       },
       close = function() invisible(NULL))
}

# RDS: a matrix, a Matrix, a data frame of triplets or a contact map. R
# before 4.4 can run code hidden in an RDS file (a promise): there the file
# is read only when rds_unsafe_reason() finds nothing but data in it, or
# when the caller trusts it.
rds_source <- function(path, trust_rds, resolution) {
  obj <- read_rds_safely(path, trust_rds)
  if (inherits(obj, "quadrift_contacts")) {
    obj <- rds_contact_map(obj, path)
    sm <- methods::as(obj$matrix, "TsparseMatrix")
    src <- memory_source(path, "rds", sm@i + 1, sm@j + 1, sm@x, nrow(obj$matrix), obj$bins, resolution,
                         obj$normalization)
    masked <- obj$masked
    pixels <- src$pixels
    src$pixels <- function(lo, hi, normalization, band) {
      px <- pixels(lo, hi, normalization, band)
      px$masked <- masked[lo:hi]
      px
    }
    return(src)
  }
  if (!(is.matrix(obj) || inherits(obj, "Matrix") || is.data.frame(obj))) {
    stop_quadrift("cli_rds_type", path, class(obj)[1])
  }
  check_read_matrix(obj, path)
  check_dense_memory(obj, path)
  M <- as_data_matrix(obj, arg = basename(path))
  if (!isSymmetric(unname(M))) stop_quadrift("read_not_symmetric", path)
  nz <- which(M != 0 & upper.tri(M, diag = TRUE), arr.ind = TRUE)
  memory_source(path, "rds", nz[, 1], nz[, 2], M[nz], nrow(M), NULL, resolution)
}

# A contact map from an RDS file, made again by contact_map() from its
# fields once its matrix is known to be well formed, so that every field is
# checked as if the map were new.
rds_contact_map <- function(obj, path) {
  fields <- unclass(obj)
  if (!isS4(fields$matrix) || !methods::is(fields$matrix, "Matrix")) {
    stop_quadrift("read_rds_bad_map", path, "its matrix is not a sparse Matrix")
  }
  check_read_matrix(fields$matrix, path)
  tryCatch(contact_map(fields$matrix, bins = fields$bins,
                       resolution = if (is.null(fields$resolution)) NA_real_ else fields$resolution,
                       normalization = if (is.character(fields$normalization) && length(fields$normalization) == 1)
                         fields$normalization else "raw",
                       masked = fields$masked, file = path,
                       band = if (is.null(fields$band)) Inf else fields$band),
           quadrift_error = function(e) stop_quadrift("read_rds_bad_map", path, conditionMessage(e)))
}
