# Juicer's .hic through strawr (suggested). straw() returns the observed
# records of one chromosome pair as (x, y, counts) with x and y the bin
# starts in bp; a bin whose normalisation vector is NaN gives NaN counts.

hic_source <- function(path, resolution) {
  if (!requireNamespace("strawr", quietly = TRUE)) stop_quadrift("read_needs_strawr", path)
  info <- tryCatch(list(chroms = strawr::readHicChroms(path),
                        resolutions = strawr::readHicBpResolutions(path),
                        norms = strawr::readHicNormTypes(path)),
                   error = function(e) stop_quadrift("read_unreadable", path, conditionMessage(e)))
  available <- sort(as.numeric(info$resolutions))
  if (is.null(resolution)) {
    if (length(available) != 1) stop_quadrift("read_choose_resolution", path, name_list(format_bp(available)))
    resolution <- available
  }
  if (!(resolution %in% available)) {
    stop_quadrift("read_no_resolution", path, format_bp(resolution), name_list(format_bp(available)))
  }
  ch <- info$chroms[toupper(info$chroms$name) != "ALL", , drop = FALSE]
  nb <- ceiling(ch$length / resolution)
  check_map_memory(path, sum(nb))
  chroms <- data.frame(chrom = as.character(ch$name), length = as.numeric(ch$length),
                       first = cumsum(c(0, nb[-length(nb)])) + 1, last = cumsum(nb),
                       stringsAsFactors = FALSE)
  n <- sum(nb)
  norms <- setdiff(as.character(info$norms), "NONE")
  balanced <- intersect(c("KR", "SCALE"), norms)[1]

  bin_table <- function() {
    k <- rep(seq_len(nrow(chroms)), nb)
    local <- sequence(nb) - 1
    data.frame(chrom = chroms$chrom[k], start = local * resolution,
               end = pmin((local + 1) * resolution, chroms$length[k]), stringsAsFactors = FALSE)
  }
  bins <- function(lo, hi) bin_table()[lo:hi, , drop = FALSE]
  pixels <- function(lo, hi, normalization, band) {
    norm <- switch(normalization, raw = "NONE", balanced = balanced, normalization)
    bt <- bins(lo, hi)
    # the chromosomes touched, each with its part of lo..hi in bp
    parts <- split(seq_len(nrow(bt)), factor(bt$chrom, levels = unique(bt$chrom)))
    loc <- lapply(names(parts), function(c) {
      rows <- parts[[c]]
      sprintf("%s:%s:%s", c, format_bp(bt$start[rows[1]]), format_bp(bt$end[rows[length(rows)]] - 1))
    })
    first_bin <- vapply(names(parts), function(c) lo + parts[[c]][1] - 1 - bt$start[parts[[c]][1]] / resolution, 0)
    out <- list()
    for (a in seq_along(loc)) for (b in a:length(loc)) {
      r <- tryCatch(strawr::straw(norm, path, loc[[a]], loc[[b]], "BP", as.integer(resolution)),
                    error = function(e) {
                      if (grepl("no data|not found|empty", conditionMessage(e), ignore.case = TRUE)) return(NULL)
                      stop_quadrift("read_unreadable", path, conditionMessage(e))
                    })
      if (is.null(r) || nrow(r) == 0) next
      i <- first_bin[a] + r$x / resolution
      j <- first_bin[b] + r$y / resolution
      out[[length(out) + 1]] <- pixels_in(i, j, r$counts, lo, hi, band)
    }
    px <- list(i = unlist(lapply(out, `[[`, "i")), j = unlist(lapply(out, `[[`, "j")),
               x = unlist(lapply(out, `[[`, "x")))
    if (is.null(px$i)) px <- list(i = numeric(0), j = numeric(0), x = numeric(0))
    masked <- rep(FALSE, hi - lo + 1)
    bad <- !is.finite(px$x)
    if (any(bad)) {
      # a bin without a normalisation value gives NaN in all its records
      without <- setdiff(c(px$i[bad], px$j[bad]), c(px$i[!bad], px$j[!bad]))
      masked[without - lo + 1] <- TRUE
    }
    px$masked <- masked
    px
  }
  list(format = "hic", file = path, n = n, resolution = resolution, chroms = chroms,
       normalizations = c("raw", norms), balanced = balanced,
       bins = bins, pixels = pixels, close = function() invisible(NULL))
}
