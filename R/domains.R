# The domain model's segmentation object, its accessors (domains(),
# boundaries()) and methods. segmentation(model = "domains") builds it
# through domain_segmentation().

# The data, coordinates and defaults of x: a contact map, a quadrift fit (of
# a contact map or of a matrix) or a square matrix.
domain_input <- function(x) {
  if (inherits(x, "quadrift_contacts")) {
    return(list(map = x, transform = "auto"))
  }
  if (inherits(x, "quadrift")) {
    if (inherits(x$contacts, "quadrift_contacts")) return(list(map = x$contacts, transform = "auto"))
    return(list(map = contact_map(x$Y), transform = "none"))
  }
  list(map = contact_map(x), transform = "none")
}

# The segmentation of x by the domain model, as a "quadrift_segmentation".
# Arguments as segmentation(); transform = NULL takes "auto" for contact
# maps and "none" for matrices.
domain_segmentation <- function(x, k = NULL, criterion = "bic", band = NULL, max_size = NULL,
                                normalize = NULL, transform = NULL) {
  input <- domain_input(x)
  map <- input$map
  n <- nrow(map$matrix)
  if (sum(!map$masked) < 2) stop_quadrift("domain_all_masked", "x")
  sizes <- domain_sizes(band, max_size, n, map$resolution, map$band)
  if (is.null(transform)) transform <- input$transform
  if (is.null(normalize)) normalize <- "distance"
  t <- transform_matrix(map$matrix, transform, sizes$band, map$masked)
  fit <- fit_domain_model(t$matrix, map$masked, sizes$band, sizes$max_size, k, criterion,
                          normalize, map$resolution, map$band)
  structure(c(list(model = "domains", method = "exact", step = NA_integer_,
                   dim = c(n, n), n = n),
              fit,
              list(masked = map$masked, bins = map$bins, resolution = map$resolution,
                   chrom = map$chrom, normalization = map$normalization, file = map$file,
                   transform = t$info$name, transform_scale = t$info$scale)),
            class = c("quadrift_domain_segmentation", "quadrift_segmentation"))
}

check_segmentation <- function(seg, arg = "seg") {
  if (!inherits(seg, "quadrift_segmentation")) stop_quadrift("not_segmentation", arg)
}

# The segments of the diagonal of any segmentation: the domain table, or for
# a grid model with one partition the diagonal blocks (kind "domain").
segment_table <- function(seg) {
  if (!is.null(seg$domains_table)) return(seg$domains_table)
  if (!identical(as.integer(seg$row_breaks), as.integer(seg$col_breaks))) {
    stop_quadrift("unshared_breaks", "seg")
  }
  n <- if (!is.null(seg$dim)) seg$dim[1] else seg$n
  starts <- c(1L, as.integer(seg$row_breaks))
  ends <- c(starts[-1] - 1L, as.integer(n))
  diag_blocks <- seg$blocks[seg$blocks$row_start == seg$blocks$col_start, ]
  level <- diag_blocks$mean[match(starts, diag_blocks$row_start)]
  data.frame(start = starts, end = ends, level = level, kind = "domain", stringsAsFactors = FALSE)
}

#' Domains and boundaries of a segmentation
#'
#' \code{domains()} lists the segments of the diagonal: every domain and
#' every run of gap bins between domains, in order. \code{boundaries()} lists
#' the boundaries between consecutive segments.
#'
#' Without coordinates, positions are bins (1-based, inclusive). When the
#' segmented map carries its bins (\code{\link{contact_map}} with
#' \code{bins}, or \code{\link{read_contacts}}), positions are also given in
#' bp, 0-based and half-open as in BED files: a domain of bins \eqn{a..b}
#' runs from the start of bin \eqn{a} to the end of bin \eqn{b}, and a
#' boundary is the one-bin interval of the first bin of the new segment.
#'
#' The strength of a boundary at bin \eqn{b} is a contrast on the
#' normalised scale the model was fitted on: the mean of the two
#' band-limited squares of \eqn{w} bins on either side of it (bins
#' \eqn{b - w .. b - 1} and \eqn{b .. b + w - 1}), minus the mean of the
#' pixels between the two squares, in units of the noise standard deviation
#' (\code{sqrt(seg$sigma2)}); \eqn{w} is 10 bins, or \code{band - 1} when the
#' band is narrower. Larger values are sharper boundaries; values near 0 or
#' below are boundaries the data barely support. For a grid segmentation
#' (which has no such contrast) it is \code{NA}.
#'
#' A grid segmentation has domains too when its rows and columns share one
#' partition: its diagonal blocks.
#'
#' @param seg a segmentation made by \code{\link{segmentation}}.
#' @return \code{domains()}: a data frame with one row per segment. Without
#'   coordinates: \code{start}, \code{end} (bins), \code{level} (the
#'   domain's level, or the background level for a gap) and \code{kind}
#'   (\code{"domain"} or \code{"gap"}). With coordinates: \code{chrom},
#'   \code{start}, \code{end} (bp), \code{bin_start}, \code{bin_end},
#'   \code{level} and \code{kind}.
#'
#'   \code{boundaries()}: a data frame with one row per boundary:
#'   \code{bin} (the first bin of the new segment) and \code{strength}, and
#'   with coordinates \code{chrom}, \code{start} and \code{end} (the bin's
#'   interval in bp).
#' @seealso \code{\link{segmentation}}, \code{\link{contact_map}}
#' @examples
#' map <- contact_map(example_map$counts,
#'                    bins = data.frame(chrom = "chrS", start = (0:59) * 40000,
#'                                      end = (1:60) * 40000))
#' seg <- segmentation(map, model = "domains")
#' domains(seg)
#' boundaries(seg)
#' # in bins, for a map without coordinates
#' domains(segmentation(contact_map(example_map$counts), model = "domains"))
#' @export
domains <- function(seg) {
  check_segmentation(seg)
  table <- segment_table(seg)
  if (is.null(seg$bins)) {
    rownames(table) <- NULL
    return(table)
  }
  bins <- seg$bins
  data.frame(chrom = bins$chrom[table$start], start = bins$start[table$start],
             end = bins$end[table$end], bin_start = table$start, bin_end = table$end,
             level = table$level, kind = table$kind, stringsAsFactors = FALSE)
}

#' @rdname domains
#' @export
boundaries <- function(seg) {
  check_segmentation(seg)
  table <- segment_table(seg)
  bin <- table$start[-1]
  strength <- if (!is.null(seg$boundary_strength)) seg$boundary_strength else rep(NA_real_, length(bin))
  out <- data.frame(bin = as.integer(bin), strength = as.numeric(strength))
  if (is.null(seg$bins)) return(out)
  data.frame(chrom = seg$bins$chrom[bin], start = seg$bins$start[bin], end = seg$bins$end[bin],
             out, stringsAsFactors = FALSE)
}

#' @export
print.quadrift_domain_segmentation <- function(x, max_rows = 20, ...) {
  d <- domains(x)
  count <- sum(d$kind == "domain")
  where <- if (is.null(x$bins)) "" else sprintf(" (%s)", paste(x$chrom, collapse = ","))
  cat(sprintf("Domain segmentation of a %d x %d map%s: %d domains, %d gap runs\n", x$n, x$n, where,
              count, sum(d$kind == "gap")))
  cat(sprintf("band %d bins, max size %d bins, transform %s, normalize %s, criterion %s\n",
              x$band, x$max_size, x$transform, x$normalize, x$criterion))
  cat(sprintf("background level %s, noise variance %s\n", format(x$background, digits = 4),
              format(x$sigma2, digits = 4)))
  print_head(d, max_rows, "segments")
  invisible(x)
}

#' @export
summary.quadrift_domain_segmentation <- function(object, ...) {
  d <- object$domains_table
  dom <- d[d$kind == "domain", ]
  len <- dom$end - dom$start + 1
  out <- list(n = object$n, domains = nrow(dom), gap_bins = sum(d$end[d$kind == "gap"] - d$start[d$kind == "gap"] + 1),
              size = if (length(len)) summary(len) else NULL,
              size_bp = if (!is.null(object$bins) && !is.na(object$resolution) && length(len)) summary(len * object$resolution) else NULL,
              background = object$background, sigma2 = object$sigma2, criterion = object$criterion,
              curve = object$curve, strength = if (length(object$boundary_strength)) summary(object$boundary_strength) else NULL)
  class(out) <- "summary.quadrift_domain_segmentation"
  out
}

#' @export
print.summary.quadrift_domain_segmentation <- function(x, ...) {
  cat(sprintf("%d domains over %d bins, %d gap bins; criterion %s\n", x$domains, x$n, x$gap_bins, x$criterion))
  if (!is.null(x$size)) {
    cat("domain size (bins):\n")
    print(x$size)
  }
  if (!is.null(x$size_bp)) {
    cat("domain size (bp):\n")
    print(x$size_bp)
  }
  if (!is.null(x$strength)) {
    cat("boundary strength:\n")
    print(x$strength)
  }
  cat(sprintf("background level %s, noise variance %s\n", format(x$background, digits = 4),
              format(x$sigma2, digits = 4)))
  invisible(x)
}

#' @export
fitted.quadrift_domain_segmentation <- function(object, ...) {
  n <- object$n
  dist <- abs(outer(seq_len(n), seq_len(n), "-"))
  M <- matrix(object$background, n, n)
  d <- object$domains_table
  for (r in which(d$kind == "domain")) {
    idx <- d$start[r]:d$end[r]
    M[idx, idx] <- d$level[r]
  }
  M[dist >= object$band] <- NA
  M[object$masked, ] <- NA
  M[, object$masked] <- NA
  M
}

#' @export
as.matrix.quadrift_domain_segmentation <- function(x, ...) fitted.quadrift_domain_segmentation(x)

#' @export
plot.quadrift_domain_segmentation <- function(x, data = NULL, col = NULL, ...) {
  if (inherits(data, "quadrift_contacts")) return(plot.quadrift_contacts(data, x, col = col, ...))
  n <- x$n
  Z <- if (is.null(data)) fitted(x) else {
    input <- domain_input(data)
    as.matrix(transform_contacts(input$map, if (is.null(x$transform) || x$transform == "function") "none" else x$transform, x$band))
  }
  if (is.null(col)) col <- grDevices::hcl.colors(64, "YlOrRd", rev = TRUE)
  at <- if (is.null(x$bins)) seq_len(n) else (x$bins$start + x$bins$end) / 2e6
  unit <- if (is.null(x$bins)) "bin" else sprintf("%s (Mb)", paste(x$chrom, collapse = ","))
  graphics::image(at, at, t(Z), ylim = rev(range(at)), col = col, xlab = unit, ylab = unit,
                  asp = 1, useRaster = TRUE,
                  main = sprintf("%d domains%s", sum(x$domains_table$kind == "domain"),
                                 if (is.na(x$resolution)) "" else sprintf(", %s kb bins", format(x$resolution / 1000))), ...)
  dom <- x$domains_table[x$domains_table$kind == "domain", ]
  if (nrow(dom)) {
    half <- if (n > 1) (at[2] - at[1]) / 2 else 0.5
    graphics::rect(at[dom$start] - half, at[dom$end] + half, at[dom$end] + half, at[dom$start] - half,
                   border = "#2166ac", lwd = 1.5)
  }
  invisible(x)
}
