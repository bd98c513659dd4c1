/*
 * Computes both design products as running two-dimensional sums over column-major buffers. The
 * transposed product takes the same sums with both indices mirrored, and the matrix forms allocate
 * the output and delegate.
 */
#include "designProducts.h"

#include "cumulativeSums.h"

namespace design {

void applyX(const double* in, double* out, arma::uword nRows, arma::uword nCols) {
  auto at = [nRows](std::size_t i, std::size_t j) { return j * nRows + i; };
  cumulativeSums<double>(
      nRows, nCols, [&](std::size_t i, std::size_t j) { return in[at(i, j)]; },
      [&](std::size_t i, std::size_t j) -> double& { return out[at(i, j)]; });
}

// The prefix sums of the grid turned by 180 degrees, without the turning copies.
void applyXt(const double* in, double* out, arma::uword nRows, arma::uword nCols) {
  // In a 2 x 3 grid, cell (0, 0) maps to 2 * 2 + 1 = 5, the last element, and (1, 2) maps to 0.
  auto turned = [nRows, nCols](std::size_t i, std::size_t j) {
    return (nCols - 1 - j) * nRows + (nRows - 1 - i);
  };
  cumulativeSums<double>(
      nRows, nCols, [&](std::size_t i, std::size_t j) { return in[turned(i, j)]; },
      [&](std::size_t i, std::size_t j) -> double& { return out[turned(i, j)]; });
}

arma::vec XProd(const arma::mat& B) {
  arma::vec out(B.n_elem);
  applyX(B.memptr(), out.memptr(), B.n_rows, B.n_cols);
  return out;
}

arma::vec XtProd(const arma::mat& Y) {
  arma::vec out(Y.n_elem);
  applyXt(Y.memptr(), out.memptr(), Y.n_rows, Y.n_cols);
  return out;
}

}  // namespace design
