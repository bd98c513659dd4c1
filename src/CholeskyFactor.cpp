#include "CholeskyFactor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef _OPENMP
#include <omp.h>
#endif

using namespace arma;

namespace {

// Condition numbers up to which the bound stands in for LAPACK's estimate.
//
// The test that decides a fallback is rcond < eps (or NaN), with rcond =
// 1 / (||A||_1 est) from LAPACK's dtrcon, where est, its estimate of
// ||A^-1||_1, is ||x||_1 / ||b||_1 for solutions x of A x = b that dlatrs
// computes (for dlacn2's vectors b). Those solves are backward stable,
// (A + D) x = b with |D| <= g |A| (g = gamma of a few times m), and rescale
// nothing while entries, solutions and norms stay far from overflow and
// underflow (the bound is finite only below 1e100). So est <= ||A^-1||_1
// (1 + g) / (1 - g kappa), and dtrcon's ||A||_1 is within (1 + g) of the
// stored one. If the bound K >= kappa is at most conditionLimit and
// g K <= 0.01, then 1 / rcond <= 1.03 K, some five orders of magnitude
// below the 1 / eps = 4.5e15 at which the test fails: the test passes, as
// the estimate would have found, and the solution (dtrtrs's) is the same.
constexpr double conditionLimit = 1e10;

}  // namespace

void CholeskyFactor::reserve(unsigned m) {
  if (m <= capacity_) return;
  const unsigned capacity = std::max(m, std::max(2 * capacity_, 16u));
  std::vector<double> upper(std::size_t(capacity) * capacity);
  std::vector<double> lower(upper.size());
  for (unsigned j = 0; j < m_; ++j) {
    std::copy_n(&upper_[std::size_t(j) * capacity_], m_, &upper[std::size_t(j) * capacity]);
    std::copy_n(&lower_[std::size_t(j) * capacity_], m_, &lower[std::size_t(j) * capacity]);
  }
  upper_.swap(upper);
  lower_.swap(lower);
  capacity_ = capacity;
  bound_.reserve(capacity);
}

mat CholeskyFactor::matrix() const {
  mat R(m_, m_, fill::zeros);
  for (unsigned j = 0; j < m_; ++j) {
    for (unsigned i = 0; i <= j; ++i) R(i, j) = upper_[std::size_t(j) * capacity_ + i];
  }
  return R;
}

void CholeskyFactor::assign(const mat& R) {
  boundPending_ = false;
  store(R);
  bound_.rebuild(upper_.data(), capacity_, m_);
}

void CholeskyFactor::store(const mat& R) {
  const unsigned m = R.n_cols;
  reserve(m);
  forgetConditions();
  // column j of R into column j of the upper triangle, row i of R into
  // column i of the lower one
  for (unsigned j = 0; j < m; ++j) std::copy_n(R.colptr(j), j + 1, upper(0, j));
  for (unsigned i = 0; i < m; ++i) {
    double* low = lower(0, i);
    for (unsigned j = i; j < m; ++j) low[j] = R(i, j);
  }
  m_ = m;
}

void CholeskyFactor::append(const vec& x) {
  settleBound();
  const unsigned m = m_ + 1;
  reserve(m);
  forgetConditions();
  std::copy_n(x.memptr(), m, upper(0, m - 1));
  for (unsigned i = 0; i < m; ++i) *lower(m - 1, i) = x(i);
  m_ = m;
  boundPending_ = true;
}

void CholeskyFactor::settleBound() const {
  if (!boundPending_) return;
  const unsigned m = m_ - 1;
  bound_.append(upper_.data(), capacity_, m, &upper_[std::size_t(m) * capacity_]);
  boundPending_ = false;
}

bool CholeskyFactor::solveStored(char uplo, vec& b) const {
  return passesTest(uplo, solveInPlace(uplo, b));
}

int CholeskyFactor::solveInPlace(char uplo, vec& b) const {
  char trans = 'N', diag = 'N';
  blas_int n = blas_int(m_), nrhs = 1, lda = blas_int(capacity_), info = 0;
  const double* A = uplo == 'U' ? upper_.data() : lower_.data();
  lapack::trtrs(&uplo, &trans, &diag, &n, &nrhs, const_cast<double*>(A), &lda, b.memptr(), &n,
                &info);
  return int(info);
}

bool CholeskyFactor::passesTest(char uplo, int info) const {
  if (info != 0) return false;
  if (certainlyWellConditioned(uplo)) return true;
  const double rcond = conditionOf(uplo);
  return !(rcond < std::numeric_limits<double>::epsilon() || std::isnan(rcond));
}

bool CholeskyFactor::certainlyWellConditioned(char uplo) const {
  settleBound();
  const double bound = bound_.conditionBound(uplo);
  const double g = 4 * double(m_ + 1) * std::numeric_limits<double>::epsilon();
  return bound <= conditionLimit && g * bound <= 0.01;
}

double CholeskyFactor::conditionOf(char uplo) const {
  double& known = uplo == 'U' ? upperCondition_ : lowerCondition_;
  if (known >= 0.0) return known;
  char norm = '1', diag = 'N';
  blas_int n = blas_int(m_), lda = blas_int(capacity_), info = 0;
  const double* A = uplo == 'U' ? upper_.data() : lower_.data();
  double rcond = 0.0;
  podarray<double> work(3 * m_);
  podarray<blas_int> iwork(m_);
  lapack::trcon(&norm, &uplo, &diag, &n, const_cast<double*>(A), &lda, &rcond, work.memptr(),
                iwork.memptr(), &info);
  if (info != 0) rcond = 0.0;
  // a NaN estimate is not kept (it fails the test each time anyway)
  if (!std::isnan(rcond)) known = rcond;
  return rcond;
}

void CholeskyFactor::solveTransposed(vec& b) const {
  // an empty factor or a right-hand side of another size: the library's
  // own error
  if (m_ == 0 || b.n_elem != m_) {
    b = arma::solve(trimatl(matrix().t()), b);
    return;
  }
  const vec rhs = b;
  if (!solveStored('L', b)) b = arma::solve(trimatl(matrix().t()), rhs);
}

void CholeskyFactor::solve(vec& b) const {
  if (m_ == 0 || b.n_elem != m_) {
    b = arma::solve(trimatu(matrix()), b);
    return;
  }
  const vec rhs = b;
  if (!solveStored('U', b)) b = arma::solve(trimatu(matrix()), rhs);
}

void CholeskyFactor::solveNormal(vec& b, unsigned threads) const {
  if (threads > 1 && m_ >= threadsFrom && b.n_elem == m_) {
    // the bound's share of the last append (one triangular solve with R)
    // beside the solve with R', then the estimates that the bound cannot
    // spare, both at once
    const vec rhs = b;
    int info = 0;
#pragma omp parallel sections num_threads(2)
    {
#pragma omp section
      info = solveInPlace('L', b);
#pragma omp section
      settleBound();
    }
    estimateConditions(threads);
    if (!passesTest('L', info)) b = arma::solve(trimatl(matrix().t()), rhs);
  } else {
    solveTransposed(b);
  }
  solve(b);
}

void CholeskyFactor::estimateConditions(unsigned threads) const {
  if (m_ == 0) return;
  const bool lower = !certainlyWellConditioned('L'), upper = !certainlyWellConditioned('U');
  // Each section writes only its own triangle's estimate; LAPACK's
  // estimator works in the arrays it is given and throws nothing.
#pragma omp parallel sections num_threads(2) if (threads > 1 && lower && upper)
  {
#pragma omp section
    if (lower) conditionOf('L');
#pragma omp section
    if (upper) conditionOf('U');
  }
}

// The removal works on R' (the rows of R, contiguous), where the rotations
// of rows (i, i + 1) read and write two contiguous runs, and then copies
// the columns of R that changed. Its arithmetic is that of the factor as a
// matrix: the same rotation, and the same product G * (2 x k block), for
// the identity too (whose product turns -0 into 0 and 0 * Inf into NaN).
void CholeskyFactor::removeColumn(unsigned t, unsigned threads) {
  settleBound();
  const unsigned m = m_, l = m - 1;
  threads = m >= threadsFrom ? threads : 1;
  double columnSquares = 0.0;
  for (unsigned i = 0; i <= t; ++i) columnSquares += *upper(i, t) * *upper(i, t);
  std::vector<ConditionBound::Rotation> rotations;
  vec x(2, fill::zeros);
  mat G(2, 2, fill::zeros);

  // Column t leaves: in each row the entries right of it move left by one
  // (in row i > t they start at column i, which becomes i - 1).
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads) if (threads > 1)
  for (int i = 0; i < int(m); ++i) {
    const unsigned from = std::max(t, i == 0 ? 0u : unsigned(i) - 1);
    double* row = lower(0, unsigned(i));
    std::copy(row + from + 1, row + m, row + from);
  }
  // Columns t .. l-1 now carry one entry below the diagonal, R(i + 1, i),
  // at row i + 1's first place; rotate it away. The block and its product
  // keep their memory from one rotation to the next (the product is
  // assigned, not constructed).
  mat block, rotated;
  for (unsigned i = t; i < l; ++i) {
    double* top = lower(0, i);
    double* bottom = lower(0, i + 1);
    x(0) = top[i];
    x(1) = bottom[i];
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
      rotations.push_back({false, G(0, 0), G(0, 1)});
    } else {
      G.eye();
      rotations.push_back({true, 1.0, 0.0});
    }
    top[i] = x(0);
    bottom[i] = x(1);
    if (i + 1 == l) break;
    const unsigned k = l - 1 - i;
    block.set_size(2, k);
    for (unsigned j = 0; j < k; ++j) {
      block(0, j) = top[i + 1 + j];
      block(1, j) = bottom[i + 1 + j];
    }
    rotated = G * block;
    for (unsigned j = 0; j < k; ++j) {
      top[i + 1 + j] = rotated(0, j);
      bottom[i + 1 + j] = rotated(1, j);
    }
  }
  // Row l (now zero) leaves; the columns t .. l-1 of R are copied from the
  // rows, in tiles so that the strided side stays in the cache.
  m_ = l;
  forgetConditions();
  constexpr int tile = 32;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
  for (int tileStart = int(t); tileStart < int(l); tileStart += tile) {
    const unsigned j0 = unsigned(tileStart);
    const unsigned j1 = std::min(l, j0 + tile);
    for (unsigned i0 = 0; i0 < j1; i0 += tile) {
      const unsigned i1 = std::min(j1, i0 + tile);
      for (unsigned j = j0; j < j1; ++j) {
        double* col = upper(0, j);
        for (unsigned i = i0; i < std::min(i1, j + 1); ++i) col[i] = lower_[std::size_t(i) * capacity_ + j];
      }
    }
  }
  bound_.remove(t, rotations, std::sqrt(columnSquares), upper_.data(), capacity_, threads);
}
