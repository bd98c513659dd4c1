#ifndef QUADRIFT_GRIDPARTITION_H
#define QUADRIFT_GRIDPARTITION_H

#include <vector>

#include "BlockCosts.h"

// The exact optimal partition of one axis of a matrix into k consecutive
// segments, for every k up to a limit, with the partition of the other axis
// held fixed. The cost of a partition is the residual sum of squares of its
// blocks (each block at its own mean): for the rows, block s x t for every
// row segment s and column segment t; for the columns, t x s. In the shared
// case one partition cuts both axes and the cost of a segment s is
// sum_t RSS(s x t) + RSS(t x s), the cost of the rows plus that of the
// columns against the fixed partition.
//
// Segments start only at the candidate positions given (and at 0). The
// layered dynamic programme over them costs O(m^2 T) for the segment costs
// (m candidate positions, T segments on the other axis; the rectangle sums
// are first collapsed to one prefix per segment of the other axis, O(n T)),
// computed a band of ends at a time and used for every k there, so no table
// of the m^2 / 2 costs is kept; the layers try only the starts that can
// still win (see solve()), about O(k m L) for spans L of kept starts. For a
// symmetric matrix the shared cost is twice the cost of the rows. Of equal
// costs, the smallest break positions win (in the order the programme
// scans).
class GridPartition {
public:
  enum class Axis { rows, cols, shared };

  // otherStarts: the 0-based first index of every segment of the other
  // axis, increasing, starting at 0. starts: the 0-based positions > 0 at
  // which a segment may start, increasing.
  GridPartition(const BlockCosts& costs, Axis axis, const std::vector<int>& otherStarts,
                const std::vector<int>& starts);

  // Solves for every k = 1..kmax, on up to `threads` threads (the same
  // result for any number).
  void solve(int kmax, int threads = 1);
  // The least cost with k segments (infinite when k segments cannot be
  // placed), and the 0-based segment starts that reach it.
  long double cost(int k) const { return best_[k - 1]; }
  std::vector<int> starts(int k) const;

private:
  // Sums over the other axis's segments, accumulated along this axis (see
  // collapse()).
  struct Collapsed {
    std::vector<long double> sum, squares;
    std::vector<std::int64_t> count;
    // When every block's count is the product of its valid positions on the
    // two axes (masks of whole rows and columns, no NA cell elsewhere), the
    // blocks of a segment share one count but for a factor per segment of
    // the other axis, and their squares add up to one sum: only the sums of
    // y less the centre are kept per block, each long double split exactly
    // into two doubles (high + low) for the double arithmetic of
    // factorisedCost(), and these per position or segment.
    bool factorised = false;
    std::vector<double> high, low;
    std::vector<std::int64_t> validBefore;   // valid positions of this axis before i
    std::vector<long double> squaresBefore;  // centred squares of the positions before i
    std::vector<double> inverseWidth;        // 1 / valid positions of segment t, 0 if none
  };
  void collapse(bool transposed, Collapsed& out) const;
  // Whether a collapsed axis can be factorised, and if so the factors.
  void factorise(bool transposed, Collapsed& out) const;
  // Cost against one collapsed axis of the segment from candidate position
  // a to b (exclusive).
  long double segmentCost(const Collapsed& c, int a, int b) const;
  long double factorisedCost(const Collapsed& c, int a, int b) const;
  // The whole cost of segment (a, b): its rows and/or its columns.
  long double segmentCost(int a, int b) const;
  // How much a start must lose by before solve() drops it (see there).
  long double pruneMargin() const;

  const BlockCosts& costs_;
  Axis axis_;
  std::vector<int> other_;           // segment bounds of the other axis, with its end
  std::vector<int> positions_;       // 0, the candidate starts, and the axis length
  // The collapsed sums the segment costs are read from: the rows (scaled
  // by rowWeight_) and, unless rowsOnly_, the columns.
  Collapsed rows_, cols_;
  bool useRows_ = false, useCols_ = false;
  long double rowWeight_ = 1;
  int kmax_ = 0;
  std::vector<long double> best_;    // least cost with k segments, k = 1..kmax
  std::vector<int> back_;            // back_[b * kmax + k - 1]: start of the last segment ending at b
};

#endif
