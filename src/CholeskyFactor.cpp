#include "CholeskyFactor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef _OPENMP
#include <omp.h>
#endif

using namespace arma;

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
}

mat CholeskyFactor::matrix() const {
  mat R(m_, m_, fill::zeros);
  for (unsigned j = 0; j < m_; ++j) {
    for (unsigned i = 0; i <= j; ++i) R(i, j) = upper_[std::size_t(j) * capacity_ + i];
  }
  return R;
}

void CholeskyFactor::assign(const mat& R) {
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
  const unsigned m = m_ + 1;
  reserve(m);
  forgetConditions();
  std::copy_n(x.memptr(), m, upper(0, m - 1));
  for (unsigned i = 0; i < m; ++i) *lower(m - 1, i) = x(i);
  m_ = m;
}

bool CholeskyFactor::solveStored(char uplo, vec& b) const {
  char trans = 'N', diag = 'N';
  blas_int n = blas_int(m_), nrhs = 1, lda = blas_int(capacity_), info = 0;
  const double* A = uplo == 'U' ? upper_.data() : lower_.data();
  lapack::trtrs(&uplo, &trans, &diag, &n, &nrhs, const_cast<double*>(A), &lda, b.memptr(), &n,
                &info);
  if (info != 0) return false;
  const double rcond = conditionOf(uplo);
  return !(rcond < std::numeric_limits<double>::epsilon() || std::isnan(rcond));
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

void CholeskyFactor::estimateConditions(unsigned threads) const {
  if (m_ == 0) return;
  // Each section writes only its own triangle's estimate; LAPACK's
  // estimator works in the arrays it is given and throws nothing.
#pragma omp parallel sections num_threads(2) if (threads > 1)
  {
#pragma omp section
    conditionOf('L');
#pragma omp section
    conditionOf('U');
  }
}
