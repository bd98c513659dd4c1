#include "BlockCosts.h"

#include <cmath>
#include <limits>
#include <stdexcept>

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

  const std::size_t size = std::size_t(nrow_ + 1) * (ncol_ + 1);
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("the grid model takes at most 2^32 - 1 cells");
  }
  sum_.assign(size);
  squares_.assign(size);
  count_.assign(size, 0);
  for (int j = 0; j < ncol_; ++j) {
    // running sums down column j, added to the prefix of column j - 1
    long double s = 0, q = 0;
    std::int64_t c = 0;
    for (int i = 0; i < nrow_; ++i) {
      if (valid(i, j)) {
        const long double y = Y(i, j) - centre_;
        s += y;
        q += y * y;
        ++c;
      }
      sum_.set(at(i + 1, j + 1), sum_[at(i + 1, j)] + s);
      squares_.set(at(i + 1, j + 1), squares_[at(i + 1, j)] + q);
      count_[at(i + 1, j + 1)] = std::uint32_t(count_[at(i + 1, j)] + c);
    }
  }
}

long double BlockCosts::rectangle(const ExtendedArray& S, int r1, int r2, int c1, int c2) const {
  if (r1 > r2 || c1 > c2) return 0;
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
  if (r1 > r2 || c1 > c2) return 0;
  const auto S = [&](int i, int j) { return std::int64_t(count_[at(i, j)]); };
  return S(r2 + 1, c2 + 1) - S(r1, c2 + 1) - S(r2 + 1, c1) + S(r1, c1);
}

long double BlockCosts::rss(int r1, int r2, int c1, int c2) const {
  const std::int64_t c = count(r1, r2, c1, c2);
  if (c == 0) return 0;
  const long double s = rectangle(sum_, r1, r2, c1, c2);
  const long double r = Moments<std::int64_t>::spread(s, rectangle(squares_, r1, r2, c1, c2), c);
  return r > 0 ? r : 0;
}

double BlockCosts::mean(int r1, int r2, int c1, int c2) const {
  const std::int64_t c = count(r1, r2, c1, c2);
  if (c == 0) return std::numeric_limits<double>::quiet_NaN();
  return double(rectangle(sum_, r1, r2, c1, c2) / c + centre_);
}
