/*
 * Evaluates a whole grid of row and column segments: its residual sum of squares, the new sum
 * after a break is added to or removed from both axes at once, and the squared differences of
 * adjacent cells within blocks. Grids arrive as segment starts only, which are validated before
 * the ends, or the segment holding a bin, are derived from them. The full sum and the joint moves
 * both round each block's cost to a double before adding it, so a move replaces the same terms
 * that the full sum added. The parallel loops write one output element per index and otherwise
 * only read shared data.
 */
#include "GridStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace gridStatistics {

namespace {

// Segment bounds: segment s runs from starts[s] to ends[s] (inclusive).
std::vector<int> segmentEnds(const std::vector<int>& starts, int length) {
  std::vector<int> ends(starts.size());
  for (std::size_t s = 0; s < starts.size(); ++s) {
    // The last segment has no successor and runs to the end of the axis: starts 0, 3, 7 on length
    // 10 give ends 2, 6, 9.
    ends[s] = (s + 1 < starts.size() ? starts[s + 1] : length) - 1;
  }
  return ends;
}

// Strict increase from 0 leaves no gap and no empty segment between starts, and it is what the
// binary search in segmentOf() relies on.
void checkStarts(const std::vector<int>& starts, int length) {
  if (starts.empty() || starts.front() != 0) throw std::invalid_argument("segments must start at 0");
  for (std::size_t s = 1; s < starts.size(); ++s) {
    if (starts[s] <= starts[s - 1] || starts[s] >= length) {
      throw std::invalid_argument("segment starts must increase within the axis");
    }
  }
}

// The segment of `starts` that holds bin b.
std::size_t segmentOf(const std::vector<int>& starts, int b) {
  // The first start greater than b belongs to the next segment, hence the step back: with starts
  // 0, 3, 7, bin 3 gives 2 - 1 = 1 and bin 2 gives 0. It needs b >= 0, or the unsigned result
  // would wrap.
  return std::size_t(std::upper_bound(starts.begin(), starts.end(), b) - starts.begin()) - 1;
}

// A block's RSS as rss() counts it.
long double blockRss(const BlockCosts& costs, int r1, int r2, int c1, int c2) {
  // Widening without the rounding would subtract low bits that rss() never added to the current
  // total.
  return (long double)double(costs.rss(r1, r2, c1, c2));
}

// The RSS of the blocks of row band r1..r2 against every column segment,
// and of column band c1..c2 against every row segment, leaving out the row
// segments [skipRow1, skipRow2] and column segments [skipCol1, skipCol2]
// (segment indices) from the second and the first sum.
long double crossBands(const BlockCosts& costs, const std::vector<int>& rows,
                       const std::vector<int>& rowEnds, const std::vector<int>& cols,
                       const std::vector<int>& colEnds, int r1, int r2, int c1, int c2,
                       std::size_t skipRow1, std::size_t skipRow2, std::size_t skipCol1,
                       std::size_t skipCol2) {
  long double total = 0;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    // The skipped range is where the two bands cross. Those blocks would otherwise enter both
    // sums, so the callers add them separately, once each.
    if (c >= skipCol1 && c <= skipCol2) continue;
    total += blockRss(costs, r1, r2, cols[c], colEnds[c]);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r >= skipRow1 && r <= skipRow2) continue;
    total += blockRss(costs, rows[r], rowEnds[r], c1, c2);
  }
  return total;
}

}  // namespace

double rss(const BlockCosts& costs, const std::vector<int>& rows, const std::vector<int>& cols) {
  checkStarts(rows, costs.nrow());
  checkStarts(cols, costs.ncol());
  const std::vector<int> rowEnds = segmentEnds(rows, costs.nrow());
  const std::vector<int> colEnds = segmentEnds(cols, costs.ncol());
  long double total = 0;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      total += double(costs.rss(rows[r], rowEnds[r], cols[c], colEnds[c]));
    }
  }
  return double(total);
}

std::vector<double> sharedRss(const BlockCosts& costs,
                              const std::vector<std::vector<int>>& partitions, int threads) {
  // With equal dimensions, one check of each partition against nrow() covers both axes. An
  // exception that escaped the body of an OpenMP loop would end the program.
  if (costs.nrow() != costs.ncol()) throw std::invalid_argument("a shared grid needs a square matrix");
  // checked here, so that rss() throws nothing on the threads
  for (const std::vector<int>& p : partitions) checkStarts(p, costs.nrow());
  std::vector<double> out(partitions.size());
  const int count = int(partitions.size());
#pragma omp parallel for num_threads(std::max(threads, 1)) schedule(dynamic, 1) if (threads > 1)
  for (int i = 0; i < count; ++i) out[i] = rss(costs, partitions[i], partitions[i]);
  return out;
}

// The result holds the adds in their order, then the removes. `current` is taken as given: it has
// to be rss() of this same grid, since every move is an offset from it.
std::vector<long double> jointMoves(const BlockCosts& costs, const std::vector<int>& rows,
                                    const std::vector<int>& cols, double current,
                                    const std::vector<int>& adds,
                                    const std::vector<int>& removes, int threads) {
  const int n = costs.nrow();
  if (costs.ncol() != n) throw std::invalid_argument("joint moves need a square matrix");
  checkStarts(rows, n);
  checkStarts(cols, n);
  const std::vector<int> rowEnds = segmentEnds(rows, n), colEnds = segmentEnds(cols, n);
  for (int b : adds) {
    if (b <= 0 || b >= n) throw std::invalid_argument("a joint move lies outside the matrix");
    // segmentOf() finds the last start <= b, so b is a break exactly when that start equals b.
    if (rows[segmentOf(rows, b)] == b || cols[segmentOf(cols, b)] == b) {
      throw std::invalid_argument("an added break is already there");
    }
  }
  for (int b : removes) {
    // Bin 0 starts a segment on both axes and would pass the next test, but it has no preceding
    // segment for remove() to merge with.
    if (b <= 0 || b >= n) throw std::invalid_argument("a joint move lies outside the matrix");
    if (rows[segmentOf(rows, b)] != b || cols[segmentOf(cols, b)] != b) {
      throw std::invalid_argument("a removed break is not there");
    }
  }
  // With starts 0, 4 on both axes, n = 8 and b = 6, `before` covers 3 blocks and `after` 8, taking
  // the grid from 4 blocks to 4 - 3 + 8 = 9.
  auto add = [&](int b) {
    const std::size_t s = segmentOf(rows, b), t = segmentOf(cols, b);
    const int r1 = rows[s], r2 = rowEnds[s], c1 = cols[t], c2 = colEnds[t];
    // the old blocks of row segment s and column segment t, their common
    // block once
    const long double before =
        crossBands(costs, rows, rowEnds, cols, colEnds, r1, r2, c1, c2, s, s, t, t) +
        blockRss(costs, r1, r2, c1, c2);
    // Each band is cut into a part ending at b - 1 and a part starting at b; the last four terms
    // are the quarters of the old common block.
    const long double after =
        crossBands(costs, rows, rowEnds, cols, colEnds, r1, b - 1, c1, b - 1, s, s, t, t) +
        crossBands(costs, rows, rowEnds, cols, colEnds, b, r2, b, c2, s, s, t, t) +
        blockRss(costs, r1, b - 1, c1, b - 1) + blockRss(costs, r1, b - 1, b, c2) +
        blockRss(costs, b, r2, c1, b - 1) + blockRss(costs, b, r2, b, c2);
    return (long double)current - before + after;
  };
  auto remove = [&](int b) {
    const std::size_t s = segmentOf(rows, b), t = segmentOf(cols, b);
    // segments s - 1 and s merge, and t - 1 and t
    const int r1 = rows[s - 1], r2 = rowEnds[s], c1 = cols[t - 1], c2 = colEnds[t];
    // The mirror of add(): b is a start above 0 on both axes, so s and t are at least 1. Two
    // segments are skipped per axis, and the four blocks where they cross are added singly.
    const long double before =
        crossBands(costs, rows, rowEnds, cols, colEnds, r1, b - 1, c1, b - 1, s - 1, s, t - 1, t) +
        crossBands(costs, rows, rowEnds, cols, colEnds, b, r2, b, c2, s - 1, s, t - 1, t) +
        blockRss(costs, r1, b - 1, c1, b - 1) + blockRss(costs, r1, b - 1, b, c2) +
        blockRss(costs, b, r2, c1, b - 1) + blockRss(costs, b, r2, b, c2);
    const long double after =
        crossBands(costs, rows, rowEnds, cols, colEnds, r1, r2, c1, c2, s - 1, s, t - 1, t) +
        blockRss(costs, r1, r2, c1, c2);
    return (long double)current - before + after;
  };
  const int nAdds = int(adds.size()), count = nAdds + int(removes.size());
  std::vector<long double> out(count);
#pragma omp parallel for num_threads(std::max(threads, 1)) schedule(dynamic, 16) if (threads > 1)
  // Indices past the adds are shifted back into `removes`: with 3 adds, i = 4 is removes[1].
  for (int i = 0; i < count; ++i) out[i] = i < nAdds ? add(adds[i]) : remove(removes[i - nAdds]);
  return out;
}

// Every term of both sums is a double of at most `total`: rss() rounds each
// to a double and its sum once more, jointMoves() starts from the rounded
// sum and adds O(blocks) terms in extended precision.
long double jointMoveSlack(std::int64_t blocks, long double total) {
  // The epsilon is that of a double, the coarsest rounding involved. For 96 blocks and a total of
  // 1 the bound is 400 epsilons, about 8.9e-14.
  const long double eps = std::numeric_limits<double>::epsilon();
  return 4 * eps * (long double)(blocks + 4) * total;
}

NeighbourDifferences neighbourDifferences(const double* Y, int nrow, int ncol,
                                          const std::vector<bool>& rowValid,
                                          const std::vector<bool>& colValid,
                                          const std::vector<int>& rows,
                                          const std::vector<int>& cols) {
  checkStarts(rows, nrow);
  checkStarts(cols, ncol);
  // the segment of every row and column
  std::vector<int> rowSegment(nrow), colSegment(ncol);
  for (int i = 0, s = 0; i < nrow; ++i) {
    // One step per index is enough because starts strictly increase: starts 0, 3 over 5 rows give
    // segments 0, 0, 0, 1, 1.
    if (s + 1 < int(rows.size()) && rows[s + 1] == i) ++s;
    rowSegment[i] = s;
  }
  for (int j = 0, s = 0; j < ncol; ++j) {
    if (s + 1 < int(cols.size()) && cols[s + 1] == j) ++s;
    colSegment[j] = s;
  }
  // Y is stored by columns; the index is widened before the multiplication so that a large matrix
  // doesn't overflow int.
  auto at = [&](int i, int j) { return Y[std::size_t(j) * nrow + i]; };
  auto valid = [&](int i, int j) { return rowValid[i] && colValid[j] && !std::isnan(at(i, j)); };
  NeighbourDifferences out;
  long double sum = 0;
  for (int j = 0; j < ncol; ++j) {
    for (int i = 0; i + 1 < nrow; ++i) {
      if (rowSegment[i] != rowSegment[i + 1] || !valid(i, j) || !valid(i + 1, j)) continue;
      const double d = at(i + 1, j) - at(i, j);
      // Storing the square as a double rounds it before it joins the extended sum.
      const double square = d * d;
      sum += square;
      ++out.verticalPairs;
    }
  }
  out.vertical = double(sum);
  sum = 0;
  for (int j = 0; j + 1 < ncol; ++j) {
    // Both cells of a horizontal pair share row i, so only the column segments need comparing,
    // once per pair of columns.
    if (colSegment[j] != colSegment[j + 1]) continue;
    for (int i = 0; i < nrow; ++i) {
      if (!valid(i, j) || !valid(i, j + 1)) continue;
      const double d = at(i, j + 1) - at(i, j);
      const double square = d * d;
      sum += square;
      ++out.horizontalPairs;
    }
  }
  out.horizontal = double(sum);
  return out;
}

}  // namespace gridStatistics
