#' Plot a contact map, with its domains
#'
#' A heatmap of the map on a log colour scale with its key, row 1 at the
#' top, axes in Mb when the map has coordinates (of one chromosome), and the
#' domains of a segmentation outlined (the blocks' edges for a grid
#' segmentation). The title names the chromosome, the region, the
#' resolution and the normalisation. Masked bins, and pixels outside the
#' band that was read, are drawn grey: they are unknown, not zero.
#'
#' Large maps are drawn at a coarser grain: blocks of \code{f x f} pixels
#' are averaged, with \code{f} the smallest factor that leaves at most
#' \code{max_pixels} rows, and the title says so.
#'
#' @param x a contact map (\code{\link{contact_map}},
#'   \code{\link{read_contacts}}).
#' @param segmentation \code{NULL}, or a segmentation of \code{x} made by
#'   \code{\link{segmentation}}, whose domains are outlined.
#' @param col the colours of the scale, low to high.
#' @param max_pixels the largest number of rows drawn.
#' @param main the title; by default it names the map.
#' @param score whether to draw the boundary score of the segmentation
#'   (\code{\link{boundary_score}}) under the map, one bar per bin edge:
#'   above 0 at its boundaries, below elsewhere.
#' @param ... further graphical parameters for \code{image()}.
#' @return Invisibly, \code{x}.
#' @seealso \code{\link{plot.quadrift_segmentation}}
#' @examples
#' f <- system.file("extdata", "hic.mcool", package = "quadrift")
#' m <- read_contacts(f, "chrA", resolution = 10000)
#' plot(m)
#' plot(m, segmentation(m, band = 6))
#' @export
plot.quadrift_contacts <- function(x, segmentation = NULL, col = NULL, max_pixels = 1500,
                                   main = NULL, score = FALSE, ...) {
  if (!is.null(segmentation)) {
    check_segmentation(segmentation, "segmentation")
    if (!identical(as.integer(segmentation$dim), dim(x))) {
      stop_quadrift("plot_segmentation_dim", segmentation$dim[1], nrow(x))
    }
  }
  check_count(max_pixels, "max_pixels")
  check_flag(score, "score")
  track <- if (score) {
    if (is.null(segmentation)) stop_quadrift("no_boundary_score", "segmentation")
    boundary_score(segmentation)
  }
  if (is.null(col)) col <- grDevices::hcl.colors(100, "YlOrRd", rev = TRUE)
  n <- nrow(x)
  f <- max(1, ceiling(n / max(1, max_pixels)))
  Z <- coarse_values(x, f)
  pos <- map_axis(x)
  edges <- pos$edges[c(seq(1, n, by = f), n + 1)]

  positive <- Z[is.finite(Z) & Z > 0]
  if (!length(positive)) positive <- 1
  zlim <- log10(c(max(min(positive), stats::quantile(positive, 0.01, names = FALSE)), max(positive)))
  if (zlim[1] >= zlim[2]) zlim <- zlim[1] + c(-0.5, 0.5)
  L <- ifelse(is.finite(Z) & Z > 0, pmin(pmax(log10(pmax(Z, 0)), zlim[1]), zlim[2]), zlim[1])
  L[is.na(Z)] <- NA

  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  if (is.null(track)) graphics::layout(matrix(1:2, 1), widths = c(6, 1)) else
    graphics::layout(matrix(c(1, 2, 3, 0), 2, byrow = TRUE), widths = c(6, 1), heights = c(6, 1.6))
  graphics::par(mar = c(4.2, 4.2, 3, 0.8), mgp = c(2.4, 0.7, 0))
  if (is.null(main)) main <- map_title(x, f)
  graphics::plot.new()
  graphics::plot.window(xlim = range(edges), ylim = rev(range(edges)), xaxs = "i", yaxs = "i", asp = 1)
  graphics::rect(edges[1], edges[length(edges)], edges[length(edges)], edges[1], col = "grey80", border = NA)
  # a raster needs equal cells (the last bin of a chromosome is shorter)
  regular <- length(unique(round(diff(edges), 9))) == 1
  graphics::image(edges, edges, t(L), zlim = zlim, col = col, add = TRUE, useRaster = regular, ...)
  graphics::axis(1)
  graphics::axis(2, las = 1)
  graphics::box()
  graphics::title(main = main, xlab = pos$label, ylab = pos$label)
  if (!is.null(pos$chrom_starts)) {
    graphics::abline(v = pos$chrom_starts, h = pos$chrom_starts, col = "grey40", lwd = 0.8)
  }
  if (!is.null(segmentation)) outline_segments(segmentation, pos$edges)
  map_region <- list(plt = graphics::par("plt"), usr = graphics::par("usr"))

  graphics::par(mar = c(4.2, 0.6, 3, 3.6))
  key <- seq(zlim[1], zlim[2], length.out = length(col) + 1)
  graphics::image(1, key[-1] - diff(key) / 2, matrix(key[-1], 1), col = col, axes = FALSE,
                  xlab = "", ylab = "", useRaster = TRUE)
  ticks <- log_ticks(zlim)
  graphics::axis(4, at = log10(ticks), labels = format(ticks, digits = 2, drop0trailing = TRUE), las = 1)
  graphics::mtext(x$normalization, side = 3, line = 0.6, cex = 0.8)
  graphics::box()
  if (!is.null(track)) score_track(track, pos$edges, map_region)
  invisible(x)
}

# The boundary score under the map: one bar per inner bin edge, at the
# edge's position, on the map's horizontal scale (its plot region and
# user coordinates, `region`).
score_track <- function(track, edges, region) {
  graphics::par(plt = c(region$plt[1:2], 0.12, 0.9), mgp = c(2.4, 0.7, 0))
  at <- edges[track$bin]
  value <- track$score
  lim <- range(c(0, value), na.rm = TRUE, finite = TRUE)
  graphics::plot.new()
  graphics::plot.window(xlim = region$usr[1:2], ylim = lim, xaxs = "i")
  graphics::segments(at, 0, at, value, col = ifelse(!is.na(value) & value > 0, "#08519c", "grey60"))
  graphics::abline(h = 0, col = "grey30")
  graphics::axis(2, las = 1, cex.axis = 0.8)
  graphics::mtext("boundary score", side = 2, line = 3, cex = 0.7)
  graphics::box()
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

# Bin edges on the axis: Mb for one chromosome, bins otherwise (with the
# chromosome starts of a genome-wide map).
map_axis <- function(x) {
  n <- nrow(x)
  if (is.null(x$bins)) return(list(edges = seq(0.5, n + 0.5), label = "bin"))
  b <- x$bins
  if (length(unique(b$chrom)) == 1 && all(b$start[-1] == b$end[-n])) {
    return(list(edges = c(b$start, b$end[n]) / 1e6, label = sprintf("%s (Mb)", b$chrom[1])))
  }
  firsts <- which(!duplicated(b$chrom))
  list(edges = seq(0.5, n + 0.5), label = "bin", chrom_starts = firsts[-1] - 0.5)
}

map_title <- function(x, f) {
  where <- if (is.null(x$bins)) "contact map" else if (length(x$chrom) == 1) {
    sprintf("%s:%s-%s Mb", x$chrom, format_mb(min(x$bins$start)), format_mb(max(x$bins$end)))
  } else {
    sprintf("%d chromosomes", length(x$chrom))
  }
  res <- if (is.na(x$resolution)) "" else sprintf(", %s bins", format_length(x$resolution))
  grain <- if (f > 1) sprintf(" (drawn at %d x %d bins)", f, f) else ""
  sprintf("%s%s%s", where, res, grain)
}

format_mb <- function(bp) format(bp / 1e6, trim = TRUE, drop0trailing = TRUE)
format_length <- function(bp) {
  if (bp >= 1e6 && bp %% 1e5 == 0) return(paste0(bp / 1e6, " Mb"))
  if (bp >= 1e3 && bp %% 100 == 0) return(paste0(bp / 1e3, " kb"))
  paste0(bp, " bp")
}

# Domains as squares on the diagonal; a grid's blocks by their edges.
outline_segments <- function(seg, edges) {
  lo <- function(k) edges[k]
  hi <- function(k) edges[k + 1]
  if (!is.null(seg$domains_table)) {
    d <- domain_squares(seg)
    if (nrow(d)) graphics::rect(lo(d$start), hi(d$end), hi(d$end), lo(d$start), border = "#08519c", lwd = d$lwd)
    return(invisible())
  }
  span <- range(edges)
  if (length(seg$row_breaks)) graphics::segments(span[1], lo(seg$row_breaks), span[2], lo(seg$row_breaks),
                                                 col = "#08519c", lwd = 1.5)
  if (length(seg$col_breaks)) graphics::segments(lo(seg$col_breaks), span[1], lo(seg$col_breaks), span[2],
                                                 col = "#08519c", lwd = 1.5)
}
