# RDS files are read in three steps, each refusing what is not plain data.
#
# 1. Before R reads the file, its serialization stream (XDR format,
#    versions 2 and 3, as saveRDS writes it, plain or compressed) is walked
#    block by block without building any object. Only the types that data
#    need pass: vectors, strings, symbols, pairlists of attributes, S4
#    objects and the base package's compact and wrapper vectors. A promise
#    (R before 4.4 runs it when the value is used, CVE-2024-27322), closure,
#    call, environment, namespace or package reference (reading one loads
#    the package), byte code, external pointer, weak reference or foreign
#    ALTREP class makes the file unsafe; so does anything it cannot parse.
#    The walk adds up what the vectors will take in memory, so that a small
#    compressed file that unpacks into gigabytes is refused from its length
#    fields, before they are allocated.
# 2. After reading, every S4 object must be a matrix class of the Matrix
#    package: methods on any other class would load the package it names.
# 3. Before any conversion, a matrix must be well formed
#    (check_read_matrix()): the slots of a sparse matrix that disagree make
#    Matrix's C code read past its vectors.

read_rds_safely <- function(path, trust_rds) {
  if (!trust_rds) {
    why <- rds_unsafe_reason(path)
    if (nzchar(why)) rds_refuse(path, why)
  }
  obj <- tryCatch(readRDS(path), error = function(e) stop_quadrift("read_unreadable", path, conditionMessage(e)),
                  warning = function(w) stop_quadrift("read_unreadable", path, conditionMessage(w)))
  if (!trust_rds) {
    why <- rds_not_data(obj)
    if (nzchar(why)) rds_refuse(path, why)
  }
  obj
}

rds_refuse <- function(path, why) {
  if (rds_is_safe_here()) stop_quadrift("read_rds_refused", path, why)
  stop_quadrift("read_rds_untrusted", path, why, format(getRversion()))
}

# R 4.4.0 stopped unserializing promises (CVE-2024-27322).
rds_is_safe_here <- function() getRversion() >= "4.4.0"

# What reading a file of this many bytes of vectors takes: the object, then
# its conversions (to triplets, then to a map).
rds_read_factor <- 3

# Serialization type codes (R's serialize.c).
rds_data_types <- c(NIL = 0, SYM = 1, LIST = 2, CHAR = 9, LGL = 10, INT = 13, REAL = 14, CPLX = 15,
                    STR = 16, VEC = 19, RAW = 24, S4 = 25)
rds_special <- c(REF = 255, NILVALUE = 254, GLOBALENV = 253, UNBOUNDVALUE = 252, MISSINGARG = 251,
                 BASENAMESPACE = 250, NAMESPACE = 249, PACKAGE = 248, PERSIST = 247, EMPTYENV = 242,
                 BASEENV = 241, ATTRLANG = 240, ATTRLIST = 239, ALTREP = 238)
# The base package's ALTREP classes; the compact sequences store only
# their length, start and step.
rds_altrep_classes <- c("compact_intseq", "compact_realseq", "deferred_string", "wrap_integer",
                        "wrap_logical", "wrap_real", "wrap_complex", "wrap_raw", "wrap_string", "wrap_list")

# "" when the file holds data only, else why it does not. A file whose
# vectors exceed the read budget is refused here with read_too_large.
rds_unsafe_reason <- function(path) {
  stream <- tryCatch(rds_stream(path), error = function(e) NULL)
  if (is.null(stream)) return(rds_not_xdr)
  on.exit(stream$close())
  head <- tryCatch(stream$take(2), error = function(e) raw(0), warning = function(w) raw(0))
  if (!identical(head, charToRaw("X\n"))) return(rds_not_xdr)
  walker <- rds_walker(stream, read_budget() / rds_read_factor)
  too_large <- NULL
  why <- tryCatch({
    version <- walker$int()
    walker$int()
    walker$int()
    if (version == 3) stream$skip(walker$int())
    else if (version != 2) stop("version")
    walker$item(0)
    ""
  }, rds_unsafe = function(e) conditionMessage(e),
  rds_too_large = function(e) {
    too_large <<- e$bytes * rds_read_factor
    ""
  },
  # (a damaged compressed stream warns before it ends)
  error = function(e) rds_unparsable, warning = function(w) rds_unparsable)
  if (!is.null(too_large)) {
    stop_quadrift("read_too_large", path, "its content", format_bytes(too_large), format_bytes(read_budget()))
  }
  why
}

rds_unparsable <- "its content cannot be parsed, so it cannot be checked"
rds_not_xdr <- "it is not an RDS file in the XDR format that saveRDS() writes, so it cannot be checked"

# The bytes of a file, decompressed as they are read (gzfile() reads plain,
# gzip, bzip2 and xz files), in blocks.
rds_stream <- function(path) {
  con <- gzfile(path, "rb")
  buf <- raw(0)
  pos <- 1
  available <- function() length(buf) - pos + 1
  take <- function(k) {
    if (k < 0) stop("length")
    if (available() < k) {
      buf <<- c(buf[seq.int(pos, length.out = available())], readBin(con, "raw", max(k - available(), 2^16)))
      pos <<- 1
      if (length(buf) < k) stop("truncated")
    }
    out <- buf[seq.int(pos, length.out = k)]
    pos <<- pos + k
    out
  }
  skip <- function(k) {
    if (k < 0) stop("length")
    if (k <= available()) {
      pos <<- pos + k
      return(invisible())
    }
    k <- k - available()
    buf <<- raw(0)
    pos <<- 1
    while (k > 0) {
      got <- length(readBin(con, "raw", min(k, 2^24)))
      if (got == 0) stop("truncated")
      k <- k - got
    }
    invisible()
  }
  list(take = take, skip = skip, close = function() close(con))
}

rds_walker <- function(stream, budget) {
  refs <- character()  # the symbols read so far, which REF items point to
  used <- 0
  int <- function() readBin(stream$take(4), "integer", size = 4, endian = "big")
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
  allocate <- function(bytes) {
    used <<- used + bytes
    if (used > budget) {
      stop(structure(class = c("rds_too_large", "error", "condition"),
                     list(message = "too large", call = NULL, bytes = used)))
    }
  }
  unsafe <- function(what) {
    stop(structure(class = c("rds_unsafe", "error", "condition"),
                   list(message = sprintf("it holds %s, which reading could run", what), call = NULL)))
  }
  # A vector of `len` elements of `size` bytes; small numeric ones are kept
  # when `capture` asks (the state of an ALTREP object).
  vector_of <- function(len, size, type, capture) {
    allocate(48 + len * size)
    if (capture && len <= 16 && type %in% c("integer", "double")) {
      return(readBin(stream$take(len * size), type, n = len, size = size, endian = "big"))
    }
    stream$skip(len * size)
    NULL
  }
  # Reads one item; returns the names of symbols, strings and (as a list)
  # pairlists when `capture`, else NULL.
  item <- function(depth, capture = FALSE) {
    if (depth > 5000) stop("depth")
    values <- list()
    repeat {
      flags <- int()
      type <- bitwAnd(flags, 0xFF)
      has_attr <- bitwAnd(flags, 512) != 0
      has_tag <- bitwAnd(flags, 1024) != 0
      if (type == rds_special[["REF"]]) {
        k <- bitwShiftR(flags, 8)
        if (k == 0) k <- int()
        if (k < 1 || k > length(refs)) stop("reference")
        return(if (length(values)) c(values, refs[k]) else refs[k])
      }
      if (type %in% rds_special[c("NILVALUE", "UNBOUNDVALUE", "MISSINGARG")]) {
        return(if (capture) values else invisible())
      }
      if (type %in% rds_special[c("GLOBALENV", "EMPTYENV", "BASEENV", "BASENAMESPACE")]) {
        unsafe("an environment")
      }
      if (type %in% rds_special[c("NAMESPACE", "PACKAGE", "PERSIST")]) {
        unsafe("a reference to a package or namespace (reading it loads the package)")
      }
      if (type == rds_special[["ALTREP"]]) {
        info <- item(depth + 1, capture = TRUE)  # class, package, type
        class <- if (length(info) >= 2) info[[1]] else ""
        package <- if (length(info) >= 2) info[[2]] else ""
        if (!(identical(package, "base") && class %in% rds_altrep_classes)) {
          unsafe(sprintf("an ALTREP object of class %s of package %s (reading it loads the package)",
                         class, package))
        }
        state <- item(depth + 1, capture = TRUE)
        if (startsWith(class, "compact_")) {
          if (!is.numeric(state) || length(state) != 3 || !is.finite(state[1]) || state[1] < 0) stop("state")
          allocate(state[1] * if (class == "compact_intseq") 4 else 8)
        }
        item(depth + 1)  # attributes
        return(invisible())
      }
      if (type %in% c(rds_data_types[["LIST"]], rds_special[["ATTRLIST"]])) {
        # a pairlist: attributes, tag, value, then the rest of the list
        allocate(56)
        if (has_attr) item(depth + 1)
        if (has_tag) item(depth + 1)
        values[length(values) + 1] <- list(item(depth + 1, capture))
        next
      }
      value <- switch(as.character(type),
        "1" = {
          name <- item(depth + 1, capture = TRUE)
          refs[length(refs) + 1] <<- if (is.character(name) && length(name) == 1) name else ""
          name
        },
        "9" = {
          len <- int()
          if (len > 0) {
            allocate(56 + len)
            if (capture) rawToChar(stream$take(len)) else stream$skip(len)
          } else if (capture) ""
        },
        "10" = , "13" = vector_of(length_of(), 4, "integer", capture),
        "14" = vector_of(length_of(), 8, "double", capture),
        "15" = vector_of(length_of(), 16, "complex", FALSE),
        "24" = vector_of(length_of(), 1, "raw", FALSE),
        "16" = , "19" = {
          len <- length_of()
          allocate(48 + 8 * len)
          for (k in seq_len(len)) item(depth + 1)
          NULL
        },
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
      if (length(values)) return(c(values, list(value)))
      return(value)
    }
  }
  list(int = int, item = item)
}

# "" when every S4 object in x is a matrix of the Matrix package, and the
# rest plain vectors and lists; else what it holds. Only primitives are
# used on x: a method of an S4 class would load its package.
rds_not_data <- function(x, depth = 0) {
  if (depth > 100) return("objects nested too deep")
  if (isS4(x)) {
    cl <- attr(x, "class", exact = TRUE)
    package <- attr(cl, "package", exact = TRUE)
    if (!(is.character(cl) && length(cl) == 1 && identical(package, "Matrix") && is_matrix_class(cl))) {
      return(sprintf("an S4 object of class %s, not a matrix of the Matrix package",
                     paste(c(as.character(cl), if (is.character(package)) sprintf("(package %s)", package)),
                           collapse = " ")))
    }
  }
  if (!typeof(x) %in% c("NULL", "logical", "integer", "double", "complex", "character", "raw", "list", "S4")) {
    return(sprintf("an object of type %s", typeof(x)))
  }
  parts <- c(if (typeof(x) == "list") unclass(x), attributes(x))
  for (k in seq_len(length(parts))) {
    why <- rds_not_data(.subset2(parts, k), depth + 1)
    if (nzchar(why)) return(why)
  }
  ""
}

is_matrix_class <- function(cl) {
  def <- methods::getClassDef(cl, where = asNamespace("Matrix"))
  !is.null(def) && !def@virtual && "Matrix" %in% names(def@contains)
}

# A matrix or table of triplets read from a file, checked before anything
# converts it: a base matrix whose "dim" matches its length, a Matrix whose
# slots agree (validObject(), and for compressed columns as many row
# indices as the last column pointer says), a data frame whose columns are
# vectors of one length.
check_read_matrix <- function(x, path) {
  why <- if (isS4(x) && methods::is(x, "Matrix")) {
    valid <- tryCatch({
      methods::validObject(x, complete = TRUE)
      ""
    }, error = function(e) sub("^invalid class .* object: ", "", conditionMessage(e)))
    if (!nzchar(valid) && methods::is(x, "CsparseMatrix") && length(x@i) != x@p[length(x@p)]) {
      valid <- "'i' slot does not have length p[ncol + 1]"
    }
    valid
  } else if (is.data.frame(x)) {
    columns <- unclass(x)
    if (!all(vapply(columns, function(v) is.atomic(v) && !isS4(v), NA))) {
      "its columns are not all vectors"
    } else if (length(unique(lengths(columns))) > 1) {
      "its columns differ in length"
    } else ""
  } else if (is.matrix(x) && !well_formed_dim(x)) {
    sprintf("its \"dim\" %s does not match its length %s", paste(dim(x), collapse = " x "), format(length(x)))
  } else ""
  if (nzchar(why)) stop_quadrift("read_matrix_invalid", path, why)
  invisible(x)
}
