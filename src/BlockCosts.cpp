#include "BlockCosts.h"

#include <cmath>
#include <limits>

#include "cumulativeSums.h"
#include "Moments.h"

BlockCosts::BlockCosts(const arma::mat& Y, const std::vector<bool>& rowValid,
                       const std::vector<bool>& colValid)
    : nrow_(int(Y.n_rows)), ncol_(int(Y.n_cols)), symmetric_(false), centre_(0) {
  auto valid = [&](int i, int j) {
    return rowValid[i] && colValid[j] && !std::isnan(Y(i, j));
  };
  if (nrow_ == ncol_) {
    symmetric_ = true;
    for (int j = 0; j < ncol_ && symmetric_; ++j) {
      for (int i = 0; i < j; ++i) {
        const bool v = valid(i, j);
        if (v != valid(j, i) || (v && Y(i, j) != Y(j, i))) {
          symmetric_ = false;
          break;
        }
      }
    }
  }
  long double total = 0;
  std::int64_t cells = 0;
  for (int j = 0; j < ncol_; ++j) {
    for (int i = 0; i < nrow_; ++i) {
      if (valid(i, j)) {
        total += Y(i, j);
        ++cells;
      }
    }
  }
  if (cells > 0) centre_ = total / cells;

  // Invalid cells add zeros; the first row and column of each table stay 0.
  const std::size_t size = std::size_t(nrow_ + 1) * (ncol_ + 1);
  auto centred = [&](std::size_t i, std::size_t j) -> long double {
    return valid(int(i), int(j)) ? Y(i, j) - centre_ : 0;
  };
  sum_.assign(size, 0);
  cumulativeSums<long double>(nrow_, ncol_, centred, prefixOf(sum_));
  squares_.assign(size, 0);
  cumulativeSums<long double>(
      nrow_, ncol_,
      [&](std::size_t i, std::size_t j) {
        const long double y = centred(i, j);
        return y * y;
      },
      prefixOf(squares_));
  count_.assign(size, 0);
  cumulativeSums<std::int64_t>(
      nrow_, ncol_,
      [&](std::size_t i, std::size_t j) { return std::int64_t(valid(int(i), int(j))); },
      prefixOf(count_));
}

template <typename T>
T BlockCosts::rectangle(const std::vector<T>& S, int r1, int r2, int c1, int c2) const {
  if (r1 > r2 || c1 > c2) return T(0);
  return S[at(r2 + 1, c2 + 1)] - S[at(r1, c2 + 1)] - S[at(r2 + 1, c1)] + S[at(r1, c1)];
}

long double BlockCosts::sum(int r1, int r2, int c1, int c2) const {
  return rectangle(sum_, r1, r2, c1, c2) + centre_ * count(r1, r2, c1, c2);
}

long double BlockCosts::sumSquares(int r1, int r2, int c1, int c2) const {
  const long double s = rectangle(sum_, r1, r2, c1, c2);
  const long double q = rectangle(squares_, r1, r2, c1, c2);
  return q + 2 * centre_ * s + centre_ * centre_ * count(r1, r2, c1, c2);
}

std::int64_t BlockCosts::count(int r1, int r2, int c1, int c2) const {
  return rectangle(count_, r1, r2, c1, c2);
}

long double BlockCosts::rss(int r1, int r2, int c1, int c2) const {
  Moments<std::int64_t> m;
  m.sum = rectangle(sum_, r1, r2, c1, c2);
  m.sumsq = rectangle(squares_, r1, r2, c1, c2);
  m.count = count(r1, r2, c1, c2);
  return m.rss();
}

double BlockCosts::mean(int r1, int r2, int c1, int c2) const {
  const std::int64_t c = count(r1, r2, c1, c2);
  if (c == 0) return std::numeric_limits<double>::quiet_NaN();
  return double(rectangle(sum_, r1, r2, c1, c2) / c + centre_);
}
