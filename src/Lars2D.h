#ifndef QUADRIFT_LARS2D_H
#define QUADRIFT_LARS2D_H

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "quadriftArma.h"
#include "CholeskyFactor.h"
#include "activeSet.h"

// The coefficient path in compressed sparse columns, the layout of a
// dgCMatrix: steps x nVars, row indices ascending within each column.
// Column positions are 64-bit, so counting never wraps; the path loop keeps
// the number of stored values within what a dgCMatrix can hold.
struct SparsePath {
  arma::uword nRows = 0;
  arma::uword nCols = 0;
  std::vector<std::uint64_t> colPtrs = {0};  // nCols + 1 offsets into the two below
  std::vector<arma::uword> rowIndices;
  std::vector<double> values;
};

// Lasso regularisation path of the two-dimensional block model by least
// angle regression with the lasso modification (Efron, Hastie, Johnstone and
// Tibshirani, 2004, "Least angle regression", Annals of Statistics 32).
//
// Variable k stands for the cell (k mod n, k div n) of an n x n grid, n =
// nCols, with the implicit design of designProducts.h: X is never formed,
// and the Cholesky factor of the active Gram matrix is updated in closed
// form.
class Lars2D {
public:
  // ---- numerical constants of the path --------------------------------
  // Absolute tolerance: decides which inactive variables tie with the largest
  // correlation and enter together, and which step-length candidates count
  // as positive. It does not scale with the data.
  static constexpr double tolerance = 2e-16;
  // The step-length scan skips the division for a candidate num / den when
  // |num| >= quotientSlack * gamma * |den| and that bound is at least
  // quotientFloor (normal range, relative rounding error below 1e-15): the
  // quotient then exceeds gamma whatever its rounding, so gamma keeps the
  // bits of a plain scan.
  static constexpr double quotientSlack = 1.000001;
  static constexpr double quotientFloor = 1e-290;
  // Most values a dgCMatrix can store (its positions are signed 32-bit).
  static constexpr std::uint64_t storedValuesMax = 2147483647;

  unsigned nCols;          // side n of the grid; variable k is (k mod n, k div n)
  unsigned nVars;          // number of candidate variables, rows(Y) * cols(Y)
  unsigned maxBreaks;      // stop once active rows and columns both reach this many
  unsigned maxActive;      // stop once the active set holds this many variables
  bool verbose;            // print one console line per variable added or removed
  bool computeBeta;        // build betaPath at the end of run()
  arma::mat correlations;  // nVars x 1: X'(Y - X b) for the current coefficients b
  activeSet active;        // active variables, their coefficients and flags
  CholeskyFactor cholFactor;  // upper triangular R with R'R = X_A'X_A, in active order
  SparsePath betaPath;     // steps x nVars: coefficients at the end of each step
  std::vector<double> lambda;            // per step: penalty level at its start
  std::vector<arma::ivec> actions;       // per step: +(k+1) added, -(k+1) removed
  std::vector<arma::uvec> rowBreaks;     // per step: 1-based row of each active variable
  std::vector<arma::uvec> colBreaks;     // per step: 1-based column of each active variable

  // Settings of run() beyond the limits, none of which changes a bit of the path.
  unsigned nThreads = 1;                 // threads of the grid passes
  unsigned nStrips = 0;                  // strips of the grid passes; 0: one per thread
  std::uint64_t maxStored = storedValuesMax;  // betaPath stops growing before this
  std::function<void()> interruptCheck;  // called before each step; may throw to abort
  std::function<void(double)> progress;  // offered the fraction done, a few times a second
  double progressSeconds = 0.25;         // at most one report per this many seconds
  bool pathFull = false;                 // run() stopped because betaPath was full

  Lars2D(const arma::mat& Y, unsigned maxBreaks, unsigned maxActive, bool verbose,
         bool computeBeta);

  // X' X_A w, for one weight per active variable in active order.
  arma::vec XtXAProd(const arma::vec& w);

  // Extends cholFactor by the variable that activeSet::addition has just appended.
  void CholeskyInsertLastActive();
  // Removes position t from cholFactor; called before activeSet::deletion(t).
  void CholeskyDeleteIndActive(unsigned t);

  // Computes the path until a run limit is reached or every variable is
  // active. Needs square data (nVars = nCols^2).
  void run();

private:
  // Workspace of run(): sized once or grown with the active set, reused by
  // every step, so that a step allocates nothing in proportion to the grid.
  // One column of X'X_A w per strip, rebuilt by each pass: strip s uses
  // nCols cells from s * directionStride, apart enough that no two strips
  // write one cache line.
  std::vector<double> directionColumns;
  std::size_t directionStride = 0;
  // Per strip of columns of the passes, nCols cells: the column of X'X_A w
  // just right of the strip, from which its running sums start.
  std::vector<double> stripStarts;
  std::vector<std::pair<arma::uword, double>> weightsByIndex;  // active (index, weight), ascending index
  std::vector<arma::uword> breakRows;  // distinct active rows, ascending
  std::vector<arma::uword> breakCols;  // distinct active columns, ascending
  std::vector<double> blockLevels;     // L M L' on the (breakRows + 1) x (breakCols + 1) blocks
  std::vector<double> columnSums;      // n x (breakCols + 1): suffix sums of one column per block
  std::vector<std::pair<arma::uword, double>> entering;  // inactive (index, |c|) close to the largest |c|
  double penalty = 0.0;  // largest |c| among the inactive variables, found by scanPenalty()
  // The inactive variable that gave the step length, with its direction
  // X'X_A w, found by stepLength() (none when the step is lam / AA).
  struct Catcher {
    bool found = false;
    arma::uword index = 0;
    double direction = 0.0;
  } catcher;
  // Relative margin below that variable's |c| for the scans' starting floor.
  static constexpr double floorMargin = 1e-6;

  // What run() keeps of the path as it goes: per step, the coefficients of
  // the active variables after the step (values, with their variables in
  // vars), from stepStarts[step] on; per row and per column, the last step
  // that met it as a break, for the distinct counts of the run limits.
  struct PathSoFar {
    std::vector<double> values;
    std::vector<arma::uword> vars;
    std::vector<std::uint64_t> stepStarts;
    std::vector<unsigned> rowSeen, colSeen;
    unsigned nDistinctRows = 0, nDistinctCols = 0;
    unsigned nSteps = 0;
  };
  // The active coefficient that reaches zero first along the direction, if
  // it does so before the step length gamma that stepLength() found.
  struct Drop {
    bool found = false;
    unsigned position = 0;  // in the active list
    double gamma = 0.0;     // the shortened step length
  };

  // The steps of run(), in their order.
  // Adds the entering variables to the active set and the factor.
  void addEntering(unsigned k, std::vector<int>& stepActions);
  // The equiangular direction of the active set from the Cholesky factor:
  // sets wA = AA (X_A'X_A)^-1 s, s the signs of the active correlations, and
  // returns AA = (s' (X_A'X_A)^-1 s)^(-1/2).
  double equiangularDirection(arma::vec& wA);
  // The lasso modification: the first active coefficient to cross zero
  // along wA, the earlier position on equal crossing times.
  Drop firstCrossing(const arma::vec& wA, double gamma) const;
  // Removes the active variable at `position` from the factor and the set.
  void dropVariable(unsigned position, unsigned k, std::vector<int>& stepActions);
  // Appends the step to the result members and to the path so far.
  void recordStep(double lam, const std::vector<int>& stepActions, PathSoFar& path);
  // The fraction of the run limits reached, offered to progress.
  double fractionDone(const PathSoFar& path) const;

  // Finds penalty and the inactive variables that may enter with it; when
  // gamma is given, first moves every correlation by -gamma X'X_A w (the
  // direction of the step that stepLength() measured).
  void scanPenalty(const double* gamma);
  // Sorts the active variables by index together with their weights wA.
  void sortWeights(const arma::vec& wA);
  // blockLevels = L M L' of the sparse weights, one value per block of the
  // grid that the active rows and columns cut out.
  void accumulateWeights();
  // Number of strips (and threads) of the passes over the grid.
  unsigned passStrips() const;
  // Fills stripStarts for the direction of the step.
  void findStripStarts();
  // The LARS step length along X'X_A w: the smallest candidate above the
  // tolerance among the inactive variables, at most lam / AA.
  double stepLength(double lam, double AA);
  // Builds betaPath from the values recorded per step.
  void buildPath(const PathSoFar& path);
};

#endif
