// The LARS homotopy with the lasso modification on the implicit design.
#include "Lars2D.h"

using namespace arma;

namespace {

// Absolute tolerance: decides which inactive variables tie with the largest
// correlation and enter together, and which step-length candidates are taken
// as positive. It does not scale with the data.
const double tolerance = 2e-16;

}  // namespace

void Lars2D::run() {
  unsigned nSteps = 0;
  unsigned nDistinctRows = 0, nDistinctCols = 0;
  vec pathValues;  // the three path accumulators, entry i of each belongs together
  uvec pathSteps;
  uvec pathVars;

  while (active.nActive < maxActive &&
         (nDistinctRows < maxBreaks || nDistinctCols < maxBreaks)) {
    // Once every variable is active nothing can change any more: stop rather
    // than record zero-length steps for ever.
    if (active.nActive == nVars) break;
    if (interruptCheck) interruptCheck();
    const unsigned k = nSteps;
    ivec stepActions;

    // Penalty level and entering variables.
    uvec inactive = find(active.isActive == 0);
    const double lam = inactive.n_elem > 0 ? max(abs(correlations.elem(inactive))) : 0.0;
    for (uword idx = 0; idx < inactive.n_elem; ++idx) {
      const unsigned j = inactive(idx);
      if (std::abs(correlations(j)) >= lam - tolerance) {
        active.addition(j);
        CholeskyInsertLastActive();
        if (verbose) Rprintf("Step %u:\t variable %u \tadded\n", k + 1, j);
        stepActions = join_cols(stepActions, ivec{int(j + 1)});
      }
    }

    // Equiangular direction from the Cholesky factor.
    vec s = sign(correlations.elem(active.indices));
    vec w = solve(trimatu(cholFactor), solve(trimatl(cholFactor.t()), s));
    const double h = accu(s % w);
    const double AA = 1 / std::sqrt(h);
    vec wA = AA * w;
    vec a = XtXAProd(wA);

    // Step length: the first inactive variable to catch up ...
    double gamma = lam / AA;
    if (active.nActive < nVars) {
      for (unsigned j = 0; j < nVars; ++j) {
        if (active.isActive(j) == 1) continue;
        const double gamma1 = (lam - correlations(j)) / (AA - a(j));
        if (gamma1 > tolerance) gamma = std::min(gamma, gamma1);
        const double gamma2 = (correlations(j) + lam) / (a(j) + AA);
        if (gamma2 > tolerance) gamma = std::min(gamma, gamma2);
      }
    }

    // ... unless an active coefficient reaches zero first.
    double gammaTilde = 2 * std::abs(gamma);
    bool hasDrop = false;
    unsigned dropPos = 0;
    for (unsigned i = 0; i < active.nActive; ++i) {
      const double d = -active.betaActive(i) / wA(i);
      if (d > 0 && d < gammaTilde) {
        dropPos = i;
        gammaTilde = d;
        hasDrop = true;
      }
    }
    if (hasDrop && gammaTilde < gamma) {
      gamma = gammaTilde;
    } else {
      hasDrop = false;
    }

    active.betaActive = active.betaActive + gamma * wA;
    correlations = correlations - gamma * a;

    if (hasDrop) {
      const unsigned j = active.indices(dropPos);
      CholeskyDeleteIndActive(dropPos);
      if (verbose) Rprintf("Step %u:\t variable %u \tdeleted\n", k + 1, j);
      stepActions = join_cols(stepActions, ivec{-int(j + 1)});
      active.deletion(dropPos);
    }

    pathValues = join_cols(pathValues, active.betaActive);
    pathSteps = join_cols(pathSteps, uvec(active.nActive).fill(k));
    pathVars = join_cols(pathVars, active.indices);

    uvec q = active.indices / nCols;
    uvec rows = active.indices - nCols * q + 1;
    uvec cols = q + 1;
    rowBreaks.push_back(rows);
    colBreaks.push_back(cols);
    lambda.push_back(lam);
    actions.push_back(stepActions);

    nDistinctRows = unique(rows).eval().n_elem;
    nDistinctCols = unique(cols).eval().n_elem;
    nSteps = k + 1;
  }

  if (computeBeta) {
    umat locations = join_rows(pathSteps, pathVars).t();
    betaPath = sp_mat(locations, pathValues, nSteps, nVars, true, true);
  }
}
