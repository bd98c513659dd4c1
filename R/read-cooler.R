# cooler's .cool and .mcool (HDF5) through hdf5r. The layout read:
#   chroms/name, chroms/length; bins/start, bins/end, bins/<weight>;
#   pixels/bin1_id, pixels/bin2_id, pixels/count (0-based, upper triangle,
#   sorted by bin1 then bin2; both triangles when the storage-mode attribute
#   is "square"); indexes/chrom_offset (first bin of each
#   chromosome, and the number of bins) and indexes/bin1_offset (first pixel
#   of each row, and the number of pixels). A .mcool holds one such group per
#   resolution under resolutions/<N>.

# Pixels read per chunk of the pixel table (an option, so that the tests can
# make chunks tiny): memory stays bounded by the chunk and the band kept.
cooler_chunk <- function() getOption("quadrift.cooler_chunk", 2^20)

cooler_source <- function(path, group, resolution) {
  h5 <- tryCatch(hdf5r::H5File$new(path, mode = "r"), error = function(e) {
    stop_quadrift("read_unreadable", path, conditionMessage(e))
  })
  # Every handle opened below is kept here and closed with the file.
  opened <- new.env(parent = emptyenv())
  close <- function() close_cooler(h5, opened)
  ok <- FALSE
  on.exit(if (!ok) close(), add = TRUE)
  root <- cooler_group(h5, path, group, resolution)
  g <- if (root == "") h5 else assign("group", h5[[root]], envir = opened)
  for (needed in c("chroms/name", "chroms/length", "bins/start", "bins/end", "pixels/bin1_id",
                   "pixels/bin2_id", "pixels/count", "indexes/chrom_offset", "indexes/bin1_offset")) {
    if (!g$exists(needed)) stop_quadrift("read_not_cooler", path, needed)
  }
  check_cooler_resolution(path, g, root)
  # Datasets stay open for the life of the source: a source serving many
  # chromosomes opens each once.
  dataset <- function(name) {
    if (is.null(opened[[name]])) assign(name, g[[name]], envir = opened)
    opened[[name]]
  }
  # Elements from..to (1-based) of a 1-D dataset as one hyperslab, converted
  # by HDF5 itself to doubles or to integers.
  read_range <- function(name, from, to, integer = FALSE) {
    if (to < from) return(if (integer) integer(0) else numeric(0))
    ds <- dataset(name)
    space <- ds$get_space()
    on.exit(space$close())
    space$select_hyperslab(start = from, count = 1, stride = 1, block = to - from + 1)
    mem <- hdf5r::H5S$new(dims = to - from + 1, maxdims = to - from + 1)
    on.exit(mem$close(), add = TRUE)
    type <- if (integer) hdf5r::h5types$H5T_NATIVE_INT else hdf5r::h5types$H5T_NATIVE_DOUBLE
    ds$read_low_level(file_space = space, mem_space = mem, mem_type = type)
  }
  read_all <- function(name) {
    ds <- dataset(name)
    read_range(name, 1, ds$dims)
  }
  names <- as.character(dataset("chroms/name")$read())
  chrom_offset <- read_all("indexes/chrom_offset")
  n <- check_cooler_index(path, g, names, read_all("chroms/length"), chrom_offset)
  chroms <- data.frame(chrom = names, length = read_all("chroms/length"),
                       first = chrom_offset[-length(chrom_offset)] + 1, last = chrom_offset[-1],
                       stringsAsFactors = FALSE)
  chroms <- chroms[chroms$last >= chroms$first, , drop = FALSE]
  # bin ids are read as integers
  if (n >= .Machine$integer.max) stop_quadrift("read_too_many_bins", path, format_bp(n))
  weights <- setdiff(names(dataset("bins")), c("chrom", "start", "end"))
  numeric_column <- function(w) {
    type <- dataset(file.path("bins", w))$get_type()
    on.exit(type$close())
    type$get_class() == hdf5r::h5const$H5T_FLOAT
  }
  weights <- weights[vapply(weights, numeric_column, NA)]
  bin_size <- cooler_bin_size(g)
  # "square" storage keeps both triangles as given, which may differ
  square <- identical(h5_attribute(g, "storage-mode", NA_character_), "square")

  bins <- function(lo, hi) {
    data.frame(chrom = chroms$chrom[findInterval(lo:hi, chroms$first)], start = read_range("bins/start", lo, hi),
               end = read_range("bins/end", lo, hi), stringsAsFactors = FALSE)
  }
  weight_of <- function(normalization, lo, hi) {
    column <- file.path("bins", if (normalization == "balanced") "weight" else normalization)
    w <- read_range(column, lo, hi)
    divisive <- isTRUE(as.logical(h5_attribute(dataset(column), "divisive_weights", FALSE)))
    if (divisive) 1 / w else w
  }
  # The pixels of several consecutive regions first[k]..last[k] in one pass
  # over their rows: only those whose two bins fall in the same region and
  # within the band, normalised, with the masked flags of each region.
  pixels_many <- function(first, last, normalization, band) {
    lo <- first[1]
    hi <- last[length(last)]
    region <- rep.int(seq_along(first), last - first + 1)
    row_first <- first[region]
    row_last <- last[region]
    px <- band_pixels(lo, hi, row_first, row_last, band)
    if (square) {
      # the native pass bounds j - i only: a lower-triangle pixel is kept
      # within the band too
      near <- abs(px$j - px$i) < band
      px[c("i", "j", "x")] <- lapply(px[c("i", "j", "x")], `[`, near)
    }
    w <- if (normalization != "raw") weight_of(normalization, lo, hi)
    if (!is.null(w)) px$x <- px$x * w[px$i - lo + 1] * w[px$j - lo + 1]
    masked <- if (is.null(w)) logical(hi - lo + 1) else !is.finite(w)
    px$masked <- masked
    # kept with the map, the weights give the counts back
    if (!is.null(w)) px$weights <- ifelse(masked, NA_real_, w)
    if (length(first) == 1) return(list(px))
    of <- factor(region[px$i - lo + 1], levels = seq_along(first))
    parts <- lapply(px[c("i", "j", "x")], split, of)
    lapply(seq_along(first), function(k) {
      bins <- (first[k]:last[k]) - lo + 1
      list(i = parts$i[[k]], j = parts$j[[k]], x = parts$x[[k]], masked = masked[bins],
           weights = px$weights[bins], sorted = px$sorted)
    })
  }
  # Rows lo..hi through the row index, in runs of about cooler_chunk()
  # pixels read contiguously; bin1 is the row, known from the index, so only
  # bin2 and the count are read, and the pixels of a run are sifted in one
  # native pass (see src/entryReaders.cpp): kept when bin2 lies within the
  # row's region (row_first..row_last, one per row) and the band.
  band_pixels <- function(lo, hi, row_first, row_last, band) {
    offsets <- read_range("indexes/bin1_offset", lo, hi + 1)
    if (is.unsorted(offsets) || offsets[1] < 0 || offsets[length(offsets)] > dataset("pixels/bin2_id")$dims) {
      stop_quadrift("read_bad_index", path, "indexes/bin1_offset")
    }
    if (row_first[1] == lo && row_last[1] == hi) {
      row_first <- row_first[1]
      row_last <- row_last[1]
    }
    from <- offsets[1]
    to <- offsets[length(offsets)]
    step <- cooler_chunk()
    check_cooler_rows(path, offsets, lo, hi, band, dataset("pixels/bin2_id")$dims, step)
    parts <- list()
    while (from < to) {
      upto <- min(to, from + step)
      bin2 <- read_range("pixels/bin2_id", from + 1, upto, integer = TRUE)
      count <- read_range("pixels/count", from + 1, upto)
      check_cooler_pixels(path, bin2, count, n)
      parts[[length(parts) + 1]] <- native_cooler_keep(
        offsets, from, bin2, count, as.integer(lo), as.integer(row_first), as.integer(row_last),
        as.double(band))
      from <- upto
    }
    if (length(parts) == 0) return(list(i = integer(0), j = integer(0), x = numeric(0), sorted = TRUE))
    if (length(parts) == 1) return(parts[[1]])
    px <- list(i = unlist(lapply(parts, `[[`, "i")), j = unlist(lapply(parts, `[[`, "j")),
               x = unlist(lapply(parts, `[[`, "x")))
    px$sorted <- all(vapply(parts, `[[`, NA, "sorted")) && runs_in_order(parts)
    px
  }
  pixels <- function(lo, hi, normalization, band) pixels_many(lo, hi, normalization, band)[[1]]
  # The number of pixels stored in the rows first[k]..last[k] of each range,
  # from the row index alone (one point read per range end).
  row_pixels <- function(first, last) {
    ds <- dataset("indexes/bin1_offset")
    points <- sort(unique(c(first, last + 1)))
    space <- ds$get_space()
    on.exit(space$close())
    space$select_elements(coord = matrix(points, ncol = 1), byrow = TRUE)
    mem <- hdf5r::H5S$new(dims = length(points), maxdims = length(points))
    on.exit(mem$close(), add = TRUE)
    at <- ds$read_low_level(file_space = space, mem_space = mem, mem_type = hdf5r::h5types$H5T_NATIVE_DOUBLE)
    at[match(last + 1, points)] - at[match(first, points)]
  }
  ok <- TRUE
  list(format = "cool", file = path, n = n, resolution = bin_size, chroms = chroms, square = square,
       normalizations = c("raw", weights),
       balanced = if ("weight" %in% weights) "weight" else NA_character_,
       bins = bins, pixels = pixels, pixels_many = pixels_many, row_pixels = row_pixels, close = close)
}

# Closes the handles a cooler source opened, then the file. hdf5r's own
# H5File$close_all() first runs a full garbage collection (0.2 s once Matrix
# is loaded) to finalise handles nobody closed; when every handle of the file
# is closed here that is not needed, and the file's own handle is closed
# directly, which releases the file (and its lock) at once.
close_cooler <- function(h5, opened) {
  if (!h5$is_valid) return(invisible(NULL))
  for (name in ls(opened, all.names = TRUE)) opened[[name]]$close()
  rm(list = ls(opened, all.names = TRUE), envir = opened)
  others <- setdiff(as.character(h5$get_obj_ids()), as.character(h5$id))
  if (length(others) == 0 && is.function(h5$.__enclos_env__$super$close)) {
    h5$.__enclos_env__$super$close()
  } else {
    h5$close_all()
  }
  invisible(NULL)
}

# The group of the cooler to read: the root of a .cool, or resolutions/<N>
# of a .mcool (from the URI or the resolution asked for).
cooler_group <- function(h5, path, group, resolution) {
  if (!is.null(group)) {
    if (!h5$exists(group)) stop_quadrift("read_no_group", path, group)
    if (!is.null(resolution) && h5$exists(file.path(group, "bins"))) {
      with_h5_object(h5[[group]], check_bin_size, path, resolution)
    }
    return(group)
  }
  if (h5$exists("resolutions")) {
    available <- sort(as.numeric(with_h5_object(h5[["resolutions"]], names)))
    if (!length(available)) stop_quadrift("read_no_resolutions", path)
    if (is.null(resolution)) {
      if (length(available) == 1) return(file.path("resolutions", format_bp(available)))
      stop_quadrift("read_choose_resolution", path, name_list(format_bp(available)))
    }
    if (!(resolution %in% available)) {
      stop_quadrift("read_no_resolution", path, format_bp(resolution), name_list(format_bp(available)))
    }
    return(file.path("resolutions", format_bp(resolution)))
  }
  if (!is.null(resolution)) check_bin_size(h5, path, resolution)
  ""
}

# The bin size of a cooler group: NA when its bins vary (cooler writes
# "bin-type" "variable" and "bin-size" as the text "null").
cooler_bin_size <- function(g) {
  size <- h5_attribute(g, "bin-size", NA_real_)
  if (!is.numeric(size) || length(size) != 1) return(NA_real_)
  as.numeric(size)
}

check_bin_size <- function(g, path, resolution) {
  if (identical(h5_attribute(g, "bin-type", NA_character_), "variable")) {
    stop_quadrift("read_no_resolution", path, format_bp(resolution), "none: its bins vary in size")
  }
  size <- cooler_bin_size(g)
  if (!is.na(size) && size != resolution) {
    stop_quadrift("read_no_resolution", path, format_bp(resolution), format_bp(size))
  }
}

# f(object, ...), the object closed afterwards.
with_h5_object <- function(object, f, ...) {
  on.exit(object$close())
  f(object, ...)
}

# The attribute `name` of an HDF5 object (`absent` when it has none), its
# handle closed at once (hdf5r::h5attr() leaves that to the garbage
# collector, which keeps the file open).
h5_attribute <- function(object, name, absent) {
  if (!(name %in% hdf5r::h5attr_names(object))) return(absent)
  with_h5_object(object$attr_open(name), function(a) a$read())
}

# Whether each run of sorted pixels (list(i, j) in row-major order) starts
# after the previous one ends.
runs_in_order <- function(parts) {
  parts <- Filter(function(p) length(p$i) > 0, parts)
  if (length(parts) < 2) return(TRUE)
  at <- function(field, end) vapply(parts, function(p) p[[field]][if (end) length(p[[field]]) else 1L], 0L)
  i1 <- at("i", TRUE)[-length(parts)]
  j1 <- at("j", TRUE)[-length(parts)]
  i2 <- at("i", FALSE)[-1]
  j2 <- at("j", FALSE)[-1]
  all(i1 < i2 | (i1 == i2 & j1 < j2))
}
