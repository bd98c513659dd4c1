/*
 * Builds 2-D prefix tables over the valid cells of a matrix, so that a rectangle's sums and count
 * take four lookups per table. The constructor tests for symmetry, finds the overall mean, then
 * fills the tables with centred values in two passes, down the columns and then across them. The
 * queries only read the tables: rss() works on the centred sums directly, while sum(),
 * sumSquares() and mean() put the centre back.
 */
#include "BlockCosts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "Moments.h"

BlockCosts::BlockCosts(const arma::mat& Y, const std::vector<bool>& rowValid,
                       const std::vector<bool>& colValid, int threads)
    : nrow_(int(Y.n_rows)), ncol_(int(Y.n_cols)), symmetric_(false), centre_(0) {
  threads = std::max(threads, 1);
  auto valid = [&](int i, int j) {
    return rowValid[i] && colValid[j] && !std::isnan(Y(i, j));
  };
  if (nrow_ == ncol_) {
    bool differs = false;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 64) if (threads > 1)
    for (int j = 0; j < ncol_; ++j) {
      // a column seen once the answer is known changes nothing
      bool seen;
#pragma omp atomic read
      seen = differs;
      if (seen) continue;
      for (int i = 0; i < j; ++i) {
        const bool v = valid(i, j);
        // Validity is compared first, so a mirrored pair that is invalid on both sides matches
        // whatever its values.
        if (v != valid(j, i) || (v && Y(i, j) != Y(j, i))) {
#pragma omp atomic write
          differs = true;
          break;
        }
      }
    }
    symmetric_ = !differs;
  }
  // Added on one thread in a fixed order, so that the centre, and with it each stored sum, does
  // not depend on the thread count.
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
  // A count is at most nrow * ncol, which is below size, so this limit also keeps the 32-bit
  // counts from overflowing.
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("the grid model takes at most 2^32 - 1 cells");
  }
  sum_.assign(size);
  squares_.assign(size);
  count_.assign(size, 0);
  // Prefix (i + 1, j + 1) is prefix (i + 1, j) plus the running sums down
  // column j to row i. The running sums of each column are taken first
  // (the columns on the threads), then added across the columns (blocks of
  // rows on the threads): each prefix comes from the same two values by the
  // same addition as in one pass.
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int j = 0; j < ncol_; ++j) {
    long double s = 0, q = 0;
    std::uint32_t c = 0;
    for (int i = 0; i < nrow_; ++i) {
      if (valid(i, j)) {
        const long double y = Y(i, j) - centre_;
        s += y;
        q += y * y;
        ++c;
      }
      sum_.set(at(i + 1, j + 1), s);
      squares_.set(at(i + 1, j + 1), q);
      count_[at(i + 1, j + 1)] = c;
    }
  }
  const int rowBlock = 256;
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  // Blocks share no rows, so no two threads write the same entry. Within a block j has to rise,
  // since column j + 1 adds the finished column j.
  for (int from = 1; from <= nrow_; from += rowBlock) {
    const int to = std::min(nrow_, from + rowBlock - 1);
    for (int j = 1; j < ncol_; ++j) {
      for (int i = from; i <= to; ++i) {
        sum_.set(at(i, j + 1), sum_[at(i, j)] + sum_[at(i, j + 1)]);
        squares_.set(at(i, j + 1), squares_[at(i, j)] + squares_[at(i, j + 1)]);
        count_[at(i, j + 1)] += count_[at(i, j)];
      }
    }
  }
}

long double BlockCosts::rectangle(const ExtendedArray& S, int r1, int r2, int c1, int c2) const {
  if (r1 > r2 || c1 > c2) return 0;
  // Rows 1..2 and columns 0..1 give S(3, 2) - S(1, 2) - S(3, 0) + S(1, 0); the corner is
  // subtracted twice, so it is added back once.
  return S[at(r2 + 1, c2 + 1)] - S[at(r1, c2 + 1)] - S[at(r2 + 1, c1)] + S[at(r1, c1)];
}

long double BlockCosts::sum(int r1, int r2, int c1, int c2) const {
  return rectangle(sum_, r1, r2, c1, c2) + centre_ * count(r1, r2, c1, c2);
}

long double BlockCosts::sumSquares(int r1, int r2, int c1, int c2) const {
  const long double s = rectangle(sum_, r1, r2, c1, c2);
  const long double q = rectangle(squares_, r1, r2, c1, c2);
  // With y = z + c, the sum of y^2 is the sum of z^2, plus 2c times the sum of z, plus c^2 for
  // each valid cell.
  return q + 2 * centre_ * s + centre_ * centre_ * count(r1, r2, c1, c2);
}

std::int64_t BlockCosts::count(int r1, int r2, int c1, int c2) const {
  if (r1 > r2 || c1 > c2) return 0;
  // Widened to signed 64 bits because the partial differences can fall below zero.
  const auto S = [&](int i, int j) { return std::int64_t(count_[at(i, j)]); };
  return S(r2 + 1, c2 + 1) - S(r1, c2 + 1) - S(r2 + 1, c1) + S(r1, c1);
}

long double BlockCosts::rss(int r1, int r2, int c1, int c2) const {
  const std::int64_t c = count(r1, r2, c1, c2);
  if (c == 0) return 0;
  const long double s = rectangle(sum_, r1, r2, c1, c2);
  const long double r = Moments<std::int64_t>::spread(s, rectangle(squares_, r1, r2, c1, c2), c);
  // Rounding can leave the spread of a block of nearly equal values slightly below zero.
  return r > 0 ? r : 0;
}

double BlockCosts::mean(int r1, int r2, int c1, int c2) const {
  const std::int64_t c = count(r1, r2, c1, c2);
  if (c == 0) return std::numeric_limits<double>::quiet_NaN();
  return double(rectangle(sum_, r1, r2, c1, c2) / c + centre_);
}
