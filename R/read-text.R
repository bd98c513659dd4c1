# Text formats, read with data.table::fread. Each is read whole into pixels
# (global 1-based bins, upper triangle, each pixel once) and, when the
# format has coordinates, bins; memory_source() (R/read-memory.R) serves
# any region of them.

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
  head <- drop_leading_empty(read_text_fields(path, nrows = 10))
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
    if (count_lines(path, 4) != 3) return("triplets")
  }
  "dense"
}

is_number_text <- function(f) {
  !is.na(text_as_numbers(f)) | f %in% c("NA", "NaN", "Inf", "-Inf")
}
is_whole_text <- function(f) {
  v <- text_as_numbers(f)
  !is.na(v) & v == floor(v) & v >= 1
}

text_sep <- function(path) {
  path <- sub("\\.(gz|bz2|xz)$", "", path, ignore.case = TRUE)
  if (grepl("\\.csv$", path, ignore.case = TRUE)) return(",")
  if (grepl("\\.(tsv|tab)$", path, ignore.case = TRUE)) return("\t")
  "auto"
}

# Text compressed by gzip, bzip2 or xz (cooler's .bg2.gz, TopDom's
# nij.chr19.gz), told by its first bytes. R's connections read it as they
# read plain text; fread reads only plain files (compressed ones through
# R.utils), so it is given a decompressed copy.
is_compressed <- function(path) {
  magic <- readBin(path, "raw", 6)
  (length(magic) >= 2 && identical(magic[1:2], as.raw(c(0x1f, 0x8b)))) ||
    (length(magic) >= 3 && identical(magic[1:3], charToRaw("BZh"))) ||
    (length(magic) == 6 && identical(magic, as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00))))
}

# The file fread reads: the file itself, or a decompressed temporary copy,
# which `done()` removes.
plain_copy <- function(path) {
  if (!is_compressed(path)) {
    link <- fread_path(path)
    return(list(path = link, done = function() if (!identical(link, path)) unlink(link)))
  }
  copy <- tempfile("quadrift-text-")
  done <- function() unlink(copy)
  ok <- FALSE
  on.exit(if (!ok) done(), add = TRUE)
  guard_read(path, {
    from <- gzfile(path, "rb")
    on.exit(close(from), add = TRUE)
    to <- file(copy, "wb")
    on.exit(close(to), add = TRUE)
    size <- 0
    over <- FALSE
    repeat {
      chunk <- readBin(from, "raw", 2^24)
      if (!length(chunk)) break
      writeBin(chunk, to)
      size <- size + length(chunk)
      # (a small file can unpack into more than the disk holds)
      if (4 * size > read_budget()) {
        over <- TRUE
        break
      }
    }
  })
  if (over) check_read_memory(4 * size, path, sprintf("its text (more than %s bytes decompressed)", format_count(size)))
  # R's gzip connections end a cut stream without a word
  if (!gzip_complete(path, size)) stop_quadrift("read_unreadable", path, "its gzip stream is cut short (an incomplete copy?)")
  ok <- TRUE
  list(path = copy, done = done)
}

# Whether a gzip file ends as a whole stream does: with the empty block
# that closes a BGZF file (bgzip, tabix), or with the length of the data,
# modulo 2^32, that ends a single gzip member. Several members (files
# joined with cat) end with the length of the last one only, so when the
# length differs, gzip itself tests the file where it is at hand. Other
# files pass.
gzip_complete <- function(path, size) {
  magic <- readBin(path, "raw", 2)
  if (!identical(magic, as.raw(c(0x1f, 0x8b)))) return(TRUE)
  n <- file.size(path)
  if (n < 28) return(FALSE)
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, n - 28)
  tail <- readBin(con, "raw", 28)
  bgzf_eof <- as.raw(c(0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42, 0x43, 0x02, 0, 0x1b, 0,
                       0x03, rep(0, 9)))
  if (identical(tail, bgzf_eof)) return(TRUE)
  if (sum(as.numeric(tail[25:28]) * 256^(0:3)) == size %% 2^32) return(TRUE)
  gzip <- Sys.which("gzip")
  nzchar(gzip) && identical(suppressWarnings(system2(gzip, c("-t", shQuote(path)), stdout = FALSE, stderr = FALSE)), 0L)
}

# Whether a bzip2 file ends as a whole stream does: its last bits are the
# end-of-stream marker (the 48 bits 0x177245385090), the stream's 32-bit CRC
# and at most 7 zero bits that pad the last byte. Other files pass.
bzip2_complete <- function(path) {
  if (!identical(readBin(path, "raw", 3), charToRaw("BZh"))) return(TRUE)
  n <- file.size(path)
  if (n < 14) return(FALSE)
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, n - 11)
  # the last 88 bits, most significant first
  bits <- as.integer(matrix(rawToBits(readBin(con, "raw", 11)), 8)[8:1, ])
  marker <- as.integer(matrix(rawToBits(as.raw(c(0x17, 0x72, 0x45, 0x38, 0x50, 0x90))), 8)[8:1, ])
  for (pad in 0:7) {
    start <- 88 - pad - 80 + 1
    if (all(bits[start:(start + 47)] == marker) && all(bits[seq_len(pad) + 88 - pad] == 0L)) return(TRUE)
  }
  FALSE
}

# The number of non-blank lines of a file, counted up to `most`.
count_lines <- function(path, most) {
  con <- file(path, "r")
  on.exit(close(con))
  n <- 0
  while (n < most) {
    lines <- read_lines(con, path, 1000)
    if (!length(lines)) break
    n <- n + sum(nzchar(trimws(lines)))
  }
  min(n, most)
}

# fread() drops lines in three ways: it stops early at a line with another
# number of fields, discards a last line it cannot read ("footer"), and
# skips first lines that do not fit, the last silently. So the rows it
# returns are counted against the file's lines, and any difference, or any
# warning, is an error that names the line.
fread_whole <- function(path, sep, ...) {
  # (fread reads plain files: a compressed one through a decompressed copy)
  copy <- plain_copy(path)
  on.exit(copy$done(), add = TRUE)
  lines <- count_text_lines(copy$path)
  # (fields as text, then as numbers: about four times the text)
  check_read_memory(4 * lines$bytes, path, sprintf("its %s bytes of text", format_count(lines$bytes)))
  warned <- character()
  dt <- withCallingHandlers(
    tryCatch(fread_fields(list(file = copy$path), sep, ...), error = function(e) {
      refuse_text(path, sep, conditionMessage(e))
    }),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (!is.data.frame(dt)) stop_quadrift("read_empty_file", path)
  if (length(warned) || nrow(dt) != lines$lines) {
    widths <- text_line_widths(path, sep)
    if (length(warned) || length(widths$line) != nrow(dt)) refuse_text(path, sep, warned[1], widths, nrow(dt))
  }
  dt
}

fread_fields <- function(input, sep, ...) {
  do.call(data.table::fread, c(input, list(header = FALSE, sep = sep, strip.white = TRUE, blank.lines.skip = TRUE,
                                           fill = FALSE, showProgress = FALSE, data.table = FALSE, ...)))
}

# The first lines of a text file (to tell its layout; of a compressed file
# too): what fread makes of them, its warnings dropped (the whole read
# reports them).
fread_head <- function(path, sep, nrows, ...) {
  text <- first_lines(path, nrows)
  if (is.null(text)) stop_quadrift("read_empty_file", path)
  # (one line of text without a newline would be taken for a file name)
  text <- paste0(paste(text, collapse = "\n"), "\n")
  suppressWarnings(tryCatch(fread_fields(list(text = text), sep, nrows = nrows, ...), error = function(e) {
    refuse_text(path, sep, conditionMessage(e))
  }))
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
  if (!is.data.frame(dt) || nrow(dt) == 0) stop_quadrift("read_empty_file", path)
  dt
}

# Refuses a cut bzip2 stream (which reads as fewer lines, even none), an
# empty file and one that is not text in this locale (a multi-byte
# character may be cut at the end of the bytes looked at).
check_text_file <- function(path) {
  if (!bzip2_complete(path)) stop_quadrift("read_unreadable", path, "its bzip2 stream is cut short (an incomplete copy?)")
  con <- gzfile(path, "rb")  # plain or compressed
  on.exit(close(con))
  bytes <- guard_read(path, readBin(con, "raw", 4097))
  whole <- length(bytes) <= 4096
  bytes <- bytes[seq_len(min(4096, length(bytes)))]
  blank <- as.raw(c(0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20))
  if (!length(bytes) || (whole && all(bytes %in% blank))) {
    stop_quadrift("read_empty_file", path)
  }
  valid <- function(k) validUTF8(rawToChar(bytes[seq_len(length(bytes) - k)]))
  text <- !any(bytes == as.raw(0)) && (!l10n_info()$`UTF-8` || any(vapply(0:min(3, length(bytes) - 1), valid, NA)))
  if (!text) stop_quadrift("read_unreadable", path, "it is not a text file")
}

# Every column typed by fread, for the long triplet formats, read whole; a
# column that should hold numbers and does not is read again as text by
# text_numbers(), which names the first bad value. "NA" stays text (a
# chromosome may be called so).
read_typed_fields <- function(path, sep = text_sep(path)) {
  check_text_file(path)
  dt <- fread_whole(path, sep, na.strings = NULL)
  if (nrow(dt) == 0) stop_quadrift("read_empty_file", path)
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

# The first `n` lines (NULL for an empty file), read through a connection,
# which decompresses.
first_lines <- function(path, n) {
  con <- file(path, "r")
  on.exit(close(con))
  lines <- read_lines(con, path, n)
  if (length(lines)) lines else NULL
}

read_lines <- function(con, path, n) guard_read(path, readLines(con, n = n, warn = FALSE))

# Evaluates `read`, a read from a connection to `path`; an error or a
# warning on the way (R's connections warn on a damaged xz stream, and some
# fail on a damaged gzip one) is an error that names the file.
guard_read <- function(path, read) {
  fail <- function(e) {
    why <- conditionMessage(e)
    if (is_compressed(path)) why <- sprintf("its compressed data could not be read whole (%s)", why)
    stop_quadrift("read_unreadable", path, why)
  }
  tryCatch(read, error = fail, warning = fail)
}

# A column of text fields as numbers, refusing any other word.
text_numbers <- function(values, path, row_offset = 0, column = 1) {
  v <- text_as_numbers(values)
  bad <- which(is.na(v) & !(values %in% c("NA", "NaN")))
  if (length(bad)) stop_quadrift("read_non_numeric", path, escape_bytes(values[bad[1]]), text_line_of(path, bad[1] + row_offset), column)
  v
}

# A first column empty on every line: the separator that starts each line of
# TopDom's N x N matrices (nij.chr19), not a column of data.
drop_leading_empty <- function(fields) {
  if (ncol(fields) > 1 && !any(nzchar(fields[[1]]))) fields[-1] else fields
}

# A dense matrix: an optional header line, optional row names.
dense_matrix <- function(path) {
  fields <- drop_leading_empty(read_text_fields(path))
  offset <- 0
  first <- unlist(fields[1, ])
  if (any(!is_number_text(first) & nzchar(first))) {
    header <- first
    fields <- fields[-1, , drop = FALSE]
    offset <- 1
    if (nrow(fields) == 0) stop_quadrift("read_empty_file", path)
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
  if (!is_symmetric_data(M)) stop_quadrift("read_not_symmetric", path)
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
  if (nrow(f) == 0) stop_quadrift("read_empty_file", path)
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
  # TopDom's N x N layout, without coordinates
  if (ncol(f) == n + 1 && !any(nzchar(f[[1]]))) return(dense_source(path, resolution))
  if (ncol(f) != n + 3) stop_quadrift("read_topdom_shape", path, n, n + 3L, ncol(f))
  bins <- data.frame(chrom = f[[1]], start = text_numbers(f[[2]], path, 0, 2),
                     end = text_numbers(f[[3]], path, 0, 3), stringsAsFactors = FALSE)
  cols <- lapply(4:(n + 3), function(k) text_numbers(f[[k]], path, 0, k))
  M <- matrix(unlist(cols, use.names = FALSE), n)
  check_square_finite(M, basename(path))
  if (!is_symmetric_data(M)) stop_quadrift("read_not_symmetric", path)
  nz <- which(M != 0 & upper.tri(M, diag = TRUE), arr.ind = TRUE)
  memory_source(path, "topdom", nz[, 1], nz[, 2], M[nz], n, bins, resolution)
}
