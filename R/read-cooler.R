# cooler's .cool and .mcool (HDF5) through hdf5r. The layout read:
#   chroms/name, chroms/length; bins/start, bins/end, bins/<weight>;
#   pixels/bin1_id, pixels/bin2_id, pixels/count (0-based, upper triangle,
#   sorted by bin1 then bin2); indexes/chrom_offset (first bin of each
#   chromosome, and the number of bins) and indexes/bin1_offset (first pixel
#   of each row, and the number of pixels). A .mcool holds one such group per
#   resolution under resolutions/<N>.

# Pixels read per chunk when only a band is kept (an option, so that the
# tests can make chunks tiny).
cooler_chunk <- function() getOption("quadrift.cooler_chunk", 2^20)

cooler_source <- function(path, group, resolution) {
  h5 <- tryCatch(hdf5r::H5File$new(path, mode = "r"), error = function(e) {
    stop_quadrift("cli_unreadable", path, conditionMessage(e))
  })
  ok <- FALSE
  on.exit(if (!ok) h5$close_all(), add = TRUE)
  root <- cooler_group(h5, path, group, resolution)
  g <- if (root == "") h5 else h5[[root]]
  for (needed in c("chroms/name", "chroms/length", "bins/start", "bins/end", "pixels/bin1_id",
                   "pixels/bin2_id", "pixels/count", "indexes/chrom_offset", "indexes/bin1_offset")) {
    if (!g$exists(needed)) stop_quadrift("read_not_cooler", path, needed)
  }
  check_cooler_resolution(path, g, root)
  read <- function(name, rows = NULL) {
    ds <- g[[name]]
    on.exit(ds$close())
    if (is.null(rows)) return(ds$read(flags = hdf5r::h5const$H5TOR_CONV_INT64_FLOAT_FORCE))
    if (rows[2] < rows[1]) return(numeric(0))
    ds$read(args = list(seq(rows[1], rows[2])), flags = hdf5r::h5const$H5TOR_CONV_INT64_FLOAT_FORCE)
  }
  names <- as.character(read("chroms/name"))
  chrom_offset <- read("indexes/chrom_offset")
  n <- check_cooler_index(path, g, names, as.numeric(read("chroms/length")), chrom_offset)
  chroms <- data.frame(chrom = names, length = as.numeric(read("chroms/length")),
                       first = chrom_offset[-length(chrom_offset)] + 1, last = chrom_offset[-1],
                       stringsAsFactors = FALSE)
  chroms <- chroms[chroms$last >= chroms$first, , drop = FALSE]
  bin_chrom <- rep(chroms$chrom, chroms$last - chroms$first + 1)
  weights <- setdiff(names(g[["bins"]]), c("chrom", "start", "end"))
  numeric_column <- function(w) {
    ds <- g[["bins"]][[w]]
    on.exit(ds$close())
    ds$get_type()$get_class() == hdf5r::h5const$H5T_FLOAT
  }
  weights <- weights[vapply(weights, numeric_column, NA)]
  bin_size <- if ("bin-size" %in% hdf5r::h5attr_names(g)) as.numeric(hdf5r::h5attr(g, "bin-size")) else NA_real_

  bins <- function(lo, hi) {
    data.frame(chrom = bin_chrom[lo:hi], start = read("bins/start", c(lo, hi)),
               end = read("bins/end", c(lo, hi)), stringsAsFactors = FALSE)
  }
  weight_of <- function(normalization, lo, hi) {
    column <- if (normalization == "balanced") "weight" else normalization
    w <- read(file.path("bins", column), c(lo, hi))
    divisive <- {
      ds <- g[["bins"]][[column]]
      on.exit(ds$close())
      "divisive_weights" %in% hdf5r::h5attr_names(ds) && isTRUE(as.logical(hdf5r::h5attr(ds, "divisive_weights")))
    }
    if (divisive) 1 / w else w
  }
  pixels <- function(lo, hi, normalization, band) {
    offsets <- read("indexes/bin1_offset", c(lo, hi + 1))
    first <- offsets[1] + 1
    last <- offsets[length(offsets)]
    check_cooler_rows(path, offsets, lo, hi, band, h5_length(g, "pixels/bin1_id"), cooler_chunk())
    step <- if (is.finite(band)) cooler_chunk() else max(1, last - first + 1)
    parts <- list()
    for (from in seq(first, max(first, last), by = step)) {
      to <- min(last, from + step - 1)
      if (to < from) break
      b1 <- read("pixels/bin1_id", c(from, to)) + 1
      b2 <- read("pixels/bin2_id", c(from, to)) + 1
      check_cooler_pixels(path, b1, b2, lo, hi, n)
      keep <- which(b2 <= hi & (b2 - b1) < band)
      x <- read("pixels/count", c(from, to))[keep]
      check_cooler_counts(path, x)
      parts[[length(parts) + 1]] <- list(i = b1[keep], j = b2[keep], x = as.double(x))
    }
    px <- list(i = unlist(lapply(parts, `[[`, "i")), j = unlist(lapply(parts, `[[`, "j")),
               x = unlist(lapply(parts, `[[`, "x")))
    if (is.null(px$i)) px <- list(i = numeric(0), j = numeric(0), x = numeric(0))
    masked <- rep(FALSE, hi - lo + 1)
    if (normalization != "raw") {
      w <- weight_of(normalization, lo, hi)
      masked <- !is.finite(w)
      px$x <- px$x * w[px$i - lo + 1] * w[px$j - lo + 1]
      # kept with the map, they give the counts back
      px$weights <- ifelse(masked, NA_real_, w)
    }
    px$masked <- masked
    px
  }
  ok <- TRUE
  list(format = "cool", file = path, n = n, resolution = bin_size, chroms = chroms,
       normalizations = c("raw", setdiff(weights, "weight")),
       balanced = if ("weight" %in% weights) "weight" else NA_character_,
       bins = bins, pixels = pixels, close = function() h5$close_all())
}

# The group of the cooler to read: the root of a .cool, or resolutions/<N>
# of a .mcool (from the URI or the resolution asked for).
cooler_group <- function(h5, path, group, resolution) {
  if (!is.null(group)) {
    if (!h5$exists(group)) stop_quadrift("read_no_group", path, group)
    if (!is.null(resolution) && h5$exists(file.path(group, "bins")) &&
        "bin-size" %in% hdf5r::h5attr_names(h5[[group]]) &&
        as.numeric(hdf5r::h5attr(h5[[group]], "bin-size")) != resolution) {
      stop_quadrift("read_no_resolution", path, format_bp(resolution), format_bp(hdf5r::h5attr(h5[[group]], "bin-size")))
    }
    return(group)
  }
  if (h5$exists("resolutions")) {
    available <- sort(as.numeric(names(h5[["resolutions"]])))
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
  if (!is.null(resolution) && "bin-size" %in% hdf5r::h5attr_names(h5)) {
    size <- as.numeric(hdf5r::h5attr(h5, "bin-size"))
    if (!is.na(size) && size != resolution) {
      stop_quadrift("read_no_resolution", path, format_bp(resolution), format_bp(size))
    }
  }
  ""
}
