# What the file readers check before they trust a file: that text is read
# whole (every line, or an error naming the line), that the sizes a file
# declares fit the memory budget of a read, and that bins come in order.
# What a file says is data to check, never a size to allocate.

## The memory budget of a read

# Bytes one read may allocate: options(quadrift.read_budget), else the
# environment variable QUADRIFT_READ_BUDGET (for the command line), else
# 4 GB, what a laptop spares.
read_budget <- function() {
  budget <- getOption("quadrift.read_budget")
  if (is.null(budget)) {
    env <- Sys.getenv("QUADRIFT_READ_BUDGET")
    budget <- if (nzchar(env)) suppressWarnings(as.numeric(env)) else 4 * 2^30
  }
  if (!(is.numeric(budget) && length(budget) == 1 && !is.na(budget) && budget > 0)) {
    stop_quadrift("read_budget", describe_value(budget))
  }
  budget
}

# Refuses a read whose estimate exceeds the budget, before it allocates.
check_read_memory <- function(bytes, path, what) {
  budget <- read_budget()
  if (is.na(bytes) || bytes > budget) {
    stop_quadrift("read_too_large", path, what, format_bytes(bytes), format_bytes(budget))
  }
  invisible(bytes)
}

# What a map costs while it is read and assembled: the bins with their
# chromosome, coordinates, weights and mask, and each pixel read as two ids
# and a value, filtered, then placed in the sparse matrix.
bytes_per_bin <- 64
bytes_per_pixel <- 96

check_map_memory <- function(path, bins, pixels = 0) {
  what <- sprintf("a map of %s bins%s", format_count(bins),
                  if (pixels > 0) sprintf(" and %s pixels", format_count(pixels)) else "")
  check_read_memory(bins * bytes_per_bin + pixels * bytes_per_pixel, path, what)
}

# The dense matrix that a matrix or triplets from a file become, and a copy
# of it on the way.
check_dense_memory <- function(x, path) {
  n <- if (is.data.frame(x)) {
    index <- suppressWarnings(as.numeric(c(unclass(x)[[1]], unclass(x)[[2]])))
    if (length(index) && !anyNA(index)) max(index) else 0
  } else max(dim(x))
  check_read_memory(2 * 8 * as.numeric(n)^2, path, sprintf("a dense %s x %s matrix", format_count(n), format_count(n)))
}

format_bytes <- function(x) {
  if (is.na(x)) return("an unknown amount")
  units <- c("bytes", "KB", "MB", "GB", "TB")
  k <- max(1, min(length(units), floor(log(max(x, 1), 1024)) + 1))
  if (k == 1) sprintf("%.0f bytes", x) else sprintf("%.1f %s", x / 1024^(k - 1), units[k])
}

format_count <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

## Text read whole or refused (fread_whole() in R/read-text.R)

# The lines of a file (compressed or not) and its bytes, counted in blocks;
# blank lines count here, so a file with any takes the exact path.
count_text_lines <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  newlines <- 0
  bytes <- 0
  last <- as.raw(10)
  repeat {
    block <- readBin(con, "raw", 2^24)
    if (!length(block)) break
    newlines <- newlines + length(grepRaw(as.raw(10), block, fixed = TRUE, all = TRUE))
    bytes <- bytes + length(block)
    last <- block[length(block)]
  }
  list(lines = newlines + (last != as.raw(10)), bytes = bytes)
}

# The number of every non-blank line and its count of fields, split as
# fread splits them (a given separator, else tab, comma or white space as
# the first line has it); read in blocks of lines.
text_line_widths <- function(path, sep) {
  con <- gzfile(path, "r")
  on.exit(close(con))
  line <- list()
  width <- list()
  split <- NULL
  offset <- 0
  repeat {
    # (as bytes: the line of a bad byte is what is looked for)
    block <- readLines(con, n = 1e5, warn = FALSE, encoding = "bytes")
    if (!length(block)) break
    block <- sub("\r$", "", block, useBytes = TRUE)
    keep <- which(nzchar(trimws(block)))
    if (is.null(split) && length(keep)) {
      first <- block[keep[1]]
      split <- if (sep %in% c(",", "\t", ";", "|", ":")) sep else
        if (grepl("\t", first, useBytes = TRUE)) "\t" else if (grepl(",", first, useBytes = TRUE)) "," else " "
    }
    text <- trimws(block[keep])
    n <- if (is.null(split) || split == " ") lengths(strsplit(text, "[ \t]+", useBytes = TRUE)) else
      lengths(strsplit(text, split, fixed = TRUE, useBytes = TRUE)) + endsWith(text, split)
    line[[length(line) + 1]] <- offset + keep
    width[[length(width) + 1]] <- n
    offset <- offset + length(block)
  }
  list(line = unlist(line), width = unlist(width))
}

# The error for a file fread could not read whole: the first line whose
# number of fields differs from the common one; else what fread said.
refuse_text <- function(path, sep, said = NA, widths = text_line_widths(path, sep), rows = NA) {
  w <- widths$width
  if (length(w)) {
    common <- as.numeric(names(which.max(table(w))))
    bad <- which(w != common)[1]
    if (!is.na(bad)) {
      if (bad == length(w)) {
        stop_quadrift("read_last_line", path, widths$line[bad], w[bad], common)
      }
      stop_quadrift("read_ragged", path, widths$line[bad], w[bad], widths$line[which(w == common)[1]], common)
    }
  }
  if (is.na(said) || !nzchar(said)) said <- sprintf("only %s of its %s lines could be read",
                                                   format_count(rows), format_count(length(w)))
  stop_quadrift("read_unreadable", path, said)
}

# The line of the file that holds data row `row` (blank lines skipped), for
# messages.
text_line_of <- function(path, row) {
  line <- text_line_widths(path, "auto")$line
  if (row >= 1 && row <= length(line)) line[row] else row
}

## Bins and names

# Bins must come sorted within each chromosome and must not overlap: the
# domain model reads positions in order.
check_bin_order <- function(bins, path) {
  if (is.null(bins) || nrow(bins) < 2) return(invisible(bins))
  same <- bins$chrom[-1] == bins$chrom[-nrow(bins)]
  bad <- which(same & bins$start[-1] < bins$end[-nrow(bins)])[1]
  if (!is.na(bad)) {
    stop_quadrift("read_bins_order", path, bins$chrom[bad], bad + 1, format_bp(bins$start[bad + 1]),
                  format_bp(bins$start[bad]), format_bp(bins$end[bad]))
  }
  invisible(bins)
}

# Chromosome names are text: valid UTF-8, not NA.
check_chrom_text <- function(names, path) {
  names <- unique(names)
  bad <- which(is.na(names) | !validUTF8(names))[1]
  if (!is.na(bad)) {
    shown <- if (is.na(names[bad])) "NA" else escape_bytes(names[bad])
    stop_quadrift("read_chrom_name", path, bad, shown)
  }
  invisible(names)
}

# A string with its bytes outside printable ASCII as \xNN (valid UTF-8 text
# as it stands).
escape_bytes <- function(x) {
  if (is.na(x) || validUTF8(x)) return(x)
  b <- as.integer(charToRaw(x))
  shown <- ifelse(b >= 0x20 & b < 0x7f, vapply(as.raw(b), rawToChar, ""), sprintf("\\x%02x", b))
  paste(shown, collapse = "")
}

# Text fields as numbers (NA for any other word); a field that is not valid
# text in this locale is no number either (as.numeric() stops on it).
text_as_numbers <- function(x) {
  v <- rep(NA_real_, length(x))
  ok <- validUTF8(x)
  v[ok] <- suppressWarnings(as.numeric(x[ok]))
  v
}
