// Products with the implicit design of the path model. Variable k stands for
// the cell (k mod n, k div n) of the grid, and its design column is the
// indicator of the cells at or below its row and at or right of its column,
// so the design is X = L (x) L with L the lower-triangular matrix of ones.
// X is never formed: its products are two-dimensional cumulative sums, in
// time and memory proportional to the grid, and use no solver state.
#ifndef QUADRIFT_DESIGNPRODUCTS_H
#define QUADRIFT_DESIGNPRODUCTS_H

#include "quadriftArma.h"

namespace design {

// X vec(B): each cell gets the sum of B at or above its row and at or left of
// its column, in the order of cumsum(cumsum(B, 0), 1).
arma::vec XProd(const arma::mat& B);
// X' vec(Y): each cell gets the sum of Y at or below its row and at or right
// of its column, in the order of the same sums taken through
// flipud(fliplr(.)): up from the bottom row, leftwards from the last column.
arma::vec XtProd(const arma::mat& Y);

// The same two products from an nRows x nCols grid in column-major order to
// another; out may be in.
void applyX(const double* in, double* out, arma::uword nRows, arma::uword nCols);
void applyXt(const double* in, double* out, arma::uword nRows, arma::uword nCols);

}  // namespace design

#endif
