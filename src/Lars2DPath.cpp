// The LARS homotopy with the lasso modification on the implicit design.
//
// A step costs two passes over the correlations. The forward cumulative
// sums of the sparse direction weights are constant on the blocks that the
// active rows and columns cut out, so they are computed once per block, and
// so are the running sums down the columns of that block grid. X'X_A w, the
// reverse sums across the columns, is then cheap enough to rebuild a column
// at a time in each pass rather than be stored: one pass reads the
// correlations for the step length, one moves them and finds the next
// step's penalty level.
//
// Both passes run in strips of whole columns on nThreads threads (strips of
// rows would read each column in short pieces, which the processor streams
// far worse). A strip starts from the column of X'X_A w at its right edge,
// which a short pass over the block sums alone finds first, in strips of
// rows. Every running sum keeps its sequential order, and the scans combine
// their strips by min and max (the entering variables sorted by index), so
// the path has the same bits for any number of threads.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "Lars2D.h"
#include "PenaltyScan.h"
#include "StepLength.h"
#include "cumulativeSums.h"
#include "gridKernels.h"

using namespace arma;

namespace {

// Grids smaller than this are not worth more than one thread.
const uword cellsPerThreadMin = 16384;
// The scans test blocks of this many cells at once.
const uword cellsPerBlock = 32;

// Part s of nStrips contiguous parts of [0, count), in order.
struct Range {
  uword from, to;
};

Range strip(uword count, unsigned s, unsigned nStrips) {
  return {uword(std::uint64_t(count) * s / nStrips),
          uword(std::uint64_t(count) * (s + 1) / nStrips)};
}

// Runs body(s) for s = 0 .. nStrips - 1 on up to nThreads threads. An
// exception thrown in a strip is rethrown on the calling thread once all
// have ended.
template <typename Body>
void forStrips(unsigned nStrips, unsigned nThreads, Body&& body) {
  if (nStrips <= 1 || nThreads <= 1) {
    for (unsigned s = 0; s < nStrips; ++s) body(s);
    return;
  }
  std::exception_ptr failure;
#ifdef _OPENMP
#pragma omp parallel for num_threads(std::min(nStrips, nThreads)) schedule(static, 1)
#endif
  for (int s = 0; s < int(nStrips); ++s) {
    try {
      body(unsigned(s));
    } catch (...) {
#ifdef _OPENMP
#pragma omp critical(quadriftStripFailure)
#endif
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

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

// Says when at least `seconds` have passed since it was started or restarted.
class ProgressClock {
public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressClock(double seconds)
      : every(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(seconds, 0.0)))),
        last(Clock::now()) {}
  bool due() const { return Clock::now() - last >= every; }
  void restart() { last = Clock::now(); }

private:
  Clock::duration every;
  Clock::time_point last;
};

// Sorts (index, value) pairs by index; the indices are distinct.
void sortByIndex(std::vector<std::pair<uword, double>>& list) {
  std::sort(list.begin(), list.end(),
            [](const std::pair<uword, double>& x, const std::pair<uword, double>& y) {
              return x.first < y.first;
            });
}

using WeightIterator = std::vector<std::pair<uword, double>>::const_iterator;

WeightIterator firstAtOrAbove(const std::vector<std::pair<uword, double>>& list, uword index) {
  return std::lower_bound(
      list.begin(), list.end(), index,
      [](const std::pair<uword, double>& e, uword k) { return e.first < k; });
}

// Column j of X'X_A w is column j + 1 plus the running sums of its block
// column (columnSums, block column d from breakCols[d - 1] on); the last
// column adds them to +0.0, which leaves a running sum, never -0.0, as it
// is. So each cell has the bits of the cell-by-cell sums. sweepColumns
// goes from column columns.to - 1 down to columns.from and gives visit(j,
// sums) the running sums of column j's block column, with which the caller
// advances its copy of column j + 1 (in the rows it works on) to column j.
template <typename Visit>
void sweepColumns(uword n, const std::vector<uword>& breakCols,
                  const std::vector<double>& columnSums, Range columns, Visit&& visit) {
  std::size_t d = breakCols.size();
  for (uword j = columns.to; j-- > columns.from;) {
    while (d > 0 && j < breakCols[d - 1]) --d;
    visit(j, &columnSums[d * std::size_t(n)]);
  }
}

}  // namespace

void Lars2D::sortWeights(const vec& wA) {
  weightsByIndex.resize(active.nActive);
  for (uword t = 0; t < active.nActive; ++t) {
    weightsByIndex[t] = {active.indices(t), wA(t)};
  }
  sortByIndex(weightsByIndex);
}

// The two forward cumulative sums of the sparse weights M, on the block grid:
// block (b, d) covers the rows from breakRows[b - 1] (0 for b = 0) up to
// breakRows[b] and the columns from breakCols[d - 1] up to breakCols[d].
// Between two weights the running sum down a column does not change (adding
// +0.0 to a sum that is never -0.0 leaves its bits alone), and a column
// without weights repeats its left neighbour, so every cell of a block has
// the bits that the cell-by-cell sums give it.
void Lars2D::accumulateWeights() {
  const uword n = nCols;
  breakRows.clear();
  breakCols.clear();
  for (const auto& e : weightsByIndex) {
    breakRows.push_back(e.first % n);
    const uword col = e.first / n;
    if (breakCols.empty() || breakCols.back() != col) breakCols.push_back(col);
  }
  std::sort(breakRows.begin(), breakRows.end());
  breakRows.erase(std::unique(breakRows.begin(), breakRows.end()), breakRows.end());

  const std::size_t nBlockRows = breakRows.size() + 1, nBlockCols = breakCols.size() + 1;
  blockLevels.resize(nBlockRows * nBlockCols);
  // The weights in index order are the weighted blocks in the order the sums
  // visit them; block row 0 and block column 0 hold none.
  auto next = weightsByIndex.cbegin();
  auto weightAt = [&](std::size_t b, std::size_t d) {
    if (b == 0 || d == 0 || next == weightsByIndex.cend() ||
        next->first != breakCols[d - 1] * n + breakRows[b - 1]) {
      return 0.0;
    }
    return (next++)->second;
  };
  cumulativeSums<double>(
      nBlockRows, nBlockCols, weightAt,
      [&](std::size_t b, std::size_t d) -> double& { return blockLevels[d * nBlockRows + b]; });

  // The running sums up each block column, from the bottom row: the first
  // half of the reverse cumulative sums, shared by all columns of a block.
  columnSums.resize(std::size_t(n) * nBlockCols);
  const unsigned nStrips =
      std::size_t(n) * nBlockCols >= cellsPerThreadMin ? std::min<std::size_t>(nThreads, nBlockCols) : 1;
  forStrips(nStrips, nThreads, [&](unsigned s) {
    const Range part = strip(uword(nBlockCols), s, nStrips);
    for (uword d = part.from; d < part.to; ++d) {
      const double* level = &blockLevels[std::size_t(d) * nBlockRows];
      double* sums = &columnSums[std::size_t(d) * n];
      double acc = 0.0;
      uword hi = n;
      for (std::size_t b = nBlockRows; b-- > 0;) {
        const uword lo = b == 0 ? 0 : breakRows[b - 1];
        const double v = level[b];
        for (uword i = hi; i-- > lo;) {
          acc += v;
          sums[i] = acc;
        }
        hi = lo;
      }
    }
  });
}

unsigned Lars2D::passStrips() const {
  if (nStrips > 0) return std::min(nStrips, nCols);
  return nVars >= cellsPerThreadMin ? std::min(nThreads, nCols) : 1;
}

void Lars2D::findStripStarts() {
  const uword n = nCols;
  const unsigned nStrips = passStrips();
  stripStarts.resize(std::size_t(n) * nStrips);
  std::fill(stripStarts.end() - n, stripStarts.end(), 0.0);  // the last strip starts from zeros
  if (nStrips == 1) return;
  // The columns from the last down to the start of strip 1, in row strips,
  // adding only the running sums; at the first column of strip t it is the
  // start of strip t - 1.
  const Range columns = {strip(n, 1, nStrips).from, n};
  forStrips(nStrips, nThreads, [&](unsigned r) {
    const Range rows = strip(n, r, nStrips);
    double* a = &directionColumns[r * directionStride];
    std::fill(a + rows.from, a + rows.to, 0.0);
    unsigned t = nStrips - 1;
    sweepColumns(n, breakCols, columnSums, columns, [&](uword j, const double* sums) {
      gridKernels::addTo(a, sums, rows.from, rows.to);
      if (j == strip(n, t, nStrips).from) {
        std::copy(a + rows.from, a + rows.to, &stripStarts[(t - 1) * std::size_t(n)] + rows.from);
        --t;
      }
    });
  });
}

double Lars2D::stepLength(double lam, double AA) {
  const uword n = nCols;
  const double* c = correlations.memptr();
  const unsigned nStrips = passStrips();
  std::vector<double> gammas(nStrips);
  std::vector<Catcher> catchers(nStrips);
  forStrips(nStrips, nThreads, [&](unsigned s) {
    StepLength step(lam / AA);
    Catcher found;
    double* a = &directionColumns[s * directionStride];
    std::copy_n(&stripStarts[s * std::size_t(n)], n, a);
    sweepColumns(n, breakCols, columnSums, strip(n, s, nStrips), [&](uword j, const double* sums) {
      const double* cj = c + std::size_t(j) * n;
      for (uword lo = 0; lo < n; lo += cellsPerBlock) {
        const uword hi = std::min(lo + cellsPerBlock, n);
        if (!gridKernels::advanceAndNeedsFullTest(cj, a, sums, lo, hi, lam, AA, step.slack,
                                                  quotientFloor)) {
          continue;
        }
        for (uword i = lo; i < hi; ++i) {
          if (active.isActive[j * n + i]) continue;  // active ones never count
          const double before = step.gamma;
          step.offer(lam - cj[i], AA - a[i]);
          step.offer(cj[i] + lam, a[i] + AA);
          if (step.gamma < before) found = {true, j * n + i, a[i]};
        }
      }
    });
    gammas[s] = step.gamma;
    catchers[s] = found;
  });
  const std::size_t first = std::min_element(gammas.begin(), gammas.end()) - gammas.begin();
  catcher = catchers[first];
  return gammas[first];
}

void Lars2D::scanPenalty(const double* gamma) {
  const uword n = nCols;
  const unsigned nStrips = passStrips();
  std::vector<std::vector<std::pair<uword, double>>> found(nStrips);
  std::vector<double> best(nStrips);
  double* c = correlations.memptr();
  // The variable that has caught up is inactive and will have |c| close to
  // the level it caught up at, so the penalty level is at least about that:
  // the scans need not offer the many smaller |c| they meet before it. The
  // floor keeps a wide margin below it, so that no rounding can put it above
  // the penalty level less the tolerance.
  double floor = -std::numeric_limits<double>::infinity();
  if (gamma && catcher.found) {
    const double v = std::abs(c[catcher.index] - catcher.direction * *gamma);
    if (std::isfinite(v)) floor = v * (1 - floorMargin) - tolerance;
  }
  forStrips(nStrips, nThreads, [&](unsigned s) {
    std::vector<std::pair<uword, double>> candidates;  // moved to found[s] at the end
    PenaltyScan scan(candidates, floor);
    double* a = &directionColumns[s * directionStride];
    if (gamma) std::copy_n(&stripStarts[s * std::size_t(n)], n, a);
    // Column j, moved along the direction when Move; then every inactive
    // |c| at or above the running threshold is offered.
    auto scanColumn = [&](auto move, uword j, const double* sums) {
      double* cj = c + std::size_t(j) * n;
      for (uword lo = 0; lo < n; lo += cellsPerBlock) {
        const uword hi = std::min(lo + cellsPerBlock, n);
        if (!gridKernels::moveAndReach<decltype(move)::value>(cj, a, sums, move ? *gamma : 0.0,
                                                              lo, hi, scan.threshold)) {
          continue;
        }
        for (uword i = lo; i < hi; ++i) {
          const double v = std::abs(cj[i]);
          if (v >= scan.threshold && !active.isActive[j * n + i]) scan.offer(j * n + i, v);
        }
      }
    };
    const Range columns = strip(n, s, nStrips);
    if (gamma) {
      sweepColumns(n, breakCols, columnSums, columns, [&](uword j, const double* sums) {
        scanColumn(std::true_type(), j, sums);
      });
    } else {
      for (uword j = columns.to; j-- > columns.from;) scanColumn(std::false_type(), j, nullptr);
    }
    best[s] = scan.best;
    found[s] = std::move(candidates);
  });
  penalty = nVars > active.nActive ? *std::max_element(best.begin(), best.end()) : 0.0;
  entering.clear();
  for (const auto& part : found) entering.insert(entering.end(), part.begin(), part.end());
  PenaltyScan::keepAbove(entering, penalty - tolerance);
  // They enter in the order of their indices, whatever order the strips met them in.
  sortByIndex(entering);
}

void Lars2D::buildPath(const PathSoFar& path) {
  // Counting sort by variable, taking the steps in order: within a column
  // the rows come out ascending. Exact zeros are not stored.
  const std::vector<double>& values = path.values;
  const std::vector<uword>& vars = path.vars;
  const std::vector<std::uint64_t>& stepStarts = path.stepStarts;
  const unsigned nSteps = path.nSteps;
  betaPath.nRows = nSteps;
  betaPath.nCols = nVars;
  std::vector<std::uint64_t>& p = betaPath.colPtrs;
  p.assign(std::size_t(nVars) + 1, 0);
  for (std::size_t e = 0; e < values.size(); ++e) {
    if (values[e] != 0) ++p[std::size_t(vars[e]) + 1];
  }
  for (std::size_t j = 0; j < nVars; ++j) p[j + 1] += p[j];
  betaPath.rowIndices.resize(p[nVars]);
  betaPath.values.resize(p[nVars]);
  for (unsigned step = 0; step < nSteps; ++step) {
    const std::uint64_t end = step + 1 < nSteps ? stepStarts[step + 1] : values.size();
    for (std::uint64_t e = stepStarts[step]; e < end; ++e) {
      if (values[e] == 0) continue;
      const std::uint64_t at = p[vars[e]]++;  // p[j] runs through column j
      betaPath.rowIndices[at] = step;
      betaPath.values[at] = values[e];
    }
  }
  // Each p[j] now holds the end of column j: shift back to the starts.
  for (std::size_t j = nVars; j > 0; --j) p[j] = p[j - 1];
  p[0] = 0;
}

double Lars2D::fractionDone(const PathSoFar& path) const {
  const double byActive = double(active.nActive) / maxActive;
  const double byBreaks = double(std::min(path.nDistinctRows, path.nDistinctCols)) / maxBreaks;
  return std::min(1.0, std::max(byActive, byBreaks));
}

void Lars2D::addEntering(unsigned k, std::vector<int>& stepActions) {
  for (const auto& candidate : entering) {
    const unsigned j = candidate.first;
    active.addition(j);
    CholeskyInsertLastActive();
    if (verbose) Rprintf("Step %u:\t variable %u \tadded\n", k + 1, j);
    stepActions.push_back(int(j + 1));
  }
}

double Lars2D::equiangularDirection(vec& wA) {
  vec s = sign(correlations.elem(active.indices));
  vec w = s;
  cholFactor.solveNormal(w, nThreads);
  const double h = accu(s % w);
  const double AA = 1 / std::sqrt(h);
  wA = AA * w;
  return AA;
}

Lars2D::Drop Lars2D::firstCrossing(const vec& wA, double gamma) const {
  Drop drop;
  double gammaTilde = 2 * std::abs(gamma);
  bool found = false;
  for (unsigned i = 0; i < active.nActive; ++i) {
    const double d = -active.betaActive(i) / wA(i);
    if (d > 0 && d < gammaTilde) {
      drop.position = i;
      gammaTilde = d;
      found = true;
    }
  }
  if (found && gammaTilde < gamma) {
    drop.found = true;
    drop.gamma = gammaTilde;
  }
  return drop;
}

void Lars2D::dropVariable(unsigned position, unsigned k, std::vector<int>& stepActions) {
  const unsigned j = active.indices(position);
  CholeskyDeleteIndActive(position);
  if (verbose) Rprintf("Step %u:\t variable %u \tdeleted\n", k + 1, j);
  stepActions.push_back(-int(j + 1));
  active.deletion(position);
  weightsByIndex.erase(firstAtOrAbove(weightsByIndex, j));
}

void Lars2D::recordStep(double lam, const std::vector<int>& stepActions, PathSoFar& path) {
  const unsigned k = path.nSteps;
  if (computeBeta) {
    path.stepStarts.push_back(path.values.size());
    path.values.insert(path.values.end(), active.betaActive.begin(), active.betaActive.end());
    path.vars.insert(path.vars.end(), active.indices.begin(), active.indices.end());
  }

  uvec q = active.indices / nCols;
  uvec rows = active.indices - nCols * q + 1;
  uvec cols = q + 1;
  rowBreaks.push_back(rows);
  colBreaks.push_back(cols);
  lambda.push_back(lam);
  actions.push_back(conv_to<ivec>::from(stepActions));

  path.nDistinctRows = countDistinct(rows, path.rowSeen, k + 1);
  path.nDistinctCols = countDistinct(cols, path.colSeen, k + 1);
  path.nSteps = k + 1;
}

void Lars2D::run() {
  if (nVars != uword(nCols) * nCols) {
    throw std::invalid_argument("the path needs a square grid, not " + std::to_string(nVars) +
                                " cells in " + std::to_string(nCols) + " columns");
  }
  nThreads = std::max(nThreads, 1u);
  PathSoFar path;
  path.rowSeen.assign(nCols + 1, 0);
  path.colSeen.assign(nCols + 1, 0);
  ProgressClock clock(progressSeconds);

  directionStride = std::size_t(nCols) + 16;
  stripStarts.clear();
  directionColumns.assign(directionStride * std::max(nThreads, passStrips()), 0.0);
  sortWeights(zeros<vec>(active.nActive));
  bool penaltyKnown = false;

  while (active.nActive < maxActive &&
         (path.nDistinctRows < maxBreaks || path.nDistinctCols < maxBreaks)) {
    // Once every variable is active nothing can change any more: stop rather
    // than record zero-length steps for ever.
    if (active.nActive == nVars) break;
    if (interruptCheck) interruptCheck();
    if (progress && clock.due()) {
      progress(fractionDone(path));
      clock.restart();
    }
    const unsigned k = path.nSteps;
    std::vector<int> stepActions;

    // Penalty level and entering variables.
    if (!penaltyKnown) scanPenalty(nullptr);
    const double lam = penalty;
    // With no correlation above the tolerance the residual is orthogonal to
    // every column up to rounding: the entry test would let every inactive
    // variable in at once, with no direction left to follow (all signs 0).
    if (lam <= tolerance) break;
    // The step stores at most one value per variable active after its
    // additions; stop before the coefficient path could not hold them.
    if (computeBeta && path.values.size() + active.nActive + entering.size() > maxStored) {
      pathFull = true;
      break;
    }
    addEntering(k, stepActions);

    vec wA;
    const double AA = equiangularDirection(wA);

    // Step length: the first inactive variable to catch up ...
    sortWeights(wA);
    accumulateWeights();
    findStripStarts();
    double gamma = stepLength(lam, AA);
    // ... unless an active coefficient reaches zero first.
    const Drop drop = firstCrossing(wA, gamma);
    if (drop.found) gamma = drop.gamma;

    active.betaActive = active.betaActive + gamma * wA;
    if (drop.found) dropVariable(drop.position, k, stepActions);
    // Moves the correlations (the same for the variable just dropped) and
    // finds the next step's penalty level in the same pass.
    scanPenalty(&gamma);
    penaltyKnown = true;

    recordStep(lam, stepActions, path);
  }

  if (computeBeta) buildPath(path);
}
