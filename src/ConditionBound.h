#ifndef QUADRIFT_CONDITIONBOUND_H
#define QUADRIFT_CONDITIONBOUND_H

#include <limits>
#include <vector>

// Proven upper bounds on the 1-norm condition numbers of an upper-triangular
// factor R and of its transpose, kept up to date as R gains a last column
// or loses one, at a cost of O(m) per append beside one triangular solve,
// and O(m^2) per removal.
//
// It keeps S, an upper-triangular approximation of R^-1, and a bound on the
// Frobenius norm of the residual E = R S - I. Since R^-1 = S (I + E)^-1,
//   ||R^-1||_p <= ||S||_p / (1 - ||E||_p)  for p = 1 and p = inf,
// and ||E||_p <= sqrt(m) ||E||_F. With the column and row sums of |R| and
// |S| this bounds ||R||_1 ||R^-1||_1 (the condition of R) and
// ||R||_inf ||R^-1||_inf (that of R'). The sums and norms are computed in
// floating point and inflated by the standard bounds gamma_k = k u / (1 - k u)
// on their rounding (u the unit roundoff), so the results hold for the
// stored R, not only in exact arithmetic.
//
// Appending (w; rho) to R gives R^-1 the new column (-R^-1 w / rho; 1 / rho)
// and leaves the other columns as they are; the new column comes from a
// backward stable triangular solve, (R + D) z = w with |D| <= gamma |R|, so
// its residual is bounded from z, w and rho alone and does not grow with
// the residual before it. Removing column t of R and restoring the triangle
// with Givens rotations Q' gives R^-1 the rows of R^-1 without row t, times
// the same rotations applied to the columns: the rounding of both is a
// small perturbation under an exactly orthogonal Q, which adds a bounded
// amount to ||E||_F (see remove()). When the bound has grown too large for
// use, S is rebuilt from R.
class ConditionBound {
public:
  // The factor is empty.
  void reset();
  // Makes room for factors of up to `capacity` columns, keeping the state.
  void reserve(unsigned capacity);

  // R (m x m, upper triangle of a column-major array with leading dimension
  // ldr) is about to gain the column x (m + 1 entries) as its last.
  void append(const double* R, unsigned ldr, unsigned m, const double* x);
  // One Givens rotation of rows (i, i + 1) of the factor, G = (c s; -s c),
  // or none (identity).
  struct Rotation {
    bool identity;
    double c, s;
  };
  // The factor (m x m) has lost column t and the rotations, one per
  // i = t .. m - 2, have restored its triangle; R is the new (m - 1) x
  // (m - 1) factor and columnNorm the 2-norm of the column removed. On
  // `threads` threads.
  void remove(unsigned t, const std::vector<Rotation>& rotations, double columnNorm,
              const double* R, unsigned ldr, unsigned threads);
  // Computes S afresh for the m x m factor R.
  void rebuild(const double* R, unsigned ldr, unsigned m);

  // An upper bound of the 1-norm condition number of R ('U') or of R'
  // ('L'); +Inf when none is known (non-finite entries, or a residual too
  // large to use).
  double conditionBound(char uplo) const;

  // For tests: S, and the bound on ||R S - I||_F.
  unsigned size() const { return m_; }
  double inverseEntry(unsigned i, unsigned j) const { return *inverse(i, j); }
  double residualBound() const { return known_ ? residual_ : std::numeric_limits<double>::infinity(); }
  // The loops of the bound's own solves, sums and rotations come in a
  // baseline build and one for AVX2 with fused multiply-adds, taken where
  // the processor has them; wide = false takes the baseline ones (for
  // tests). Whether the AVX2 ones are in use.
  static bool useWideKernels(bool wide);

private:
  const double* inverse(unsigned i, unsigned j) const { return &inverse_[std::size_t(j) * capacity_ + i]; }
  double* inverse(unsigned i, unsigned j) {
    return const_cast<double*>(static_cast<const ConditionBound&>(*this).inverse(i, j));
  }
  // Column and row sums of |R| and |S|, and their squared Frobenius norms,
  // recomputed from R and S.
  void recomputeSums(const double* R, unsigned ldr, unsigned threads = 1);

  unsigned m_ = 0;
  unsigned capacity_ = 0;
  bool known_ = true;       // false: S is not usable until rebuilt
  double residual_ = 0.0;   // >= ||R S - I||_F
  unsigned removalsSinceRebuild_ = 0;
  std::vector<double> inverse_;  // S, upper triangle, leading dimension capacity_
  std::vector<double> colSumR_, rowSumR_, colSumS_, rowSumS_;
  double frobeniusR2_ = 0.0, frobeniusS2_ = 0.0;  // squared Frobenius norms
  std::vector<double> partialColumns_;  // recomputeSums()'s column sums, per thread
};

#endif
