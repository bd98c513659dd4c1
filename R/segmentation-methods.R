# The methods of a segmentation: print(), summary(), fitted(), as.matrix()
# and plot().

#' @export
print.quadrift_segmentation <- function(x, max_rows = 20, ...) {
  check_dots_empty("print", ...)
  what <- if (x$method == "path") sprintf("at step %d", x$step) else
    sprintf("by the %s model", if (x$model == "domains") "domain" else x$model)
  cat(sprintf("Segmentation of a %d x %d matrix %s: ", x$dim[1], x$dim[2], what))
  if (x$model == "domains" && !is.null(x$domains_table)) {
    kinds <- table(factor(x$domains_table$kind, c("domain", "gap")))
    cat(sprintf("%d domains, %d gaps\n", kinds[["domain"]], kinds[["gap"]]))
  } else {
    cat(sprintf("%d x %d blocks%s\n", length(x$row_breaks) + 1, length(x$col_breaks) + 1,
                if (isTRUE(x$shared)) ", shared breaks" else ""))
  }
  if (!is.na(x$criterion)) {
    cat(sprintf("criterion: %s", x$criterion))
    if (!is.na(x$sigma2)) cat(sprintf(", noise variance %s", format(x$sigma2, digits = 4)))
    cat("\n")
  }
  if (!is.null(x$masked) && any(x$masked)) cat(sprintf("%d masked bins\n", sum(x$masked)))
  if (!is.null(x$stability)) cat(stability_summary(x), "\n", sep = "")
  if (!is.null(x$domain_levels)) {
    count <- tapply(x$domain_levels$kind == "domain", factor(x$domain_levels$tier, x$levels), sum)
    cat(sprintf("levels: %s (see domains(x, level = ))\n",
                paste(sprintf("%s with %d domains", names(count), count), collapse = ", ")))
  }
  if (x$model == "domains" && !is.null(x$domains_table)) {
    table <- x$domains_table
    # a level at rounding error from zero (a background of distance-normalised
    # values) is zero, not 8.25e-18
    scale <- max(abs(table$level), if (is.finite(x$sigma2)) sqrt(x$sigma2) else 0, na.rm = TRUE)
    table$level[abs(table$level) < 1e-9 * scale] <- 0
    print_head(table, max_rows, "domains and gaps")
  } else {
    cat("row breaks:   ", format_breaks(x$row_breaks), "\n", sep = "")
    cat("column breaks:", format_breaks(x$col_breaks), "\n", sep = "")
    print_head(x$blocks, max_rows, "blocks")
  }
  invisible(x)
}

format_breaks <- function(b) if (length(b)) paste0(" ", paste(b, collapse = " ")) else " none"

#' Summaries, fitted matrices and plots of a segmentation
#'
#' \code{fitted()} and \code{as.matrix()} give the matrix the model
#' describes: the block means of the grid model, or for the domain model the
#' level of each domain on its square and the background elsewhere in the
#' band. Masked bins, and for the domain model pixels outside the band, are
#' \code{NA}. \code{plot()} draws that matrix (or \code{data}, when given)
#' with the boundaries over it.
#'
#' @param object,x a segmentation made by \code{\link{segmentation}}, or its
#'   summary.
#' @param data for \code{plot}: the data to draw under the boundaries, a
#'   matrix, a quadrift fit or a contact map (drawn by
#'   \code{\link{plot.quadrift_contacts}}, with its coordinates and a log
#'   colour key); by default the fitted matrix.
#' @param col the colours of the heatmap.
#' @param ... unused by \code{summary}, \code{fitted} and \code{as.matrix};
#'   graphical parameters for \code{plot}.
#' @return \code{summary}: an object of class
#'   \code{"summary.quadrift_segmentation"}, a list with the model, method,
#'   dimensions, the numbers of row and column segments (or of domains and
#'   gaps), the residual sum of squares, the criterion and noise variance,
#'   and the quartiles of the segment lengths. \code{fitted},
#'   \code{as.matrix}: the matrix. \code{plot}: \code{x}, invisibly.
#' @examples
#' set.seed(3)
#' sim <- simulate_blocks(40, breaks = c(9, 17, 30), sd = 0.3)
#' seg <- segmentation(sim$Y)
#' summary(seg)
#' range(fitted(seg) - sim$mean)
#' plot(seg, data = sim$Y)
#' @name segmentation-methods
NULL

#' @rdname segmentation-methods
#' @export
summary.quadrift_segmentation <- function(object, ...) {
  check_dots_empty("summary", ...)
  lengths_of <- function(breaks, n) diff(c(1L, breaks, n + 1L))
  domains <- object$model == "domains" && !is.null(object$domains_table)
  seg_lengths <- if (domains) {
    d <- object$domains_table
    d$end[d$kind == "domain"] - d$start[d$kind == "domain"] + 1L
  } else {
    c(lengths_of(object$row_breaks, object$dim[1]),
      if (isTRUE(object$shared)) NULL else lengths_of(object$col_breaks, object$dim[2]))
  }
  structure(list(
    model = object$model, method = object$method, dim = object$dim, step = object$step,
    row_segments = length(object$row_breaks) + 1L, col_segments = length(object$col_breaks) + 1L,
    domains = if (domains) sum(object$domains_table$kind == "domain") else NA_integer_,
    gaps = if (domains) sum(object$domains_table$kind == "gap") else NA_integer_,
    rss = object$rss, criterion = object$criterion, sigma2 = object$sigma2,
    lengths = if (length(seg_lengths)) stats::quantile(seg_lengths) else NULL
  ), class = "summary.quadrift_segmentation")
}

#' @rdname segmentation-methods
#' @export
print.summary.quadrift_segmentation <- function(x, ...) {
  check_dots_empty("print", ...)
  cat(sprintf("%s model (%s) on a %d x %d matrix%s\n", x$model, x$method, x$dim[1], x$dim[2],
              if (is.na(x$step)) "" else sprintf(", path step %d", x$step)))
  if (!is.na(x$domains)) {
    cat(sprintf("domains: %d, gaps: %d\n", x$domains, x$gaps))
  } else {
    cat(sprintf("segments: %d rows x %d columns (%d blocks)\n", x$row_segments, x$col_segments,
                x$row_segments * x$col_segments))
  }
  if (!is.na(x$rss)) cat(sprintf("residual sum of squares: %s\n", format(x$rss, digits = 6)))
  if (!is.na(x$criterion)) {
    cat(sprintf("criterion: %s%s\n", x$criterion,
                if (is.na(x$sigma2)) "" else sprintf(", noise variance %s", format(x$sigma2, digits = 4))))
  }
  if (!is.null(x$lengths)) {
    cat("segment lengths (min, quartiles, max):", format(x$lengths, digits = 4), "\n")
  }
  invisible(x)
}

#' @rdname segmentation-methods
#' @export
fitted.quadrift_segmentation <- function(object, ...) {
  check_dots_empty("fitted", ...)
  if (object$model == "domains" && !is.null(object$domains_table)) {
    M <- domain_level_matrix(object)
  } else {
    b <- object$blocks
    rseg <- findInterval(seq_len(object$dim[1]), c(1L, object$row_breaks))
    cseg <- findInterval(seq_len(object$dim[2]), c(1L, object$col_breaks))
    R <- length(object$row_breaks) + 1L
    M <- matrix(b$mean[rep(rseg, times = object$dim[2]) + R * (rep(cseg, each = object$dim[1]) - 1L)],
                object$dim[1], object$dim[2])
  }
  if (!is.null(object$masked)) {
    M[object$masked, ] <- NA
    M[, object$masked] <- NA
  }
  M
}

#' @rdname segmentation-methods
#' @export
as.matrix.quadrift_segmentation <- function(x, ...) {
  check_dots_empty("as.matrix", ...)
  fitted.quadrift_segmentation(x)
}

# The domain model's matrix: each domain's level on its square, the
# background elsewhere in the band, NA outside the band.
domain_level_matrix <- function(seg) {
  n <- seg$dim[1]
  band <- if (is.null(seg$band) || is.na(seg$band)) n else min(seg$band, n)
  M <- matrix(NA_real_, n, n)
  M[abs(row(M) - col(M)) < band] <- seg$background
  d <- seg$domains_table[seg$domains_table$kind == "domain", , drop = FALSE]
  for (i in seq_len(nrow(d))) {
    idx <- d$start[i]:d$end[i]
    square <- M[idx, idx, drop = FALSE]
    square[!is.na(square)] <- d$level[i]
    M[idx, idx] <- square
  }
  M
}

#' @rdname segmentation-methods
#' @export
plot.quadrift_segmentation <- function(x, data = NULL, col = NULL, ...) {
  if (inherits(data, "quadrift_contacts")) return(plot.quadrift_contacts(data, x, col = col, ...))
  M <- if (is.null(data)) fitted(x) else segmentation_input(data)$Y
  if (!identical(dim(M), x$dim)) stop_quadrift("not_square", "data", nrow(M), ncol(M))
  what <- if (x$model == "domains" && !is.null(x$domains_table)) {
    sprintf("%d domains", sum(x$domains_table$kind == "domain"))
  } else {
    sprintf("%d x %d blocks", length(x$row_breaks) + 1, length(x$col_breaks) + 1)
  }
  draw_segmentation(x, M, col, sprintf("%s model: %s", if (x$model == "domains") "domain" else x$model, what),
                    ...)
  invisible(x)
}

# The heatmap of M, row 1 at the top, with the blocks (or the squares of the
# domains) of `seg` drawn over it: the plot of a segmentation and of a fit.
draw_segmentation <- function(seg, M, col, main, ...) {
  if (is.null(col)) col <- grDevices::hcl.colors(64, "YlOrRd", rev = TRUE)
  nr <- seg$dim[1]
  nc <- seg$dim[2]
  graphics::image(seq_len(nc), seq_len(nr), t(M), ylim = c(nr + 0.5, 0.5), col = col,
                  xlab = "column", ylab = "row", asp = 1, useRaster = TRUE, main = main, ...)
  line_col <- "#2166ac"
  if (seg$model == "domains" && !is.null(seg$domains_table)) {
    d <- domain_squares(seg)
    if (nrow(d)) graphics::rect(d$start - 0.5, d$end + 0.5, d$end + 0.5, d$start - 0.5,
                                border = line_col, lwd = d$lwd)
  } else {
    if (length(seg$row_breaks)) {
      graphics::segments(0.5, seg$row_breaks - 0.5, nc + 0.5, seg$row_breaks - 0.5, col = line_col, lwd = 2)
    }
    if (length(seg$col_breaks)) {
      graphics::segments(seg$col_breaks - 0.5, 0.5, seg$col_breaks - 0.5, nr + 0.5, col = line_col, lwd = 2)
    }
    graphics::rect(0.5, nr + 0.5, nc + 0.5, 0.5, border = line_col, lwd = 2)
  }
}
