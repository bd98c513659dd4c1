/*
 * Multiplies the implicit design by the matrix B through the solver's product and returns it as a
 * one-column R matrix.
 */
#include "entryPoints.h"
#include "Lars2D.h"
#include "rArguments.h"

Rcpp::NumericVector Xprod(SEXP B) {
  MatrixArgument grid(B);
  Lars2D solver(grid.view, 1, 1, false, false);
  const arma::vec product = solver.XProd(grid.view);
  Rcpp::NumericVector result(product.begin(), product.end());
  Rcpp::IntegerVector dim = Rcpp::IntegerVector::create(int(product.n_elem), 1);
  result.attr("dim") = dim;
  return result;
}
