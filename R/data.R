#' A synthetic Hi-C-like contact map with known domains
#'
#' A symmetric 60 x 60 map of contact counts between genomic bins, with five
#' domains (topologically associating domains, in Hi-C terms) along the
#' diagonal. The expected count of a pair of bins depends only on the
#' domains of the two bins: 40 inside a domain and 8 between two different
#' domains; the counts are Poisson draws, mirrored across the diagonal. So
#' the expected map is block constant, and the domain boundaries are the
#' breaks a segmentation should find. Fit it on the log scale, \code{log1p(example_map$counts)}, where the
#' Poisson noise is closer to constant.
#'
#' @format A list with
#' \describe{
#'   \item{counts}{a 60 x 60 symmetric integer matrix of counts;}
#'   \item{domains}{a data frame with one row per domain: \code{start} and
#'     \code{end} bin. The true breaks are \code{domains$start[-1]}:
#'     13, 27, 38 and 50.}
#' }
#' @source Simulated by \code{data-raw/example_map.R} in the package sources.
#' @examples
#' fit <- quadrift(log1p(example_map$counts))
#' segmentation(fit)$row_breaks
#' example_map$domains$start[-1]
"example_map"

# The bundled example_map, read without attaching it (what segment_file()
# segments when it is given no file).
bundled_example <- function() {
  env <- new.env()
  utils::data("example_map", package = "quadrift", envir = env)
  env$example_map
}
