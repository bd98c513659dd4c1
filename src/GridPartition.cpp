#include "GridPartition.h"

#include <limits>
#include <stdexcept>

GridPartition::GridPartition(const BlockCosts& costs, Axis axis,
                             const std::vector<int>& otherStarts, const std::vector<int>& starts)
    : costs_(costs), axis_(axis), other_(otherStarts) {
  const int length = axis == Axis::cols ? costs.ncol() : costs.nrow();
  const int otherLength = axis == Axis::rows ? costs.ncol() : costs.nrow();
  if (axis == Axis::shared && costs.nrow() != costs.ncol()) {
    throw std::invalid_argument("a shared partition needs a square matrix");
  }
  if (other_.empty() || other_.front() != 0) {
    throw std::invalid_argument("the other partition must start at 0");
  }
  other_.push_back(otherLength);
  for (std::size_t t = 1; t < other_.size(); ++t) {
    if (other_[t] <= other_[t - 1]) throw std::invalid_argument("the other partition must increase");
  }
  positions_.push_back(0);
  for (int p : starts) {
    if (p <= positions_.back() || p >= length) {
      throw std::invalid_argument("candidate starts must increase within the axis");
    }
    positions_.push_back(p);
  }
  positions_.push_back(length);
  tabulate();
}

// The sums of the other axis's segments, accumulated along this axis: entry
// (i, t) holds the sum over positions < i of this axis and over segment t of
// the other, so that a segment's cost against segment t is read from two
// entries. transposed: this axis runs along the columns of the matrix.
void GridPartition::collapse(bool transposed, Collapsed& out) const {
  const int length = transposed ? costs_.ncol() : costs_.nrow();
  const int T = int(other_.size()) - 1;
  out.sum.assign(std::size_t(length + 1) * T, 0);
  out.squares.assign(out.sum.size(), 0);
  out.count.assign(out.sum.size(), 0);
  for (int i = 1; i <= length; ++i) {
    for (int t = 0; t < T; ++t) {
      const int t1 = other_[t], t2 = other_[t + 1] - 1;
      const std::size_t k = std::size_t(i) * T + t;
      if (transposed) {
        out.sum[k] = costs_.sum(t1, t2, 0, i - 1);
        out.squares[k] = costs_.sumSquares(t1, t2, 0, i - 1);
        out.count[k] = costs_.count(t1, t2, 0, i - 1);
      } else {
        out.sum[k] = costs_.sum(0, i - 1, t1, t2);
        out.squares[k] = costs_.sumSquares(0, i - 1, t1, t2);
        out.count[k] = costs_.count(0, i - 1, t1, t2);
      }
    }
  }
}

long double GridPartition::segmentCost(const Collapsed& c, int a, int b) const {
  const int T = int(other_.size()) - 1;
  const std::size_t lo = std::size_t(positions_[a]) * T, hi = std::size_t(positions_[b]) * T;
  long double total = 0;
  for (int t = 0; t < T; ++t) {
    const std::int64_t n = c.count[hi + t] - c.count[lo + t];
    if (n == 0) continue;
    const long double s = c.sum[hi + t] - c.sum[lo + t];
    const long double r = (c.squares[hi + t] - c.squares[lo + t]) - s * s / n;
    if (r > 0) total += r;
  }
  return total;
}

void GridPartition::tabulate() {
  const int m = int(positions_.size()) - 1;
  segment_.assign(pair(0, m) + m, 0);
  // a symmetric matrix has RSS(s x t) = RSS(t x s): its columns cost what
  // its rows do
  const bool rowsTwice = axis_ == Axis::shared && costs_.symmetric();
  if (axis_ != Axis::cols) {
    Collapsed rows;
    collapse(false, rows);
    const long double weight = rowsTwice ? 2 : 1;
    for (int b = 1; b <= m; ++b) {
      for (int a = 0; a < b; ++a) segment_[pair(a, b)] += weight * segmentCost(rows, a, b);
    }
  }
  if (axis_ == Axis::cols || (axis_ == Axis::shared && !rowsTwice)) {
    Collapsed cols;
    collapse(true, cols);
    for (int b = 1; b <= m; ++b) {
      for (int a = 0; a < b; ++a) segment_[pair(a, b)] += segmentCost(cols, a, b);
    }
  }
}

void GridPartition::solve(int kmax) {
  const int m = int(positions_.size()) - 1;
  const long double inf = std::numeric_limits<long double>::infinity();
  best_.assign(kmax, inf);
  back_.assign(kmax, std::vector<int>(m + 1, -1));
  // F[b]: least cost of covering positions 0..b with k segments
  std::vector<long double> F(m + 1, inf), next(m + 1, inf);
  for (int b = 1; b <= m; ++b) {
    F[b] = segment_[pair(0, b)];
    back_[0][b] = 0;
  }
  best_[0] = F[m];
  for (int k = 2; k <= kmax && k <= m; ++k) {
    std::fill(next.begin(), next.end(), inf);
    for (int b = k; b <= m; ++b) {
      long double least = inf;
      int arg = -1;
      for (int a = k - 1; a < b; ++a) {
        const long double c = F[a] + segment_[pair(a, b)];
        if (c < least) {
          least = c;
          arg = a;
        }
      }
      next[b] = least;
      back_[k - 1][b] = arg;
    }
    F.swap(next);
    best_[k - 1] = F[m];
  }
}

std::vector<int> GridPartition::starts(int k) const {
  const int m = int(positions_.size()) - 1;
  std::vector<int> result(k);
  int b = m;
  for (int j = k; j >= 1; --j) {
    const int a = back_[j - 1][b];
    result[j - 1] = positions_[a];
    b = a;
  }
  return result;
}
