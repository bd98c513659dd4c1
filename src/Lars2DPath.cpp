// The LARS homotopy with the lasso modification on the implicit design.
//
// A step costs three passes over the grid: the forward cumulative sums of
// the sparse direction weights, the reverse cumulative sums fused with the
// step-length scan, and the correlation update fused with the next step's
// penalty scan. Everything else is proportional to the active set.
#include <algorithm>
#include <limits>

#include "Lars2D.h"

using namespace arma;

namespace {

// Number of distinct values among the breaks, each between 1 and seen.size() - 1.
// seen holds, per value, the stamp of the last call that met it.
unsigned countDistinct(const uvec& breaks, std::vector<unsigned>& seen, unsigned stamp) {
  unsigned distinct = 0;
  for (uword t = 0; t < breaks.n_elem; ++t) {
    unsigned& mark = seen[breaks(t)];
    if (mark != stamp) {
      mark = stamp;
      ++distinct;
    }
  }
  return distinct;
}

}  // namespace

void Lars2D::run() {
  const bool squareGrid = nVars == uword(nCols) * nCols;
  unsigned nSteps = 0;
  unsigned nDistinctRows = 0, nDistinctCols = 0;
  // The three path accumulators; entry i of each belongs together.
  std::vector<double> pathValues;
  std::vector<uword> pathSteps;
  std::vector<uword> pathVars;
  std::vector<unsigned> rowSeen(nCols + 1, 0), colSeen(nCols + 1, 0);

  if (squareGrid) grid.set_size(nVars);
  sortWeights(zeros<vec>(active.nActive));
  bool penaltyKnown = false;

  while (active.nActive < maxActive &&
         (nDistinctRows < maxBreaks || nDistinctCols < maxBreaks)) {
    // Once every variable is active nothing can change any more: stop rather
    // than record zero-length steps for ever.
    if (active.nActive == nVars) break;
    // The sparse path has 32-bit indices: steps x nVars cells at most
    // 2^32 - 1. Stop before a step it could not hold, rather than fail
    // after the whole path has been computed.
    if (computeBeta && double(nSteps + 1) * nVars > double(std::numeric_limits<uword>::max())) break;
    if (interruptCheck) interruptCheck();
    const unsigned k = nSteps;
    std::vector<int> stepActions;

    // Penalty level and entering variables.
    if (!penaltyKnown) scanPenalty(nullptr);
    const double lam = penalty;
    // With no correlation above the tolerance the residual is orthogonal to
    // every column up to rounding: the entry test would let every inactive
    // variable in at once, with no direction left to follow (all signs 0).
    if (lam <= tolerance) break;
    for (const auto& candidate : entering) {
      const unsigned j = candidate.first;
      active.addition(j);
      CholeskyInsertLastActive();
      if (verbose) Rprintf("Step %u:\t variable %u \tadded\n", k + 1, j);
      stepActions.push_back(int(j + 1));
    }

    // Equiangular direction from the Cholesky factor.
    vec s = sign(correlations.elem(active.indices));
    vec w = solve(trimatu(cholFactor), solve(trimatl(cholFactor.t()), s));
    const double h = accu(s % w);
    const double AA = 1 / std::sqrt(h);
    vec wA = AA * w;
    if (!squareGrid) failOnNonSquareGrid(lam, AA, wA);

    // Step length: the first inactive variable to catch up ...
    sortWeights(wA);
    accumulateWeights();
    double gamma = reverseAndStepLength(lam, AA);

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

    if (hasDrop) {
      const unsigned j = active.indices(dropPos);
      CholeskyDeleteIndActive(dropPos);
      if (verbose) Rprintf("Step %u:\t variable %u \tdeleted\n", k + 1, j);
      stepActions.push_back(-int(j + 1));
      active.deletion(dropPos);
      weightsByIndex.erase(std::lower_bound(
          weightsByIndex.begin(), weightsByIndex.end(), uword(j),
          [](const std::pair<uword, double>& e, uword index) { return e.first < index; }));
    }
    // Moves the correlations (the same for the variable just dropped) and
    // finds the next step's penalty level in the same pass.
    scanPenalty(&gamma);
    penaltyKnown = true;

    pathValues.insert(pathValues.end(), active.betaActive.begin(), active.betaActive.end());
    pathSteps.insert(pathSteps.end(), active.nActive, k);
    pathVars.insert(pathVars.end(), active.indices.begin(), active.indices.end());

    uvec q = active.indices / nCols;
    uvec rows = active.indices - nCols * q + 1;
    uvec cols = q + 1;
    rowBreaks.push_back(rows);
    colBreaks.push_back(cols);
    lambda.push_back(lam);
    actions.push_back(conv_to<ivec>::from(stepActions));

    nDistinctRows = countDistinct(rows, rowSeen, k + 1);
    nDistinctCols = countDistinct(cols, colSeen, k + 1);
    nSteps = k + 1;
  }

  if (computeBeta) {
    umat locations(2, pathValues.size());
    for (std::size_t i = 0; i < pathValues.size(); ++i) {
      locations(0, i) = pathSteps[i];
      locations(1, i) = pathVars[i];
    }
    betaPath = sp_mat(locations, vec(pathValues), nSteps, nVars, true, true);
  }
}
