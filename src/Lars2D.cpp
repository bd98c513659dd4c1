// The state of the solver and its product with the active part of the design.
#include <algorithm>

#include "Lars2D.h"
#include "designProducts.h"

using namespace arma;

Lars2D::Lars2D(const mat& Y, unsigned maxBreaks, unsigned maxActive, bool verbose,
               bool computeBeta)
    : nCols(0), nVars(0), maxBreaks(maxBreaks), maxActive(maxActive), verbose(verbose),
      computeBeta(computeBeta) {
  nCols = Y.n_cols;
  correlations = design::XtProd(Y);
  nVars = correlations.n_elem;
  active = activeSet(nVars);
  cholFactor.reset();
}

vec Lars2D::XtXAProd(const vec& w) {
  vec b(nVars, fill::zeros);
  b.elem(active.indices) = w;  // the library's size and index checks
  // The grid is nCols x nCols; weights beyond it are dropped, missing ones are 0.
  vec out(uword(nCols) * nCols, fill::zeros);
  std::copy(b.begin(), b.begin() + std::min(b.n_elem, out.n_elem), out.begin());
  design::applyX(out.memptr(), out.memptr(), nCols, nCols);
  design::applyXt(out.memptr(), out.memptr(), nCols, nCols);
  return out;
}
