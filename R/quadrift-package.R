# The package page. It is written out rather than generated from "_PACKAGE",
# which would also claim the alias "quadrift", the page of the fitting
# function.

#' quadrift: two-dimensional block segmentation by the lasso path
#'
#' Segments a square numeric matrix into rectangular blocks of constant level
#' by computing the regularisation path of a lasso with one candidate change
#' point per cell, by least angle regression on an implicit design. Start
#' with \code{\link{quadrift}}; \code{\link{select_step}},
#' \code{\link{segmentation}} and \code{\link{plot.quadrift}} read the path,
#' and \code{\link{segment_file}} runs everything on a file.
#'
#' @keywords internal
#' @docType package
#' @name quadrift-package
#' @aliases quadrift-package
#' @useDynLib quadrift, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importClassesFrom Matrix dgCMatrix
#' @import methods
#' @importFrom stats coef fitted predict residuals deviance nobs
NULL
