#ifndef QUADRIFT_CHOLESKYFACTOR_H
#define QUADRIFT_CHOLESKYFACTOR_H

#include <vector>

#include "ConditionBound.h"
#include "quadriftArma.h"

// The upper-triangular Cholesky factor R of the active Gram matrix, m x m,
// held in buffers whose capacity grows by doubling, so that a new column is
// written where it belongs instead of the whole factor being copied. R is
// kept twice: as it is, for the solves with R, and transposed, for the
// solves with R' (so that neither needs a transposed copy). Both are
// column-major with the capacity as leading dimension, and only their
// triangles (the upper one of R, the lower one of its transpose) are ever
// read; matrix() gives R with exact zeros below its diagonal.
//
// The solves call the same LAPACK routines, with the same condition test,
// that the library's solve() calls on trimatl(R.t()) and trimatu(R), so they
// give the same bits. When that test fails (a singular or near-singular
// factor), they hand the system to solve() itself, which warns and finds its
// approximate solution as before. The test compares LAPACK's estimate of the
// reciprocal condition number with the machine epsilon; a proven bound on
// the condition number (ConditionBound), kept as the factor changes, shows
// far more cheaply that the test passes whenever the triangle is well
// conditioned, and the estimate is made only when the bound cannot show it.
class CholeskyFactor {
public:
  unsigned size() const { return m_; }
  // R as an m x m matrix.
  arma::mat matrix() const;
  // Replaces the factor by R (square, zero below the diagonal).
  void assign(const arma::mat& R);
  void reset() {
    m_ = 0;
    forgetConditions();
    bound_.reset();
    boundPending_ = false;
  }

  // Appends x (m + 1 entries) as the new last column, with a zero row below
  // the old factor: R becomes (R, x[0..m-1]) over (0, x[m]).
  void append(const arma::vec& x);
  // Removes column t (t < m) and restores the triangle with Givens
  // rotations of rows (i, i + 1), i = t .. m - 2; the copies and the bound's
  // update on `threads` threads.
  void removeColumn(unsigned t, unsigned threads = 1);

  // b = solve(trimatl(R.t()), b) and b = solve(trimatu(R), b), in place.
  void solveTransposed(arma::vec& b) const;
  void solve(arma::vec& b) const;
  // Both in turn, b = R^-1 R'^-1 b, as solveTransposed() then solve() would
  // give it; with `threads` > 1 and a large enough factor, the bound's
  // update for the last append runs beside the first solve.
  void solveNormal(arma::vec& b, unsigned threads) const;
  // Makes LAPACK's condition estimate of each triangle that the bound does
  // not vouch for, both at once when `threads` > 1, so that the next solves
  // with each find it known.
  void estimateConditions(unsigned threads) const;

  // Whether the bound shows, without LAPACK's estimate, that the condition
  // test of a solve with R ('U') or R' ('L') passes; and the bound itself.
  bool certainlyWellConditioned(char uplo) const;
  double conditionBound(char uplo) const {
    settleBound();
    return bound_.conditionBound(uplo);
  }
  // The bound's state, up to date (for tests).
  const ConditionBound& bound() const {
    settleBound();
    return bound_;
  }
  // The library's reciprocal condition estimate of the triangle, as the
  // condition test sees it (for tests).
  double estimatedCondition(char uplo) const { return conditionOf(uplo); }

private:
  void reserve(unsigned m);
  // Replaces the stored triangles by R, keeping the bound as it is.
  void store(const arma::mat& R);
  double* upper(unsigned i, unsigned j) { return &upper_[std::size_t(j) * capacity_ + i]; }
  double* lower(unsigned i, unsigned j) { return &lower_[std::size_t(j) * capacity_ + i]; }
  // Solves with the stored triangle uplo ('U': R, 'L': R'); false when the
  // library's solve() would not accept the result.
  bool solveStored(char uplo, arma::vec& b) const;
  // LAPACK's solve alone (its info), and the test of its result.
  int solveInPlace(char uplo, arma::vec& b) const;
  bool passesTest(char uplo, int info) const;
  // Brings the bound up to date with the last append.
  void settleBound() const;
  // Factor size from which solveNormal() and estimateConditions() use a
  // second thread (below it a thread costs more than it saves).
  static constexpr unsigned threadsFrom = 64;
  // The reciprocal condition number that solve() estimates for a triangle,
  // kept until the factor changes: the path loop's first insertion of a
  // step solves with the factor its last solve used.
  double conditionOf(char uplo) const;
  void forgetConditions() { lowerCondition_ = upperCondition_ = -1.0; }

  unsigned m_ = 0;
  mutable double lowerCondition_ = -1.0, upperCondition_ = -1.0;  // < 0: not known
  unsigned capacity_ = 0;
  std::vector<double> upper_;  // R
  std::vector<double> lower_;  // R'
  // The bounds of the condition numbers of R and R'; the update for an
  // append waits until a solve needs it (boundPending_), so that it can run
  // beside another solve.
  mutable ConditionBound bound_;
  mutable bool boundPending_ = false;
};

#endif
