#' Plot a contact map, with its domains
#'
#' A heatmap of the map on a log colour scale with its key, and the domains
#' of a segmentation outlined (the blocks' edges for a grid segmentation).
#' Two views:
#' \describe{
#'   \item{\code{"square"}}{the whole matrix, row 1 at the top;}
#'   \item{\code{"triangle"}}{the upper triangle turned by 45 degrees, the
#'     diagonal along the bottom, as genome browsers (HiGlass, Juicebox,
#'     pyGenomeTracks, hicPlotTADs) show a map: a domain is a triangle
#'     standing on its interval. When the segmentation has a boundary
#'     score track (see \code{\link{boundaries}}), it is drawn under the
#'     map on the same axis.}
#' }
#' Axes are in bp, kb or Mb, by the span shown, when the map has
#' coordinates (of one chromosome); the title names the chromosome (and
#' the region when the map is part of one), the resolution and the
#' normalisation. Masked bins, and pixels outside the band that was read,
#' are drawn grey: they are unknown, not zero; outlines stop at the band.
#'
#' Large maps are drawn at a coarser grain: blocks of \code{f x f} pixels
#' are averaged, with \code{f} the smallest factor that leaves at most
#' \code{max_pixels} rows, and the title says so.
#'
#' @param x a contact map (\code{\link{contact_map}},
#'   \code{\link{read_contacts}}).
#' @param segmentation \code{NULL}, or a segmentation of \code{x} made by
#'   \code{\link{segmentation}}, whose domains are outlined.
#' @param type \code{"square"} (the default) or \code{"triangle"}.
#' @param col the colours of the scale, low to high.
#' @param zlim the range of values mapped to the colours, in the map's
#'   units (values outside are drawn in the end colours); by default from
#'   the 1st percentile of the positive values to the largest.
#' @param max_pixels the largest number of rows drawn.
#' @param main the title; by default it names the map.
#' @param ... further graphical parameters for \code{image()} (square view).
#' @return Invisibly, \code{x}.
#' @seealso \code{\link{plot.quadrift_segmentation}}
#' @examples
#' f <- system.file("extdata", "hic.mcool", package = "quadrift")
#' m <- read_contacts(f, "chrA", resolution = 10000)
#' plot(m)
#' seg <- segmentation(m, band = 6)
#' plot(m, seg)
#' plot(m, seg, type = "triangle", zlim = c(0.01, 1))
#' @export
plot.quadrift_contacts <- function(x, segmentation = NULL, type = c("square", "triangle"), col = NULL,
                                   zlim = NULL, max_pixels = 1500, main = NULL, ...) {
  type <- check_choice(type, c("square", "triangle"), "type")
  if (!is.null(segmentation)) {
    check_segmentation(segmentation, "segmentation")
    if (!identical(as.integer(segmentation$dim), dim(x))) {
      stop_quadrift("plot_segmentation_dim", segmentation$dim[1], nrow(x))
    }
  }
  check_count(max_pixels, "max_pixels")
  if (!is.null(zlim) && !(is.numeric(zlim) && length(zlim) == 2 && all(is.finite(zlim)) &&
                          zlim[1] > 0 && zlim[2] > zlim[1])) {
    stop_quadrift("plot_zlim", describe_value(zlim))
  }
  if (is.null(col)) col <- grDevices::hcl.colors(100, "YlOrRd", rev = TRUE)
  n <- nrow(x)
  f <- max(1, ceiling(n / max(1, max_pixels)))
  Z <- coarse_values(x, f)
  pos <- map_axis(x)
  edges <- pos$edges[c(seq(1, n, by = f), n + 1)]

  if (is.null(zlim)) {
    positive <- Z[is.finite(Z) & Z > 0]
    if (!length(positive)) positive <- 1
    zlim <- c(max(min(positive), stats::quantile(positive, 0.01, names = FALSE)), max(positive))
  }
  zlim <- log10(zlim)
  if (zlim[1] >= zlim[2]) zlim <- zlim[1] + c(-0.5, 0.5)
  L <- ifelse(is.finite(Z) & Z > 0, pmin(pmax(log10(pmax(Z, 0)), zlim[1]), zlim[2]), zlim[1])
  L[is.na(Z)] <- NA
  if (is.null(main)) main <- map_title(x, f)

  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  track <- if (type == "triangle" && !is.null(segmentation)) score_track(segmentation) else NULL
  if (is.null(track)) {
    graphics::layout(matrix(1:2, 1), widths = c(6, 1))
  } else {
    graphics::layout(matrix(c(1, 3, 2, 0), 2), widths = c(6, 1), heights = c(3, 1))
  }
  if (type == "square") {
    draw_square(x, L, edges, pos, zlim, col, main, segmentation, ...)
  } else {
    draw_triangle(x, L, f, pos, zlim, col, main, segmentation)
  }
  draw_key(zlim, col, x$normalization)
  if (!is.null(track)) draw_track(track, pos)
  invisible(x)
}

draw_square <- function(x, L, edges, pos, zlim, col, main, segmentation, ...) {
  ticks <- axis_ticks(range(edges), pos)
  graphics::par(mar = c(4.2, axis_margin(ticks$labels), 3, 0.8), mgp = c(2.4, 0.7, 0))
  graphics::plot.new()
  graphics::plot.window(xlim = range(edges), ylim = rev(range(edges)), xaxs = "i", yaxs = "i", asp = 1)
  graphics::rect(edges[1], edges[length(edges)], edges[length(edges)], edges[1], col = "grey80", border = NA)
  # a raster needs equal cells (the last bin of a chromosome is shorter)
  regular <- length(unique(round(diff(edges), 9))) == 1
  graphics::image(edges, edges, t(L), zlim = zlim, col = col, add = TRUE, useRaster = regular, ...)
  graphics::axis(1, at = ticks$at, labels = ticks$labels)
  graphics::axis(2, at = ticks$at, labels = ticks$labels, las = 1)
  graphics::box()
  graphics::title(main = main, xlab = pos$label, ylab = pos$label)
  if (!is.null(pos$chrom_starts)) {
    graphics::abline(v = pos$chrom_starts, h = pos$chrom_starts, col = "grey40", lwd = 0.8)
  }
  if (!is.null(segmentation)) outline_segments(segmentation, pos$edges, x$band)
}

# The upper triangle turned by 45 degrees: pixel (i, j) at x = the middle of
# its two bins, y = half their distance, so that the diagonal lies along the
# bottom and a domain is a triangle on its interval.
draw_triangle <- function(x, L, f, pos, zlim, col, main, segmentation) {
  span <- range(pos$edges)
  n <- nrow(x)
  height <- (span[2] - span[1]) * min(1, x$band / n) / 2
  ticks <- axis_ticks(span, pos)
  graphics::par(mar = c(4.2, 3.6, 3, 0.8), mgp = c(2.4, 0.7, 0))
  graphics::plot.new()
  graphics::plot.window(xlim = span, ylim = c(0, height), xaxs = "i", yaxs = "i", asp = 1)
  colours <- col[pmax(1, pmin(length(col), 1 + floor((L - zlim[1]) / diff(zlim) * length(col))))]
  colours[is.na(L)] <- "grey80"
  # the square image turned about its top left corner, which goes to the
  # start of the diagonal; its side is the span over sqrt(2)
  side <- (span[2] - span[1]) / sqrt(2)
  graphics::clip(span[1], span[2], 0, height)
  graphics::rasterImage(grDevices::as.raster(matrix(colours, nrow(L))), span[1] + side / sqrt(2),
                        -side / sqrt(2), span[1] + side / sqrt(2) + side, -side / sqrt(2) + side,
                        angle = 45, interpolate = FALSE)
  if (!is.null(segmentation)) outline_triangles(segmentation, pos$edges, height)
  do.call(graphics::clip, as.list(graphics::par("usr")))
  graphics::axis(1, at = ticks$at, labels = ticks$labels)
  graphics::title(main = main, xlab = pos$label)
}

draw_key <- function(zlim, col, normalization) {
  graphics::par(mar = c(4.2, 0.6, 3, 3.6))
  key <- seq(zlim[1], zlim[2], length.out = length(col) + 1)
  graphics::image(1, key[-1] - diff(key) / 2, matrix(key[-1], 1), col = col, axes = FALSE,
                  xlab = "", ylab = "", useRaster = TRUE)
  ticks <- log_ticks(zlim)
  graphics::axis(4, at = log10(ticks), labels = number_labels(ticks), las = 1)
  graphics::mtext(normalization, side = 3, line = 0.6, cex = 0.8)
  graphics::box()
}

# The score track under the triangle: boundary_score(seg), a table with a
# score at the start of each bin (the edge before it) and whether a
# boundary was called there, when the segmentation has one.
score_track <- function(seg) {
  scorer <- get0("boundary_score", envir = asNamespace("quadrift"), inherits = FALSE)
  if (is.null(seg$bins) || is.null(seg$boundary_score) || !is.function(scorer)) return(NULL)
  track <- scorer(seg)
  if (!all(c("start", "score") %in% names(track)) || !nrow(track)) return(NULL)
  track
}

draw_track <- function(track, pos) {
  graphics::par(mar = c(1, 3.6, 0.5, 0.8), mgp = c(2.4, 0.7, 0))
  span <- range(pos$edges)
  graphics::plot(track$start, track$score, type = "l", xlim = span, xaxs = "i", xlab = "", ylab = "",
                 col = "grey30", xaxt = "n", las = 1)
  called <- if (is.null(track$boundary)) rep(FALSE, nrow(track)) else track$boundary
  graphics::points(track$start[called], track$score[called], pch = 19, cex = 0.6, col = "#08519c")
  graphics::mtext("boundary score", side = 3, line = -1, adj = 0.01, cex = 0.7)
}

# The values at grain f (means of f x f pixels over the known ones), with
# NA for masked bins and outside the band.
coarse_values <- function(x, f) {
  n <- nrow(x)
  known <- !x$masked
  if (f == 1) {
    Z <- as.matrix(x)
    if (is.finite(x$band)) Z[abs(row(Z) - col(Z)) >= x$band] <- NA
    return(Z)
  }
  m <- ceiling(n / f)
  A <- Matrix::sparseMatrix(i = seq_len(n), j = (seq_len(n) - 1) %/% f + 1, x = 1, dims = c(n, m))
  sums <- as.matrix(Matrix::t(A) %*% x$matrix %*% A)
  counts <- outer(as.vector(Matrix::t(A) %*% known), as.vector(Matrix::t(A) %*% known))
  Z <- sums / counts
  Z[counts == 0] <- NA
  if (is.finite(x$band)) Z[abs(row(Z) - col(Z)) * f >= x$band + f] <- NA
  Z
}

# Values 1, 2 and 5 times the powers of ten within 10^zlim (every digit when
# the range is short).
log_ticks <- function(zlim) {
  powers <- 10^(floor(zlim[1]):ceiling(zlim[2]))
  for (digits in list(1, c(1, 2, 5), 1:9)) {
    v <- sort(unique(as.vector(outer(digits, powers))))
    v <- v[log10(v) >= zlim[1] - 1e-9 & log10(v) <= zlim[2] + 1e-9]
    if (length(v) >= 3) return(v)
  }
  10^pretty(zlim)
}

# Numbers in one style: fixed notation, no trailing zeros, no padding.
number_labels <- function(v) {
  vapply(v, function(x) format(signif(x, 3), scientific = FALSE, drop0trailing = TRUE, trim = TRUE), "")
}

# Bin edges on the axis, in bp for one chromosome (the axis's unit, bp, kb
# or Mb, is chosen by its span), in bins otherwise (with the chromosome
# starts of a genome-wide map).
map_axis <- function(x) {
  n <- nrow(x)
  if (is.null(x$bins)) return(list(edges = seq(0.5, n + 0.5), label = "bin", unit = NA))
  b <- x$bins
  if (length(unique(b$chrom)) == 1 && all(b$start[-1] == b$end[-n])) {
    edges <- c(b$start, b$end[n])
    unit <- bp_unit(diff(range(edges)))
    return(list(edges = edges, label = sprintf("%s (%s)", b$chrom[1], names(unit)), unit = unit))
  }
  firsts <- which(!duplicated(b$chrom))
  list(edges = seq(0.5, n + 0.5), label = "bin", chrom_starts = firsts[-1] - 0.5, unit = NA)
}

# bp, kb or Mb: the largest unit in which the span is at least 2.
bp_unit <- function(span) {
  units <- c(Mb = 1e6, kb = 1e3, bp = 1)
  units[which(span >= 2 * units)[1] %|% 3]
}

`%|%` <- function(a, b) if (is.na(a)) b else a

# Tick positions (in the axis's coordinates) and their labels in its unit,
# with as many decimals as the step between ticks needs.
axis_ticks <- function(range, pos) {
  if (is.na(pos$unit)) {
    at <- pretty(range)
    at <- at[at >= range[1] & at <= range[2]]
    return(list(at = at, labels = number_labels(at)))
  }
  at <- pretty(range / pos$unit) * pos$unit
  at <- at[at >= range[1] - 1e-9 & at <= range[2] + 1e-9]
  step <- if (length(at) > 1) min(diff(at)) / pos$unit else 1
  digits <- max(0, -floor(log10(step) + 1e-9))
  list(at = at, labels = formatC(at / pos$unit, format = "f", digits = digits, big.mark = ","))
}

# The left margin, in lines, that fits the y labels beside their title.
axis_margin <- function(labels) {
  width <- max(graphics::strwidth(labels, units = "inches", cex = graphics::par("cex.axis")))
  max(4.2, width / graphics::par("csi") + 2.6)
}

map_title <- function(x, f) {
  where <- if (is.null(x$bins)) "contact map" else if (length(x$chrom) == 1) {
    region_text(x)
  } else {
    sprintf("%d chromosomes", length(x$chrom))
  }
  res <- if (is.na(x$resolution)) "" else sprintf(", %s bins", format_length(x$resolution))
  grain <- if (f > 1) sprintf(" (drawn at %d x %d bins)", f, f) else ""
  norm <- if (is.na(x$normalization) || x$normalization == "none") "" else paste(",", x$normalization)
  sprintf("%s%s%s%s", where, res, norm, grain)
}

# The chromosome, with the region when the map is part of it: chrIV, or
# chrIV:1.2-1.45 Mb.
region_text <- function(x) {
  start <- min(x$bins$start)
  end <- max(x$bins$end)
  len <- x$chrom_lengths[x$chrom]
  if (start == 0 && !is.null(len) && isTRUE(end == len)) return(x$chrom)
  unit <- bp_unit(end - start)
  step <- if (is.na(x$resolution)) 1 else x$resolution
  digits <- max(0, min(3, -floor(log10(step / unit) + 1e-9)))
  sprintf("%s:%s-%s %s", x$chrom, formatC(start / unit, format = "f", digits = digits, big.mark = ","),
          formatC(end / unit, format = "f", digits = digits, big.mark = ","), names(unit))
}

format_length <- function(bp) {
  if (bp >= 1e6 && bp %% 1e5 == 0) return(paste0(bp / 1e6, " Mb"))
  if (bp >= 1e3 && bp %% 100 == 0) return(paste0(bp / 1e3, " kb"))
  paste0(bp, " bp")
}

# The domains of a segmentation in index space (bin edges 0..n), as the
# part of each square that lies in the band: the square itself, or a
# hexagon when the domain is wider than the band.
domain_outlines <- function(seg, band) {
  if (is.null(seg$domains_table)) return(list())
  d <- domain_squares(seg)  # every level, wider lines for coarser ones
  lapply(seq_len(nrow(d)), function(k) {
    lo <- d$start[k] - 1
    hi <- d$end[k]
    if (!is.finite(band) || hi - lo <= band) return(list(x = c(lo, hi, hi, lo), y = c(lo, lo, hi, hi), lwd = d$lwd[k]))
    list(x = c(lo, lo + band, hi, hi, hi - band, lo), y = c(lo, lo, hi - band, hi, hi, lo + band), lwd = d$lwd[k])
  })
}

# Index space (bin edges 0..n) to the axis's coordinates.
edge_position <- function(edges, k) stats::approx(seq_along(edges) - 1, edges, k)$y

# Domains as squares on the diagonal, cut at the band; a grid's blocks by
# their edges.
outline_segments <- function(seg, edges, band) {
  if (!is.null(seg$domains_table)) {
    for (o in domain_outlines(seg, band)) {
      graphics::polygon(edge_position(edges, o$x), edge_position(edges, o$y), border = "#08519c", lwd = o$lwd)
    }
    return(invisible())
  }
  span <- range(edges)
  lo <- function(k) edges[k]
  if (length(seg$row_breaks)) graphics::segments(span[1], lo(seg$row_breaks), span[2], lo(seg$row_breaks),
                                                 col = "#08519c", lwd = 1.5)
  if (length(seg$col_breaks)) graphics::segments(lo(seg$col_breaks), span[1], lo(seg$col_breaks), span[2],
                                                 col = "#08519c", lwd = 1.5)
}

# The same in the triangle: a domain is the triangle on its interval (cut
# at the band by the clipping region); a grid's breaks are the lines at 45
# degrees from each break.
outline_triangles <- function(seg, edges, height) {
  if (!is.null(seg$domains_table)) {
    d <- domain_squares(seg)
    s <- edges[d$start]
    e <- edges[d$end + 1]
    for (k in seq_along(s)) {
      graphics::polygon(c(s[k], (s[k] + e[k]) / 2, e[k]), c(0, (e[k] - s[k]) / 2, 0), border = "#08519c",
                        lwd = d$lwd[k])
    }
    return(invisible())
  }
  span <- range(edges)
  rows <- edges[seg$row_breaks]
  cols <- edges[seg$col_breaks]
  # a row break at p bounds the pixels (p, j > p): the line up to the right;
  # a column break the pixels (i < p, p): up to the left
  if (length(rows)) graphics::segments(rows, 0, rows + (span[2] - rows) / 2, (span[2] - rows) / 2,
                                       col = "#08519c", lwd = 1.5)
  if (length(cols)) graphics::segments(cols, 0, cols - (cols - span[1]) / 2, (cols - span[1]) / 2,
                                       col = "#08519c", lwd = 1.5)
}
