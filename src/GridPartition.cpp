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
  // a symmetric matrix has RSS(s x t) = RSS(t x s): its columns cost what
  // its rows do
  const bool rowsTwice = axis_ == Axis::shared && costs_.symmetric();
  useRows_ = axis_ != Axis::cols;
  useCols_ = axis_ == Axis::cols || (axis_ == Axis::shared && !rowsTwice);
  rowWeight_ = rowsTwice ? 2 : 1;
  if (useRows_) collapse(false, rows_);
  if (useCols_) collapse(true, cols_);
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

long double GridPartition::segmentCost(int a, int b) const {
  long double c = 0;
  if (useRows_) c += rowWeight_ * segmentCost(rows_, a, b);
  if (useCols_) c += segmentCost(cols_, a, b);
  return c;
}

// Layer k of the programme holds G_k(b), the least cost of covering
// positions 0..b with k segments: G_1(b) = cost(0, b) and
// G_k(b) = min over a of G_{k-1}(a) + cost(a, b). All layers advance
// together along b, so each cost(a, b) is computed once; for a given k and
// b the candidates a are still tried in increasing order, and the first of
// equal costs wins.
void GridPartition::solve(int kmax) {
  const int m = int(positions_.size()) - 1;
  const long double inf = std::numeric_limits<long double>::infinity();
  kmax_ = kmax;
  const std::size_t K = std::size_t(kmax);
  std::vector<long double> G((m + 1) * K, inf);
  back_.assign((m + 1) * K, -1);
  for (int b = 1; b <= m; ++b) {
    long double* Gb = &G[b * K];
    int* backB = &back_[b * K];
    const int top = std::min(kmax, b);  // at most b segments end at b
    for (int a = 0; a < b; ++a) {
      const long double c = segmentCost(a, b);
      if (a == 0) {
        Gb[0] = c;
        backB[0] = 0;
        continue;
      }
      // k segments need the first k - 1 to cover positions 0..a, a >= k - 1
      const long double* Ga = &G[a * K];
      const int reach = std::min(top, a + 1);
      for (int k = 2; k <= reach; ++k) {
        const long double candidate = Ga[k - 2] + c;
        if (candidate < Gb[k - 1]) {
          Gb[k - 1] = candidate;
          backB[k - 1] = a;
        }
      }
    }
  }
  best_.assign(K, inf);
  for (int k = 1; k <= kmax && k <= m; ++k) best_[k - 1] = G[m * K + k - 1];
}

std::vector<int> GridPartition::starts(int k) const {
  const int m = int(positions_.size()) - 1;
  std::vector<int> result(k);
  int b = m;
  for (int j = k; j >= 1; --j) {
    const int a = back_[std::size_t(b) * kmax_ + j - 1];
    result[j - 1] = positions_[a];
    b = a;
  }
  return result;
}
