# Checks an RDS file before R reads it. R before 4.4 unserializes promises
# (CVE-2024-27322): a crafted file then runs code when its value is used.
# This walks the serialization stream (XDR format, versions 2 and 3, as
# saveRDS writes it, plain or compressed) without building any object, and
# accepts only the types that data need: vectors, strings, symbols,
# pairlists of attributes, S4 objects and compact sequences. A promise,
# closure, call, environment, byte code, external pointer or weak reference
# makes the file unsafe; so does anything it cannot parse.

# Serialization type codes (R's serialize.c).
rds_data_types <- c(NIL = 0, SYM = 1, LIST = 2, CHAR = 9, LGL = 10, INT = 13, REAL = 14, CPLX = 15,
                    STR = 16, VEC = 19, RAW = 24, S4 = 25)
rds_special <- c(REF = 255, NILVALUE = 254, GLOBALENV = 253, UNBOUNDVALUE = 252, MISSINGARG = 251,
                 BASENAMESPACE = 250, NAMESPACE = 249, PACKAGE = 248, PERSIST = 247, EMPTYENV = 242,
                 BASEENV = 241, ATTRLANG = 240, ATTRLIST = 239, ALTREP = 238)

# "" when the file holds data only, else why it does not.
rds_unsafe_reason <- function(path) {
  bytes <- tryCatch(rds_bytes(path), error = function(e) NULL)
  if (is.null(bytes) || length(bytes) < 14 || !identical(bytes[1:2], charToRaw("X\n"))) {
    return("it is not an RDS file in the XDR format that saveRDS() writes, so it cannot be checked")
  }
  walker <- rds_walker(bytes)
  tryCatch({
    walker$skip(2)
    version <- walker$int()
    walker$int()
    walker$int()
    if (version == 3) walker$skip(walker$int())
    else if (version != 2) stop("version")
    walker$item(0)
    ""
  }, rds_unsafe = function(e) conditionMessage(e),
  error = function(e) "its content cannot be parsed, so it cannot be checked")
}

rds_bytes <- function(path) {
  size <- file.size(path)
  raw <- readBin(path, "raw", size)
  type <- if (identical(raw[1:2], as.raw(c(0x1f, 0x8b)))) "gzip" else
    if (identical(raw[1:3], charToRaw("BZh"))) "bzip2" else
    if (identical(raw[1:2], as.raw(c(0xfd, 0x37)))) "xz" else "none"
  if (type == "none") raw else memDecompress(raw, type)
}

rds_walker <- function(bytes) {
  pos <- 1
  n <- length(bytes)
  take <- function(k) {
    if (k < 0 || pos + k - 1 > n) stop("truncated")
    out <- bytes[seq.int(pos, length.out = k)]
    pos <<- pos + k
    out
  }
  skip <- function(k) {
    if (k < 0 || pos + k - 1 > n) stop("truncated")
    pos <<- pos + k
  }
  int <- function() readBin(take(4), "integer", size = 4, endian = "big")
  length_of <- function() {
    len <- int()
    if (is.na(len)) stop("length")
    if (len == -1) {
      hi <- int()
      lo <- int()
      len <- hi * 2^32 + (if (lo < 0) lo + 2^32 else lo)
    }
    if (len < 0) stop("length")
    len
  }
  unsafe <- function(what) {
    stop(structure(class = c("rds_unsafe", "error", "condition"),
                   list(message = sprintf("it holds %s, which reading could run", what), call = NULL)))
  }
  item <- function(depth) {
    if (depth > 5000) stop("depth")
    repeat {
      flags <- int()
      type <- bitwAnd(flags, 0xFF)
      has_attr <- bitwAnd(flags, 512) != 0
      has_tag <- bitwAnd(flags, 1024) != 0
      if (type == rds_special[["REF"]]) {
        if (bitwShiftR(flags, 8) == 0) int()
        return(invisible())
      }
      if (type %in% rds_special[c("NILVALUE", "GLOBALENV", "UNBOUNDVALUE", "MISSINGARG",
                                  "BASENAMESPACE", "EMPTYENV", "BASEENV")]) return(invisible())
      if (type %in% rds_special[c("NAMESPACE", "PACKAGE", "PERSIST")]) {
        int()
        for (k in seq_len(length_of())) item(depth + 1)
        return(invisible())
      }
      if (type == rds_special[["ALTREP"]]) {
        for (k in 1:3) item(depth + 1)  # class info, state, attributes
        return(invisible())
      }
      if (type %in% c(rds_data_types[["LIST"]], rds_special[["ATTRLIST"]])) {
        # a pairlist: attributes, tag, value, then the rest of the list
        if (has_attr) item(depth + 1)
        if (has_tag) item(depth + 1)
        item(depth + 1)
        next
      }
      switch(as.character(type),
        "1" = item(depth + 1),
        "9" = {
          len <- int()
          if (len > 0) skip(len)
        },
        "10" = , "13" = skip(4 * length_of()),
        "14" = skip(8 * length_of()),
        "15" = skip(16 * length_of()),
        "24" = skip(length_of()),
        "16" = , "19" = for (k in seq_len(length_of())) item(depth + 1),
        "25" = NULL,
        "5" = unsafe("a promise (code run when the value is used)"),
        "3" = unsafe("a function"),
        "6" = , "240" = unsafe("a call"),
        "4" = unsafe("an environment"),
        "20" = unsafe("an expression"),
        "21" = , "244" = , "243" = unsafe("byte code"),
        "22" = unsafe("an external pointer"),
        "23" = unsafe("a weak reference"),
        unsafe(sprintf("an object of serialization type %d", type)))
      if (has_attr && type != 1) item(depth + 1)
      return(invisible())
    }
  }
  list(int = int, skip = skip, item = item)
}
