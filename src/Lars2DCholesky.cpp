// Cholesky factor of the active Gram matrix, kept up to date as variables
// enter (one new column in closed form) and leave (Givens rotations).
#include "Lars2D.h"

using namespace arma;

namespace {

// The Givens rotation G that takes x = (a, b) to (|x|, 0), applied to x; the
// identity when b is 0.
void givensRotation(vec& x, mat& G) {
  const double a = x(0), b = x(1);
  if (b != 0) {  // true for NaN as well
    const double r = norm(x);
    G(0, 0) = a;
    G(0, 1) = b;
    G(1, 0) = -b;
    G(1, 1) = a;
    G /= r;
    x(0) = r;
    x(1) = 0;
  } else {
    G.eye();
  }
}

}  // namespace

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

// Deletions are rare next to insertions and cost O(m^2) anyway: they work
// on the factor as a matrix.
void Lars2D::CholeskyDeleteIndActive(unsigned t) {
  mat R = cholFactor.matrix();
  vec x(2, fill::zeros);
  mat G(2, 2, fill::zeros);

  R.shed_col(t);
  const unsigned l = R.n_cols;
  // Columns t .. l-1 now carry one entry below the diagonal; rotate it away.
  for (unsigned i = t; i < l; ++i) {
    x(0) = R(i, i);
    x(1) = R(i + 1, i);
    givensRotation(x, G);
    R(i, i) = x(0);
    R(i + 1, i) = x(1);
    if (i + 1 == l) break;
    R.submat(i, i + 1, i + 1, l - 1) = G * R.submat(i, i + 1, i + 1, l - 1);
  }
  R.shed_row(l);
  cholFactor.assign(R);
}
