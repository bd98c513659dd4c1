// The state of the solver and its products with the implicit design.
#include <algorithm>

#include "Lars2D.h"

using namespace arma;

namespace {

// Two-dimensional cumulative sums in exactly the floating-point order of
// cumsum(cumsum(M, 0), 1) and of its mirror image taken through
// flipud(fliplr(.)), one pass each and without the reversal copies. Within a
// column the running sum starts at 0.0, as the library's does (a lone -0.0
// therefore comes out as +0.0); across the columns each cell is the
// neighbouring column's result plus this column's running sum, in that
// operand order. The output may be the input: every cell is read before it
// is written, and the neighbouring column that is read is output already.
// A running sum that starts at +0.0 is never -0.0, so neither is any result.

// out(i, j) = sum of in(i', j') over i' <= i and j' <= j.
void prefixSums(const double* in, double* out, uword nRows, uword nCols) {
  for (uword j = 0; j < nCols; ++j) {
    const double* src = in + std::size_t(j) * nRows;
    double* dst = out + std::size_t(j) * nRows;
    double acc = 0.0;
    if (j == 0) {
      for (uword i = 0; i < nRows; ++i) {
        acc += src[i];
        dst[i] = acc;
      }
    } else {
      const double* left = dst - nRows;
      for (uword i = 0; i < nRows; ++i) {
        acc += src[i];
        dst[i] = left[i] + acc;
      }
    }
  }
}

// out(i, j) = sum of in(i', j') over i' >= i and j' >= j, running from the
// bottom row upwards and from the last column leftwards.
void suffixSums(const double* in, double* out, uword nRows, uword nCols) {
  for (uword j = nCols; j-- > 0;) {
    const double* src = in + std::size_t(j) * nRows;
    double* dst = out + std::size_t(j) * nRows;
    double acc = 0.0;
    if (j + 1 == nCols) {
      for (uword i = nRows; i-- > 0;) {
        acc += src[i];
        dst[i] = acc;
      }
    } else {
      const double* right = dst + nRows;
      for (uword i = nRows; i-- > 0;) {
        acc += src[i];
        dst[i] = right[i] + acc;
      }
    }
  }
}

}  // namespace

Lars2D::Lars2D(const mat& Y, unsigned maxBreaks, unsigned maxActive, bool verbose,
               bool computeBeta)
    : nCols(0), nVars(0), maxBreaks(maxBreaks), maxActive(maxActive), verbose(verbose),
      computeBeta(computeBeta) {
  nCols = Y.n_cols;
  correlations = XtProd(Y);
  nVars = correlations.n_elem;
  active = activeSet(nVars);
  cholFactor.reset();
}

vec Lars2D::XProd(const mat& B) {
  vec out(B.n_elem);
  prefixSums(B.memptr(), out.memptr(), B.n_rows, B.n_cols);
  return out;
}

vec Lars2D::XtProd(const mat& Y) {
  vec out(Y.n_elem);
  suffixSums(Y.memptr(), out.memptr(), Y.n_rows, Y.n_cols);
  return out;
}

vec Lars2D::XtXAProd(const vec& w) {
  vec b(nVars, fill::zeros);
  b.elem(active.indices) = w;  // the library's size and index checks
  // The grid is nCols x nCols; weights beyond it are dropped, missing ones are 0.
  vec out(uword(nCols) * nCols, fill::zeros);
  std::copy(b.begin(), b.begin() + std::min(b.n_elem, out.n_elem), out.begin());
  prefixSums(out.memptr(), out.memptr(), nCols, nCols);
  suffixSums(out.memptr(), out.memptr(), nCols, nCols);
  return out;
}
