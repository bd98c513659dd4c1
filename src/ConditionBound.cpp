#include "ConditionBound.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quadriftArma.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

constexpr double unitRoundoff = std::numeric_limits<double>::epsilon() / 2;
constexpr double infinity = std::numeric_limits<double>::infinity();

// gamma_k: the relative error of k successive roundings (Higham, Accuracy
// and Stability of Numerical Algorithms, 3.1).
double roundingGamma(double k) { return k * unitRoundoff / (1 - k * unitRoundoff); }

// A bound evaluated in floating point from a few products and sums, rounded
// up past the roundings of its own evaluation.
double roundedUp(double bound) { return bound * (1 + 32 * unitRoundoff); }

// The backward error of a triangular solve of order m: (R + D) z = w with
// |D| <= solveGamma(m) |R|. Substitution in any order makes m roundings
// (Higham 8.1); four times as many allow for blocked BLAS kernels.
double solveGamma(unsigned m) { return roundingGamma(4.0 * m + 4); }

// z = R^-1 z for the m x m upper triangle R (leading dimension ldr), by
// columns: z_k is final once the columns right of it have been taken off,
// and then z_k times column k is taken off the entries above it, a loop
// that runs over contiguous memory with independent iterations, so that it
// goes in vector registers. This is an order of substitution like any
// other: its backward error, with or without fused multiply-adds (which
// round once where a multiplication and a subtraction round twice), is
// within solveGamma(m) |R| (Higham, Lemma 8.4). False at a zero pivot, as
// LAPACK's solve reports it; non-finite entries give non-finite z, which
// the caller sees.
#if defined(__GNUC__)
#define QUADRIFT_INLINE inline __attribute__((always_inline))
#else
#define QUADRIFT_INLINE inline
#endif
QUADRIFT_INLINE bool substituteColumns(const double* R, std::size_t ldr, unsigned m, double* z) {
  for (unsigned k = 0; k < m; ++k) {
    if (R[k * ldr + k] == 0.0) return false;
  }
  for (unsigned k = m; k-- > 0;) {
    const double* column = R + k * ldr;
    const double zk = z[k] / column[k];
    z[k] = zk;
#pragma omp simd
    for (unsigned i = 0; i < k; ++i) z[i] -= zk * column[i];
  }
  return true;
}

// Rows r0 .. r1-1 of the triangles R and S (leading dimensions ldr, lds;
// columns r0 .. m-1): the sums of their absolute values into the row sums
// (which start at zero) and added to the column sums, and the sums of
// their squares added to squares[0] (R) and squares[1] (S). The rows of a
// column are added in vector lanes: sums of non-negative terms in any
// order keep the bound gamma_k on their rounding.
QUADRIFT_INLINE void sumRows(const double* R, std::size_t ldr, const double* S, std::size_t lds, unsigned r0,
                             unsigned r1, unsigned m, double* rowR, double* rowS, double* colR, double* colS,
                             double* squares) {
  double squaresR = 0.0, squaresS = 0.0;
  for (unsigned j = r0; j < m; ++j) {
    const double* r = R + j * ldr;
    const double* s = S + j * lds;
    const unsigned end = std::min(r1, j + 1);
    double sumR = 0.0, sumS = 0.0;
#pragma omp simd reduction(+ : sumR, sumS, squaresR, squaresS)
    for (unsigned i = r0; i < end; ++i) {
      const double ar = std::abs(r[i]), as = std::abs(s[i]);
      rowR[i] += ar;
      rowS[i] += as;
      sumR += ar;
      sumS += as;
      squaresR += r[i] * r[i];
      squaresS += s[i] * s[i];
    }
    colR[j] += sumR;
    colS[j] += sumS;
  }
  squares[0] += squaresR;
  squares[1] += squaresS;
}

// Rows r0 .. r1-1 of S (leading dimension lds) times the rotations
// G_first', G_first+1', ... on the right, G_i turning columns (i, i + 1);
// row r has entries in columns r and beyond only.
QUADRIFT_INLINE void rotateRows(double* S, std::size_t lds, unsigned r0, unsigned r1, unsigned first,
                                const ConditionBound::Rotation* rotations, unsigned count) {
  for (unsigned i = std::max(first, r0); i < first + count; ++i) {
    const ConditionBound::Rotation& G = rotations[i - first];
    if (G.identity) continue;
    const double c = G.c, sn = G.s;
    double* a = S + i * lds;
    double* b = a + lds;
    const unsigned end = std::min(r1, i + 1);
#pragma omp simd
    for (unsigned r = r0; r < end; ++r) {
      const double ar = a[r], br = b[r];
      a[r] = c * ar + sn * br;
      b[r] = c * br - sn * ar;
    }
  }
}

// The same loops built for AVX2 with fused multiply-adds, taken where the
// processor has them (the package itself is built for the baseline).
#if defined(__GNUC__) && defined(__x86_64__)
#define QUADRIFT_WIDE_KERNELS 1
#define QUADRIFT_WIDE __attribute__((target("avx2,fma")))
QUADRIFT_WIDE bool substituteColumnsWide(const double* R, std::size_t ldr, unsigned m, double* z) {
  return substituteColumns(R, ldr, m, z);
}
QUADRIFT_WIDE void sumRowsWide(const double* R, std::size_t ldr, const double* S, std::size_t lds, unsigned r0,
                               unsigned r1, unsigned m, double* rowR, double* rowS, double* colR, double* colS,
                               double* squares) {
  sumRows(R, ldr, S, lds, r0, r1, m, rowR, rowS, colR, colS, squares);
}
QUADRIFT_WIDE void rotateRowsWide(double* S, std::size_t lds, unsigned r0, unsigned r1, unsigned first,
                                  const ConditionBound::Rotation* rotations, unsigned count) {
  rotateRows(S, lds, r0, r1, first, rotations, count);
}
bool wideSupported() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return supported;
}
#else
bool wideSupported() { return false; }
#endif
bool wideWanted = true;  // false: the baseline kernels everywhere (for tests)
inline bool wideKernels() { return wideWanted && wideSupported(); }

bool solveUpper(const double* R, unsigned ldr, unsigned m, double* z) {
#ifdef QUADRIFT_WIDE_KERNELS
  if (wideKernels()) return substituteColumnsWide(R, ldr, m, z);
#endif
  return substituteColumns(R, ldr, m, z);
}

void sumRowBlock(const double* R, std::size_t ldr, const double* S, std::size_t lds, unsigned r0, unsigned r1,
                 unsigned m, double* rowR, double* rowS, double* colR, double* colS, double* squares) {
#ifdef QUADRIFT_WIDE_KERNELS
  if (wideKernels()) return sumRowsWide(R, ldr, S, lds, r0, r1, m, rowR, rowS, colR, colS, squares);
#endif
  sumRows(R, ldr, S, lds, r0, r1, m, rowR, rowS, colR, colS, squares);
}

void rotateRowBlock(double* S, std::size_t lds, unsigned r0, unsigned r1, unsigned first,
                    const ConditionBound::Rotation* rotations, unsigned count) {
#ifdef QUADRIFT_WIDE_KERNELS
  if (wideKernels()) return rotateRowsWide(S, lds, r0, r1, first, rotations, count);
#endif
  rotateRows(S, lds, r0, r1, first, rotations, count);
}

// The residual, once sqrt(m) ||E||_F passes this, is too large for use; S
// is rebuilt at a removal once enough removals have paid for it.
constexpr double usableDrift = 0.25;
constexpr double rebuildDrift = 0.05;

// Largest entry of v[0 .. m-1], or +Inf if any is not finite.
double largest(const std::vector<double>& v, unsigned m) {
  double best = 0.0;
  for (unsigned i = 0; i < m; ++i) {
    if (!std::isfinite(v[i])) return infinity;
    best = std::max(best, v[i]);
  }
  return best;
}

double norm2(const double* x, unsigned m) {
  double s = 0.0;
  for (unsigned i = 0; i < m; ++i) s += x[i] * x[i];
  return std::sqrt(s) * (1 + roundingGamma(m + 2));
}

// An upper bound of a Frobenius norm from its square summed in floating
// point over the m x m entries.
double frobeniusBound(double squares, unsigned m) {
  return std::sqrt(squares) * (1 + roundingGamma(double(m) * m + 2));
}

// Adds the new last column c[0 .. m] of an m + 1 x m + 1 triangle to the
// column and row sums of its absolute values and to its squared Frobenius
// norm.
void addLastColumn(const double* c, unsigned m, std::vector<double>& colSum, std::vector<double>& rowSum,
                   double& squares) {
  double sum = 0.0, squared = 0.0;
  for (unsigned i = 0; i <= m; ++i) {
    sum += std::abs(c[i]);
    squared += c[i] * c[i];
    if (i < m) rowSum[i] += std::abs(c[i]);
  }
  colSum[m] = sum;
  rowSum[m] = std::abs(c[m]);
  squares += squared;
}

}  // namespace

bool ConditionBound::useWideKernels(bool wide) {
  wideWanted = wide;
  return wideKernels();
}

void ConditionBound::reset() {
  m_ = 0;
  known_ = true;
  residual_ = 0.0;
  removalsSinceRebuild_ = 0;
  frobeniusR2_ = frobeniusS2_ = 0.0;
}

void ConditionBound::reserve(unsigned capacity) {
  if (capacity <= capacity_) return;
  std::vector<double> inverse(std::size_t(capacity) * capacity);
  for (unsigned j = 0; j < m_; ++j) {
    std::copy_n(&inverse_[std::size_t(j) * capacity_], j + 1, &inverse[std::size_t(j) * capacity]);
  }
  inverse_.swap(inverse);
  capacity_ = capacity;
  for (auto* sums : {&colSumR_, &rowSumR_, &colSumS_, &rowSumS_}) sums->resize(capacity);
}

void ConditionBound::append(const double* R, unsigned ldr, unsigned m, const double* x) {
  const double rho = x[m];
  const double normW = norm2(x, m);
  const double normR = frobeniusBound(frobeniusR2_, m);
  // |R| gains its column
  addLastColumn(x, m, colSumR_, rowSumR_, frobeniusR2_);
  m_ = m + 1;
  if (!known_) return;

  // z = R^-1 w, then S's new column (-z / rho; 1 / rho)
  double* column = inverse(0, m);
  std::copy_n(x, m, column);
  if (!solveUpper(R, ldr, m, column)) {
    known_ = false;
    return;
  }
  const double normZ = norm2(column, m);
  for (unsigned i = 0; i < m; ++i) column[i] = -column[i] / rho;
  column[m] = 1 / rho;
  // With (R + D) z = w, |D| <= g |R|, and the two divisions rounded (one
  // unit roundoff each), the new column of E is
  //   (D z - R (z .* d1) + w d2) / rho  above the diagonal, d2 on it,
  // so its 2-norm is at most ((g + u) ||R||_F ||z|| + u ||w||) / |rho| + u.
  const double g = solveGamma(m);
  const double columnResidual =
      roundedUp(((g + unitRoundoff) * normR * normZ + unitRoundoff * normW) / std::abs(rho) +
                unitRoundoff);
  residual_ = roundedUp(std::sqrt(residual_ * residual_ + columnResidual * columnResidual));

  addLastColumn(column, m, colSumS_, rowSumS_, frobeniusS2_);
  if (!std::isfinite(residual_) || !std::isfinite(frobeniusS2_)) known_ = false;
}

void ConditionBound::remove(unsigned t, const std::vector<Rotation>& rotations, double columnNorm,
                            const double* R, unsigned ldr, unsigned threads) {
  const unsigned l = m_ - 1;  // the new size
  if (known_) {
    const double normR = frobeniusBound(frobeniusR2_, m_);
    const double normS = frobeniusBound(frobeniusS2_, m_);
    // Row t of S, which leaves; it is rotated too, to measure how far it is
    // from the zero row that an exact inverse would make of it.
    std::vector<double> row(m_, 0.0);
    for (unsigned j = t; j < m_; ++j) row[j] = *inverse(t, j);
    const double normRow = norm2(row.data(), m_);
    // S without row t: rows below t move up one in each column.
    const int first = int(t), end = int(m_);
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads) if (threads > 1)
    for (int j = first; j < end; ++j) {
      double* col = inverse(0, unsigned(j));
      std::copy(col + t + 1, col + j + 1, col + t);
      col[j] = 0.0;
    }
    // times G_t' ... G_{l-1}' on the right: columns (i, i + 1), rows 0 .. i
    // (the others are zero). Each row meets the rotations in turn, apart
    // from the other rows: blocks of rows go to the threads.
    constexpr int rowsPerBlock = 64;
    const int blocks = (int(l) + rowsPerBlock - 1) / rowsPerBlock;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int block = 0; block < blocks; ++block) {
      const unsigned r0 = unsigned(block) * rowsPerBlock, r1 = std::min(l, r0 + rowsPerBlock);
      rotateRowBlock(inverse_.data(), capacity_, r0, r1, t, rotations.data(), l - t);
    }
    for (unsigned i = t; i < l; ++i) {
      const Rotation& G = rotations[i - t];
      if (G.identity) continue;
      const double ar = row[i], br = row[i + 1];
      row[i] = G.c * ar + G.s * br;
      row[i + 1] = G.c * br - G.s * ar;
    }
    // The first l columns are the new S (the last is dropped). With Q the
    // exactly orthogonal product of the exact rotations, the stored factor
    // is Q1'(R P + DR) and the new S is (P'S + DS) Q1 (P drops column t,
    // Q1 is Q without its last column, ||DR||_F <= eta ||R||_F and
    // ||DS||_F <= eta ||S||_F for a sequence of rotations, Higham 19.6), so
    //   E_new = Q1' E Q1 - (Q1' r_t)(s_t' Q1) + Q1' (R P DS + DR P'S + DR DS) Q1,
    // where r_t is the column removed and s_t' the row of S removed; s_t' Q1
    // is the rotated row (its first l entries) up to eta ||s_t||.
    const double eta = roundingGamma(6.0 * (l - t) + 12);
    const double rotatedRow = norm2(row.data(), l);
    residual_ = roundedUp(residual_ + columnNorm * (1 + roundingGamma(m_ + 2)) * (rotatedRow + eta * normRow) +
                          eta * normR * normS * (2 + eta));
  }
  ++removalsSinceRebuild_;
  m_ = l;
  recomputeSums(R, ldr, threads);
  const double drift = std::sqrt(double(m_)) * residual_;
  if (!known_ || drift > rebuildDrift) {
    // a rebuild costs about m^3 / 6 multiplications, as many as m / 6
    // removals: only when enough removals have gone by since the last one
    if (removalsSinceRebuild_ >= std::max(m_ / 8, 1u) && std::isfinite(frobeniusR2_)) {
      rebuild(R, ldr, m_);
    }
  }
}

void ConditionBound::rebuild(const double* R, unsigned ldr, unsigned m) {
  reserve(m);
  m_ = m;
  known_ = true;
  residual_ = 0.0;
  removalsSinceRebuild_ = 0;
  for (unsigned j = 0; j < m; ++j) {
    double* col = inverse(0, j);
    std::fill_n(col, j + 1, 0.0);
    col[j] = 1.0;
  }
  if (m > 0) {
    // R S = I column by column: the solve of column j skips the zeros
    // below its 1, so each column is a solve with the leading block
    char uplo = 'U', trans = 'N', diag = 'N';
    arma::blas_int n = arma::blas_int(m), lda = arma::blas_int(ldr),
                   ldb = arma::blas_int(capacity_), info = 0;
    arma::lapack::trtrs(&uplo, &trans, &diag, &n, &n, const_cast<double*>(R), &lda, inverse(0, 0),
                        &ldb, &info);
    if (info != 0) known_ = false;
  }
  recomputeSums(R, ldr);
  if (!known_) return;
  // each column: (R + D_j) s_j = e_j, so ||R s_j - e_j|| <= g ||R||_F ||s_j||
  const double normR = frobeniusBound(frobeniusR2_, m);
  const double normS = frobeniusBound(frobeniusS2_, m);
  residual_ = roundedUp(solveGamma(m) * normR * normS);
  if (!std::isfinite(residual_)) known_ = false;
}

void ConditionBound::recomputeSums(const double* R, unsigned ldr, unsigned threads) {
  const int m = int(m_);
  constexpr int rowsPerBlock = 64;
  const int blocks = (m + rowsPerBlock - 1) / rowsPerBlock;
  threads = std::max(1u, std::min(threads, unsigned(blocks)));
  // One pass over both triangles, by blocks of rows (contiguous pieces of
  // each column): the row sums whole, the column sums in one part per
  // thread, added up after.
  partialColumns_.assign(std::size_t(2) * threads * m, 0.0);
  double squaresR = 0.0, squaresS = 0.0;
#pragma omp parallel num_threads(threads) if (threads > 1) reduction(+ : squaresR, squaresS)
  {
    unsigned self = 0;
#ifdef _OPENMP
    self = unsigned(omp_get_thread_num());
#endif
    double* colR = &partialColumns_[std::size_t(2) * self * m];
    double* colS = colR + m;
#pragma omp for schedule(dynamic, 1)
    for (int block = 0; block < blocks; ++block) {
      const int r0 = block * rowsPerBlock, r1 = std::min(m, r0 + rowsPerBlock);
      std::fill(rowSumR_.begin() + r0, rowSumR_.begin() + r1, 0.0);
      std::fill(rowSumS_.begin() + r0, rowSumS_.begin() + r1, 0.0);
      double squares[2] = {0.0, 0.0};
      sumRowBlock(R, ldr, inverse_.data(), capacity_, unsigned(r0), unsigned(r1), unsigned(m), rowSumR_.data(),
                  rowSumS_.data(), colR, colS, squares);
      squaresR += squares[0];
      squaresS += squares[1];
    }
  }
  for (int j = 0; j < m; ++j) {
    double sumR = 0.0, sumS = 0.0;
    for (unsigned k = 0; k < threads; ++k) {
      sumR += partialColumns_[std::size_t(2) * k * m + j];
      sumS += partialColumns_[std::size_t(2) * k * m + m + j];
    }
    colSumR_[j] = sumR;
    colSumS_[j] = sumS;
  }
  frobeniusR2_ = squaresR;
  frobeniusS2_ = squaresS;
  if (!std::isfinite(frobeniusS2_)) known_ = false;
}

double ConditionBound::conditionBound(char uplo) const {
  if (!known_ || m_ == 0) return infinity;
  const double drift = std::sqrt(double(m_)) * residual_;  // >= ||E||_1 and ||E||_inf
  if (!(drift <= usableDrift)) return infinity;
  const bool upper = uplo == 'U';
  // ||R'||_1 = ||R||_inf and ||R'^-1||_1 = ||R^-1||_inf
  const double sums = 1 + roundingGamma(m_);
  const double normR = largest(upper ? colSumR_ : rowSumR_, m_) * sums;
  const double normInverse = largest(upper ? colSumS_ : rowSumS_, m_) * sums / (1 - drift);
  // (beyond these magnitudes LAPACK's estimator may rescale its vectors)
  if (!(normR <= 1e100 && normInverse <= 1e100)) return infinity;
  return roundedUp(normR * normInverse);
}
