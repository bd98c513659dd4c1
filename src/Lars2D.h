#ifndef QUADRIFT_LARS2D_H
#define QUADRIFT_LARS2D_H

#include <functional>
#include <utility>
#include <vector>

#include "quadriftArma.h"
#include "activeSet.h"

// Lasso regularisation path of the two-dimensional block model by least
// angle regression with the lasso modification (Efron, Hastie, Johnstone and
// Tibshirani, 2004, "Least angle regression", Annals of Statistics 32).
//
// Variable k stands for the cell (k mod n, k div n) of an n x n grid, n =
// nCols. Its design column is the indicator of the cells at or below its row
// and at or right of its column, so the design is X = L (x) L with L the
// lower-triangular matrix of ones. X is never formed: products with it are
// two-dimensional cumulative sums, and the Cholesky factor of the active Gram
// matrix is updated in closed form.
class Lars2D {
public:
  unsigned nCols;          // side n of the grid; variable k is (k mod n, k div n)
  unsigned nVars;          // number of candidate variables, rows(Y) * cols(Y)
  unsigned maxBreaks;      // stop once active rows and columns both reach this many
  unsigned maxActive;      // stop once the active set holds this many variables
  bool verbose;            // print one console line per variable added or removed
  bool computeBeta;        // build betaPath at the end of run()
  arma::mat correlations;  // nVars x 1: X'(Y - X b) for the current coefficients b
  activeSet active;        // active variables, their coefficients and flags
  arma::mat cholFactor;    // upper triangular R with R'R = X_A'X_A, in active order
  arma::sp_mat betaPath;   // steps x nVars: coefficients at the end of each step
  std::vector<double> lambda;            // per step: penalty level at its start
  std::vector<arma::ivec> actions;       // per step: +(k+1) added, -(k+1) removed
  std::vector<arma::uvec> rowBreaks;     // per step: 1-based row of each active variable
  std::vector<arma::uvec> colBreaks;     // per step: 1-based column of each active variable
  std::function<void()> interruptCheck;  // called before each step; may throw to abort

  Lars2D(const arma::mat& Y, unsigned maxBreaks, unsigned maxActive, bool verbose,
         bool computeBeta);

  // X vec(B): each cell gets the sum of B at or above its row and at or left of its column.
  arma::vec XProd(const arma::mat& B);
  // X' vec(Y): each cell gets the sum of Y at or below its row and at or right of its column.
  arma::vec XtProd(const arma::mat& Y);
  // X' X_A w, for one weight per active variable in active order.
  arma::vec XtXAProd(const arma::vec& w);

  // Extends cholFactor by the variable that activeSet::addition has just appended.
  void CholeskyInsertLastActive();
  // Removes position t from cholFactor; called before activeSet::deletion(t).
  void CholeskyDeleteIndActive(unsigned t);

  // Computes the path until a run limit is reached or every variable is active.
  void run();

private:
  // Absolute tolerance: decides which inactive variables tie with the largest
  // correlation and enter together, and which step-length candidates are taken
  // as positive. It does not scale with the data.
  static constexpr double tolerance = 2e-16;

  // Workspace of run(): sized once, reused by every step, so that a step
  // allocates nothing in proportion to the grid or to the path.
  arma::vec grid;  // nCols^2: L M L' of the step's weights M, then X'X_A w in place
  std::vector<std::pair<arma::uword, double>> weightsByIndex;  // active (index, weight), ascending index
  std::vector<std::pair<arma::uword, double>> entering;  // inactive (index, |c|) close to the largest |c|
  double penalty;  // largest |c| among the inactive variables, found by scanPenalty()

  // Finds penalty and the inactive variables that may enter with it; when
  // gamma is given, first moves every correlation by -gamma * grid.
  void scanPenalty(const double* gamma);
  // Sorts the active variables by index together with their weights wA.
  void sortWeights(const arma::vec& wA);
  // grid = L M L': the two forward cumulative sums of the sparse weights.
  void accumulateWeights();
  // grid = X'X_A w in place; returns the LARS step length, the smallest
  // candidate above the tolerance among the inactive variables, at most lam / AA.
  double reverseAndStepLength(double lam, double AA);
  // The step the path loop cannot take on a non-square grid, taken with the
  // checked operators so that it fails with the library's own error.
  [[noreturn]] void failOnNonSquareGrid(double lam, double AA, const arma::vec& wA);
};

#endif
