#include "Lars2D.h"

using namespace arma;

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
  mat S = cumsum(B, 0);
  mat T = cumsum(S, 1);
  return vectorise(T);
}

vec Lars2D::XtProd(const mat& Y) {
  mat F = flipud(fliplr(Y));
  mat S = cumsum(F, 0);
  mat T = cumsum(S, 1);
  mat R = flipud(fliplr(T));
  return vectorise(R);
}

vec Lars2D::XtXAProd(const vec& w) {
  vec b(nVars, fill::zeros);
  b.elem(active.indices) = w;
  mat M = reshape(b, nCols, nCols);
  mat Z = cumsum(cumsum(M, 0), 1);
  return XtProd(Z);
}
