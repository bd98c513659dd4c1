#include "GridPartition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "Moments.h"

#ifdef _OPENMP
#include <omp.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  factorise(transposed, out);
  if (out.factorised) return;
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

// A block of this axis's positions p..q - 1 and the other's segment t then
// has r(p, q) c_t valid cells, r counting the valid positions of this axis
// and c_t those of t, so that the segment's cost against all of the t,
//   sum_t (squares - sum^2 / (r c_t)) = squares(p, q) - (sum_t sum^2 / c_t) / r,
// needs per t one difference of prefix sums and no division.
void GridPartition::factorise(bool transposed, Collapsed& out) const {
  const int length = transposed ? costs_.ncol() : costs_.nrow();
  const int otherLength = transposed ? costs_.nrow() : costs_.ncol();
  const int T = int(other_.size()) - 1;
  // rectangle of positions p1..p2 of this axis and q1..q2 of the other
  auto count = [&](int p1, int p2, int q1, int q2) {
    return transposed ? costs_.count(q1, q2, p1, p2) : costs_.count(p1, p2, q1, q2);
  };
  out.validBefore.assign(std::size_t(length) + 1, 0);
  for (int i = 0; i < length; ++i) {
    out.validBefore[i + 1] = out.validBefore[i] + (count(i, i, 0, otherLength - 1) > 0);
  }
  std::vector<std::int64_t> width(T, 0);
  for (int t = 0; t < T; ++t) {
    for (int j = other_[t]; j < other_[t + 1]; ++j) width[t] += count(0, length - 1, j, j) > 0;
  }
  out.factorised = true;
  for (int i = 1; i <= length && out.factorised; ++i) {
    for (int t = 0; t < T; ++t) {
      if (count(0, i - 1, other_[t], other_[t + 1] - 1) != out.validBefore[i] * width[t]) {
        out.factorised = false;
        break;
      }
    }
  }
  if (!out.factorised) {
    out.validBefore.clear();
    return;
  }
  out.inverseWidth.assign(T, 0);
  for (int t = 0; t < T; ++t) {
    if (width[t] > 0) out.inverseWidth[t] = 1 / double(width[t]);
  }
  out.high.assign(std::size_t(length + 1) * T, 0);
  out.low.assign(out.high.size(), 0);
  out.squaresBefore.assign(std::size_t(length) + 1, 0);
  for (int i = 1; i <= length; ++i) {
    for (int t = 0; t < T; ++t) {
      const int t1 = other_[t], t2 = other_[t + 1] - 1;
      const long double s =
          transposed ? costs_.centredSum(t1, t2, 0, i - 1) : costs_.centredSum(0, i - 1, t1, t2);
      const std::size_t k = std::size_t(i) * T + t;
      out.high[k] = double(s);
      out.low[k] = double(s - out.high[k]);  // exact: a long double has 64 bits
    }
    out.squaresBefore[i] = transposed ? costs_.centredSumSquares(0, otherLength - 1, 0, i - 1)
                                      : costs_.centredSumSquares(0, i - 1, 0, otherLength - 1);
  }
}

// The sums over t in double arithmetic: a block's sum, the difference of
// two prefix sums held to 64 bits, keeps the 53 of a double, and its
// square over c_t is added to one of two running sums (even and odd t, the
// two lanes of SSE2 on x86-64, and the same operations without it). The
// result loses about T units in the last place of a double of the
// segment's sum of squares, which pruneMargin() allows for; the sum of
// squares and the division by r are long double.
long double GridPartition::factorisedCost(const Collapsed& c, int a, int b) const {
  const int T = int(other_.size()) - 1;
  const int p = positions_[a], q = positions_[b];
  const std::int64_t r = c.validBefore[q] - c.validBefore[p];
  if (r == 0) return 0;
  const std::size_t hi = std::size_t(q) * T, lo = std::size_t(p) * T;
  const double* highQ = &c.high[hi];
  const double* highP = &c.high[lo];
  const double* lowQ = &c.low[hi];
  const double* lowP = &c.low[lo];
  const double* w = c.inverseWidth.data();
  auto blockSum = [&](int t) { return (highQ[t] - highP[t]) + (lowQ[t] - lowP[t]); };
  double even = 0, odd = 0;
  int t = 0;
#ifdef __SSE2__
  __m128d both = _mm_setzero_pd();
  for (; t + 1 < T; t += 2) {
    const __m128d s =
        _mm_add_pd(_mm_sub_pd(_mm_loadu_pd(highQ + t), _mm_loadu_pd(highP + t)),
                   _mm_sub_pd(_mm_loadu_pd(lowQ + t), _mm_loadu_pd(lowP + t)));
    both = _mm_add_pd(both, _mm_mul_pd(_mm_mul_pd(s, s), _mm_loadu_pd(w + t)));
  }
  double lanes[2];
  _mm_storeu_pd(lanes, both);
  even = lanes[0];
  odd = lanes[1];
#else
  for (; t + 1 < T; t += 2) {
    const double s0 = blockSum(t), s1 = blockSum(t + 1);
    even = even + s0 * s0 * w[t];
    odd = odd + s1 * s1 * w[t + 1];
  }
#endif
  if (t < T) {
    const double s0 = blockSum(t);
    even = even + s0 * s0 * w[t];
  }
  const long double cost =
      (c.squaresBefore[q] - c.squaresBefore[p]) - ((long double)even + odd) / r;
  return cost > 0 ? cost : 0;
}

long double GridPartition::segmentCost(const Collapsed& c, int a, int b) const {
  if (c.factorised) return factorisedCost(c, a, b);
  const int T = int(other_.size()) - 1;
  const std::size_t lo = std::size_t(positions_[a]) * T, hi = std::size_t(positions_[b]) * T;
  long double total = 0;
  for (int t = 0; t < T; ++t) {
    const std::int64_t n = c.count[hi + t] - c.count[lo + t];
    if (n == 0) continue;
    const long double s = c.sum[hi + t] - c.sum[lo + t];
    const long double q = c.squares[hi + t] - c.squares[lo + t];
    const long double r = Moments<std::int64_t>::spread(s, q, n);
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

// The largest rounding error of a segment cost, with room to spare: each of
// its T terms loses a few units in the last place of the prefix sums it is
// read from (at most the whole sum of squares, `scale`, together), and the
// square of a segment's sum of a few cells read from prefixes of up to all
// cells loses up to sqrt(cells) times that. A factorised axis sums its T
// terms in double, which loses up to T + 8 units in the last place of a
// double of its sum of squares.
long double GridPartition::pruneMargin() const {
  const int T = int(other_.size()) - 1;
  const std::size_t end = std::size_t(positions_.back()) * T;
  long double scale = 0, doubleScale = 0;
  auto add = [&](const Collapsed& c, long double weight) {
    if (c.factorised) {
      scale += weight * c.squaresBefore.back();
      doubleScale += weight * c.squaresBefore.back();
    } else {
      for (int t = 0; t < T; ++t) scale += weight * c.squares[end + t];
    }
  };
  if (useRows_) add(rows_, rowWeight_);
  if (useCols_) add(cols_, 1);
  const long double eps = std::numeric_limits<long double>::epsilon();
  const long double doubleEps = std::numeric_limits<double>::epsilon();
  const long double cells = (long double)costs_.validCells();
  return 8 * eps * scale * (T + 8 * std::sqrt(cells) + 8) + 8 * doubleEps * doubleScale * (T + 8);
}

// Layer k of the programme holds G_k(b), the least cost of covering
// positions 0..b with k segments: G_1(b) = cost(0, b) and
// G_k(b) = min over a of G_{k-1}(a) + cost(a, b). All layers advance
// together along b, so each cost(a, b) is computed once; for a given k and
// b the candidates a are still tried in increasing order, and the first of
// equal costs wins.
//
// Pruning. Splitting a segment never raises its cost, cost(a, b') >=
// cost(a, b) + cost(b, b') for a < b < b', so once
//   G_{k-1}(a) + cost(a, b) > G_{k-1}(b),
// the last segment of layer k started at a is beaten, at every later end
// b', by the one started at b. Such an a is dropped from layer k for good;
// a layer whose k - 1 segments fit the bins before b then keeps the starts
// since about its last clear break, and its work grows as n times that
// span instead of n^2. A layer with too few segments keeps nearly all (layer
// 2 keeps every start), so the costs of all pairs are still computed; they
// are computed a band of ends at a time, on `threads` threads, and the
// layers of each end run on the same threads. A start is
// dropped only when it loses by more than the rounding of the costs
// (pruneMargin()), so the dropped ones could neither have won nor tied: the
// results are those of the programme without pruning, bit for bit.
void GridPartition::solve(int kmax, int threads) {
  const int m = int(positions_.size()) - 1;
  const long double inf = std::numeric_limits<long double>::infinity();
  kmax_ = kmax;
  const std::size_t K = std::size_t(kmax), width = std::size_t(m) + 1;
  // G[(k - 1) * width + b] = G_k(b): a layer's values lie together, in the
  // order its starts are tried
  std::vector<long double> G(K * width, inf);
  back_.assign(width * K, -1);
  const long double margin = pruneMargin();
  // live[k]: the starts still tried by layer k (k >= 2), increasing
  std::vector<std::vector<int>> live(K + 1);
  // The costs are computed for a band of `band` ends at a time, for every
  // start that may be live in it (those live in some layer at its first
  // end, 0 and the band's own ends): each start's sums are then read once
  // per band, not once per end. cost[(b - first) * nStarts + slot[a]] =
  // cost(a, b): the starts a layer tries for one end lie together.
  const int band = 32;
  std::vector<int> starts, slot(width, -1), mark(width, 0);
  std::vector<long double> cost;
  const int T = int(other_.size()) - 1;
  for (int first = 1; first <= m; first += band) {
    const int last = std::min(m, first + band - 1);
    for (const std::vector<int>& L : live) {
      for (int a : L) mark[a] = first;
    }
    starts.assign(1, 0);
    for (int a = 1; a < first; ++a) {
      if (mark[a] == first) starts.push_back(a);
    }
    for (int a = first; a < last; ++a) starts.push_back(a);
    for (std::size_t i = 0; i < starts.size(); ++i) slot[starts[i]] = int(i);
    const int nStarts = int(starts.size());
    // only cost(a, b) with a < b is read: the others need no value
    cost.resize(std::size_t(nStarts) * band);
    const bool parallel = threads > 1 && std::size_t(nStarts) * band * T > (1u << 16);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 16) if (parallel)
    for (int i = 0; i < nStarts; ++i) {
      const int a = starts[i];
      for (int b = std::max(first, a + 1); b <= last; ++b) {
        cost[std::size_t(b - first) * nStarts + i] = segmentCost(a, b);
      }
    }
    // The layers are independent at each end: they run on the threads
    // when there are enough of them to share. Layer k drops the starts
    // that end b - 1 beats (see above) in the same pass as it tries them
    // for end b, then lets segments start at b - 1 and tries that start
    // last; the band's last end is dropped from after the band. Only one
    // thread reads or changes live[k].
    auto costOf = [&](int a, int b) { return cost[std::size_t(b - first) * nStarts + slot[a]]; };
    // Layer k drops the starts that end e beats and lets segments start at
    // e; visit(a) sees, in increasing order, every start it then keeps.
    auto prune = [&](int k, int e, auto&& visit) {
      std::vector<int>& L = live[k];
      if (k <= std::min(kmax, e)) {
        const long double* before = &G[(k - 2) * width];
        const long double bar = before[e] + margin;
        std::size_t kept = 0;
        for (int a : L) {
          if (before[a] + costOf(a, e) > bar) continue;
          L[kept++] = a;
          visit(a);
        }
        L.resize(kept);
      } else {
        for (int a : L) visit(a);
      }
      // k segments need the first k - 1 to cover positions 0..e, e >= k - 1
      L.push_back(e);
      visit(e);
    };
    const bool layersParallel = threads > 1 && std::min(kmax, last) >= 16;
#pragma omp parallel num_threads(threads) if (layersParallel)
    {
      // Layer 2 keeps every start (a segment split in two never costs
      // more), as many as the next several layers together: one thread
      // takes layers 1 and 2, the others the rest in turn.
      int id = 0, team = 1;
#ifdef _OPENMP
      id = omp_get_thread_num();
      team = omp_get_num_threads();
#endif
      const int from = team == 1 ? 1 : id == 0 ? 1 : id + 2;
      const int step = team == 1 ? 1 : id == 0 ? 1 : team - 1;
      const int upTo = team > 1 && id == 0 ? 2 : kmax;
      for (int b = first; b <= last; ++b) {
        int* backB = &back_[b * K];
        const int top = std::min(upTo, std::min(kmax, b));  // at most b segments end at b
        for (int k = from; k <= top; k += step) {
          if (k == 1) {
            G[b] = costOf(0, b);
            backB[0] = 0;
            continue;
          }
          const long double* before = &G[(k - 2) * width];
          long double best = inf;
          int start = -1;
          auto offer = [&](int a) {
            const long double candidate = before[a] + costOf(a, b);
            if (candidate < best) {
              best = candidate;
              start = a;
            }
          };
          if (b > first) {
            prune(k, b - 1, offer);
          } else {
            for (int a : live[k]) offer(a);
          }
          G[(k - 1) * width + b] = best;
          backB[k - 1] = start;
        }
#pragma omp barrier
      }
      if (last < m) {
#pragma omp for schedule(static, 1)
        for (int k = 2; k <= std::min(kmax, last + 1); ++k) prune(k, last, [](int) {});
      }
    }
  }
  best_.assign(K, inf);
  for (int k = 1; k <= kmax && k <= m; ++k) best_[k - 1] = G[(k - 1) * width + m];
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
