#' quadrift: two-dimensional block segmentation by the lasso path
#'
#' Segments a square numeric matrix into rectangular blocks of constant level
#' by computing the regularisation path of a lasso with one candidate change
#' point per cell, by least angle regression on an implicit design.
#'
#' @keywords internal
#' @useDynLib quadrift, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importClassesFrom Matrix dgCMatrix
#' @import methods
#' @importFrom stats coef fitted predict
"_PACKAGE"
