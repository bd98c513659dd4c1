// Two-dimensional cumulative sums of the path model, built one way: the
// design products and the block levels of a step.
#ifndef QUADRIFT_CUMULATIVESUMS_H
#define QUADRIFT_CUMULATIVESUMS_H

#include <cstddef>

// Sets result(i, j) to the sum of term(i', j') over i' <= i and j' <= j on an
// nRows x nCols grid, in exactly the floating-point order of
// cumsum(cumsum(M, 0), 1): down each column a running sum that starts at
// zero, and each cell the previous column's result plus that running sum, in
// that operand order (the first column takes the running sum as it is).
// Sum is the type the running sums are kept in.
//
// A running sum that starts at +0.0 is never -0.0 (a lone -0.0 term comes
// out as +0.0), so neither is any result, and a term of +0.0 leaves the bits
// of a sum alone: a caller may give zeros for cells that carry nothing.
// Cells are visited column by column, each from row 0 down; a cell's term is
// read before its result is written, and the previous column's results are
// final, so the results may overwrite the terms.
template <typename Sum, typename Term, typename Result>
void cumulativeSums(std::size_t nRows, std::size_t nCols, Term&& term, Result&& result) {
  for (std::size_t j = 0; j < nCols; ++j) {
    Sum running = 0;
    for (std::size_t i = 0; i < nRows; ++i) {
      running += term(i, j);
      if (j == 0) {
        result(i, j) = running;
      } else {
        result(i, j) = result(i, j - 1) + running;
      }
    }
  }
}

#endif
