# The tables of a cooler checked against each other before the reader
# (R/read-cooler.R) trusts the sizes and indices they declare: a few-KB
# file can claim a billion bins, name bins outside its table or hold
# counts that are not numbers. Lengths come from the datasets' dimensions,
# so nothing is read to learn them.

h5_length <- function(g, name) {
  ds <- g[[name]]
  on.exit(ds$close())
  prod(as.numeric(ds$dims))
}

h5_element <- function(g, name, k) {
  ds <- g[[name]]
  on.exit(ds$close())
  as.numeric(ds$read(args = list(k), flags = hdf5r::h5const$H5TOR_CONV_INT64_FLOAT_FORCE))
}

cooler_inconsistent <- function(path, ...) stop_quadrift("read_cooler_inconsistent", path, sprintf(...))

# The chromosome table, the bin table and the two indexes agree, and the
# bins fit the memory budget.
check_cooler_index <- function(path, g, names, lengths, chrom_offset) {
  k <- length(names)
  check_chrom_text(names, path)
  if (length(lengths) != k) {
    cooler_inconsistent(path, "chroms/length holds %d values for the %d names of chroms/name", length(lengths), k)
  }
  if (anyNA(lengths) || any(lengths < 0)) cooler_inconsistent(path, "chroms/length holds a negative or missing length")
  if (length(chrom_offset) != k + 1) {
    cooler_inconsistent(path, "indexes/chrom_offset holds %d values for %d chromosomes (one more is needed)",
                        length(chrom_offset), k)
  }
  if (anyNA(chrom_offset) || chrom_offset[1] != 0 || any(diff(chrom_offset) < 0)) {
    cooler_inconsistent(path, "indexes/chrom_offset does not rise from 0")
  }
  n <- chrom_offset[k + 1]
  for (table in c("bins/start", "bins/end", if (g$exists("bins/chrom")) "bins/chrom")) {
    rows <- h5_length(g, table)
    if (rows != n) {
      cooler_inconsistent(path, "indexes/chrom_offset ends at %s bins, but %s holds %s", format_count(n), table,
                          format_count(rows))
    }
  }
  if (h5_length(g, "indexes/bin1_offset") != n + 1) {
    cooler_inconsistent(path, "indexes/bin1_offset holds %s values for %s bins (one more is needed)",
                        format_count(h5_length(g, "indexes/bin1_offset")), format_count(n))
  }
  # (the chromosome of every bin is kept while the file is open)
  check_map_memory(path, n)
  if (g$exists("bins/chrom")) {
    ds <- g[["bins/chrom"]]
    code <- tryCatch(ds$read_low_level(mem_type = hdf5r::h5types$H5T_NATIVE_INT), finally = ds$close())
    expected <- rep(seq_len(k) - 1L, diff(chrom_offset))
    bad <- which(code != expected)[1]
    if (!is.na(bad)) {
      cooler_inconsistent(path, "bins/chrom puts bin %s on chromosome %s, but indexes/chrom_offset puts it on %s",
                          format_count(bad - 1), describe_chrom(names, code[bad]), describe_chrom(names, expected[bad]))
    }
  }
  nnz <- h5_length(g, "pixels/bin1_id")
  for (column in c("pixels/bin2_id", "pixels/count")) {
    if (h5_length(g, column) != nnz) {
      cooler_inconsistent(path, "pixels/bin1_id holds %s values, but %s holds %s", format_count(nnz), column,
                          format_count(h5_length(g, column)))
    }
  }
  last <- h5_element(g, "indexes/bin1_offset", n + 1)
  if (last != nnz) {
    cooler_inconsistent(path, "indexes/bin1_offset ends at pixel %s, but the pixel table holds %s",
                        format_count(last), format_count(nnz))
  }
  invisible(n)
}

describe_chrom <- function(names, code) {
  if (is.na(code) || code < 0 || code >= length(names)) sprintf("number %s", format(code)) else names[code + 1]
}

# The row index of bins lo..hi rises within the pixel table, and what it
# says is to be read fits the budget (a band keeps at most `band` pixels a
# row, read a chunk at a time).
check_cooler_rows <- function(path, offsets, lo, hi, band, nnz, chunk) {
  if (anyNA(offsets) || any(diff(offsets) < 0) || offsets[1] < 0 || offsets[length(offsets)] > nnz) {
    cooler_inconsistent(path, "indexes/bin1_offset does not rise within the %s pixels for bins %s to %s",
                        format_count(nnz), format_count(lo - 1), format_count(hi - 1))
  }
  count <- offsets[length(offsets)] - offsets[1]
  kept <- if (is.finite(band)) min(count, band * (hi - lo + 1)) + min(count, chunk) else count
  check_map_memory(path, hi - lo + 1, kept)
}

# A run of pixels as read (0-based bin2 ids; bin1 comes from the row
# index): each bin2 within the bin table, each count finite.
check_cooler_pixels <- function(path, bin2, count, n) {
  bad <- which(is.na(bin2) | bin2 < 0 | bin2 >= n)[1]
  if (!is.na(bad)) {
    cooler_inconsistent(path, "pixels/bin2_id holds %s, outside the %s bins", format(bin2[bad], scientific = FALSE),
                        format_count(n))
  }
  bad <- which(!is.finite(count))[1]
  if (!is.na(bad)) cooler_inconsistent(path, "pixels/count holds %s, not a finite number", format(count[bad]))
}

# A group resolutions/<N> of a .mcool holds bins of N bp: its bin-size says
# so, and so does its first bin (shorter only when its chromosome is).
check_cooler_resolution <- function(path, g, root) {
  named <- suppressWarnings(as.numeric(sub("^resolutions/", "", root)))
  if (!grepl("^resolutions/", root) || is.na(named)) return(invisible())
  size <- if ("bin-size" %in% hdf5r::h5attr_names(g)) suppressWarnings(as.numeric(hdf5r::h5attr(g, "bin-size")))
  if (length(size) == 1 && !is.na(size) && size != named) {
    cooler_inconsistent(path, "the group %s holds bins of %s bp (its bin-size)", root, format_bp(size))
  }
  if (h5_length(g, "bins/start") > 0) {
    width <- h5_element(g, "bins/end", 1) - h5_element(g, "bins/start", 1)
    first_chrom <- h5_element(g, "chroms/length", 1)
    if (width > named || (width < named && width < first_chrom)) {
      cooler_inconsistent(path, "the group %s holds bins of %s bp", root, format_bp(width))
    }
  }
}
