// Cholesky factor of the active Gram matrix, kept up to date as variables
// enter (one new column in closed form) and leave (Givens rotations).
#include "Lars2D.h"

using namespace arma;

void Lars2D::CholeskyInsertLastActive() {
  const unsigned m = active.nActive;
  const unsigned n = nCols;

  // Two lower-right blocks overlap on (n + 1 - max column) x (n + 1 - max row)
  // cells, 1-based; so the new Gram column needs only the breakpoints.
  uvec q = active.indices / n;
  uvec colBreak = q + 1;
  uvec rowBreak = (active.indices + 1) - n * q;
  for (unsigned t = 0; t < m; ++t) {
    colBreak(t) = std::max(colBreak(t), colBreak(m - 1));
    rowBreak(t) = std::max(rowBreak(t), rowBreak(m - 1));
  }
  vec g(m);
  for (unsigned t = 0; t < m; ++t) {
    g(t) = double(n - colBreak(t) + 1) * double(n - rowBreak(t) + 1);
  }

  if (m == 1) {
    cholFactor.reset();
    cholFactor.append(vec{std::sqrt(g(0))});
    return;
  }
  vec x(m, fill::zeros);
  vec w = g.subvec(0, m - 2);
  cholFactor.solveTransposed(w);
  x.subvec(0, m - 2) = w;
  x(m - 1) = std::sqrt(g(m - 1) - dot(x, x));
  cholFactor.append(x);
}

void Lars2D::CholeskyDeleteIndActive(unsigned t) { cholFactor.removeColumn(t, nThreads); }
