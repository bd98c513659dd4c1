#ifndef QUADRIFT_GRIDSTATISTICS_H
#define QUADRIFT_GRIDSTATISTICS_H

#include <cstdint>
#include <vector>

#include "BlockCosts.h"

// What the grid model's alternation reads of a whole grid, given by the
// 0-based first row of every row segment and the first column of every
// column segment (each increasing from 0).
namespace gridStatistics {

// The residual sum of squares of the grid: the blocks' RSS, each rounded to
// a double, summed in extended precision with the row segments varying
// fastest, as R's sum() of those doubles would.
double rss(const BlockCosts& costs, const std::vector<int>& rows, const std::vector<int>& cols);

// rss() of the square grid of each partition (the same starts on both
// axes), on up to `threads` threads.
std::vector<double> sharedRss(const BlockCosts& costs,
                              const std::vector<std::vector<int>>& partitions, int threads);

// The RSS of the grids one joint move away from a square grid: for each b
// of `adds` (a bin that starts neither a row nor a column segment), the grid
// with b starting a row and a column segment as well; for each b of
// `removes` (a bin > 0 that starts both), the grid with neither. Each is
// the grid's RSS, `current`, less the blocks the move replaces plus those it
// makes: O(rows + columns) blocks a move instead of the whole grid, equal to
// rss() of the new grid up to rounding (see jointMoveSlack()). The moves
// are taken on up to `threads` threads, each one's arithmetic the same.
std::vector<long double> jointMoves(const BlockCosts& costs, const std::vector<int>& rows,
                                    const std::vector<int>& cols, double current,
                                    const std::vector<int>& adds, const std::vector<int>& removes,
                                    int threads = 1);

// A bound on |jointMoves() - rss()| for the grids of a square matrix with at
// most `blocks` blocks each, of RSS at most `total` each.
long double jointMoveSlack(std::int64_t blocks, long double total);

// Squared differences of vertically and then horizontally adjacent valid
// cells of Y that lie in the same block: their sums (each summed in extended
// precision in column-major order, as R's sum() of the differences would)
// and the numbers of pairs. A cell is valid when its row and its column are
// and it is not NA.
struct NeighbourDifferences {
  double vertical = 0, horizontal = 0;
  std::int64_t verticalPairs = 0, horizontalPairs = 0;
};
NeighbourDifferences neighbourDifferences(const double* Y, int nrow, int ncol,
                                          const std::vector<bool>& rowValid,
                                          const std::vector<bool>& colValid,
                                          const std::vector<int>& rows,
                                          const std::vector<int>& cols);

}  // namespace gridStatistics

#endif
