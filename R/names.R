# Chromosome names are data. They reach file names through one mapping,
# name_to_file(), used by every writer (the outputs, the resume files);
# they reach the text of the outputs only when they hold no control
# character, and what else is written there (a file name in a header, a
# message) has its control characters escaped.

# Bytes kept as they are in a file name; every other byte is written %XX.
file_name_bytes <- charToRaw(paste0(c(LETTERS, letters, 0:9, ".", "_", "-", "+"), collapse = ""))

# A part this long (in bytes) or longer is shortened, see name_to_file().
file_part_max <- 150L

#' Chromosome names in file names
#'
#' The command line and \code{\link{segment_file}} name the files of a
#' chromosome \file{<prefix>.<part>.*}, where \code{<part>} is the
#' chromosome name with every byte other than the letters, digits,
#' \code{.}, \code{_}, \code{-} and \code{+} written as \code{\%XX} (its
#' code in hexadecimal, the name in UTF-8), and a leading \code{.} as
#' \code{\%2E}: \code{chr1} stays \code{chr1}, \code{HLA-A*01:01} becomes
#' \code{HLA-A\%2A01\%3A01}, \code{../x} becomes \code{\%2E.\%2Fx}. A part is
#' never a path, a hidden file, \code{.} or \code{..}, so the files of a
#' chromosome stay in the output directory whatever its name. The mapping is
#' reversed by \code{file_part_name()} (and by any URL decoder). A name
#' whose part would be 150 bytes or longer is
#' shortened, to keep file names within the limits of file systems: its
#' part is cut after about 128 bytes and ends with \code{~} and 16
#' hexadecimal digits of the name's MD5 digest (a \code{~} never appears in
#' a part otherwise); the status table lists the full names. The resume
#' files of \code{\link{segment_maps}} are named the same way.
#'
#' @param name a character vector of names.
#' @param part a character vector of file-name parts made by
#'   \code{file_part()}.
#' @return \code{file_part()}: the parts, a character vector.
#'   \code{file_part_name()}: the names (\code{NA} for a shortened part).
#' @examples
#' file_part(c("chr1", "chrUn_gl000220", "HLA-A*01:01", "../x", "a|b"))
#' file_part_name(file_part("HLA-A*01:01"))
#' @export
file_part <- function(name) {
  if (!is.character(name) || anyNA(name)) stop_quadrift("file_part_name_arg", describe_value(name))
  vapply(name, function(one) {
    bytes <- charToRaw(enc2utf8(one))
    keep <- bytes %in% file_name_bytes
    if (length(bytes) && bytes[1] == charToRaw(".")) keep[1] <- FALSE
    chars <- sprintf("%%%02X", as.integer(bytes))
    chars[keep] <- vapply(bytes[keep], rawToChar, "")
    part <- paste(chars, collapse = "")
    if (nchar(part, "bytes") < file_part_max) return(part)
    cut <- cumsum(nchar(chars, "bytes")) <= 128
    paste0(paste(chars[cut], collapse = ""), "~", substr(md5_of_raw(bytes), 1, 16))
  }, "", USE.NAMES = FALSE)
}

#' @rdname file_part
#' @export
file_part_name <- function(part) {
  if (!is.character(part) || anyNA(part)) stop_quadrift("file_part_name_arg", describe_value(part))
  vapply(part, function(one) {
    if (grepl("~", one, fixed = TRUE)) return(NA_character_)
    bytes <- charToRaw(one)
    out <- raw(0)
    k <- 1
    while (k <= length(bytes)) {
      if (bytes[k] == charToRaw("%") && k + 2 <= length(bytes)) {
        out <- c(out, as.raw(strtoi(rawToChar(bytes[k + 1:2]), 16L)))
        k <- k + 3
      } else {
        out <- c(out, bytes[k])
        k <- k + 1
      }
    }
    name <- rawToChar(out)
    Encoding(name) <- "UTF-8"
    name
  }, "", USE.NAMES = FALSE)
}

# The MD5 digest of raw bytes, in hexadecimal (tools::md5sum() reads files).
md5_of_raw <- function(bytes) {
  path <- tempfile("quadrift-md5-")
  on.exit(unlink(path), add = TRUE)
  writeBin(bytes, path)
  unname(tools::md5sum(path))
}

# The MD5 digest of an R object's serialization (version 2, which writes
# compact sequences in full, so equal values give equal digests).
md5_of_object <- function(x) md5_of_raw(serialize(x, NULL, xdr = TRUE, version = 2))

# Bytes 0x01-0x1F and 0x7F, which would end or split a line or a field.
has_control <- function(x) grepl("[\001-\037\177]", x, useBytes = TRUE)

# `x` with each control character written %XX, for the text of an output.
escape_controls <- function(x) {
  x <- as.character(x)
  bad <- !is.na(x) & has_control(x)
  x[bad] <- vapply(x[bad], function(one) {
    bytes <- charToRaw(one)
    chars <- vapply(bytes, rawToChar, "")
    control <- bytes < as.raw(0x20) | bytes == as.raw(0x7f)
    chars[control] <- sprintf("%%%02X", as.integer(bytes[control]))
    paste(chars, collapse = "")
  }, "", USE.NAMES = FALSE)
  x
}

# Chromosome names that can be told apart and written: none missing or
# empty, none twice, and none of those `written` with a control character.
# `source` is the file (or argument) they come from, for the message.
check_chrom_names <- function(names, source, written = names) {
  shown <- function(x) paste(encodeString(x, quote = "\""), collapse = ", ")
  empty <- which(is.na(names) | names == "")
  if (length(empty)) stop_quadrift("chrom_name_empty", source, empty[1])
  twice <- unique(names[duplicated(names)])
  if (length(twice)) stop_quadrift("chrom_name_duplicate", source, shown(twice))
  control <- written[has_control(written)]
  if (length(control)) stop_quadrift("chrom_name_control", source, shown(control))
  invisible(names)
}

# A name for `path` that fread() takes as a file: it reads a name holding a
# newline as the data itself, so such a file is read through a link in the
# session's temporary directory (removed once read: see plain_copy()).
fread_path <- function(path) {
  if (!has_control(path)) return(path)
  link <- tempfile("quadrift-input-")
  if (!file.symlink(normalizePath(path), link)) file.copy(path, link)
  link
}
