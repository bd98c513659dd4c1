// The .Call routines of the grid model: block costs held in an external
// pointer, block statistics, the partition of one axis, and the statistics
// of a grid (its RSS, its joint moves, its neighbour differences).
#include <algorithm>
#include <stdexcept>
#include <string>

#include "BlockCosts.h"
#include "GridPartition.h"
#include "GridStatistics.h"
#include "entryPoints.h"
#include "rArguments.h"

namespace {

// NA becomes false, as only a value equal to TRUE counts.
std::vector<bool> flags(SEXP x) {
  Rcpp::LogicalVector v(x);
  std::vector<bool> out(v.size());
  for (R_xlen_t i = 0; i < v.size(); ++i) out[i] = v[i] == TRUE;
  return out;
}

// An external pointer saved with an R object comes back null, so this is tested before the
// dereference.
const BlockCosts& costsOf(SEXP pointer) {
  Rcpp::XPtr<BlockCosts> p(pointer);
  if (p.get() == nullptr) throw std::invalid_argument("the block costs are gone (a saved object?)");
  return *p;
}

// 1-based R indices to 0-based.
std::vector<int> zeroBased(SEXP x) {
  Rcpp::IntegerVector v(x);
  std::vector<int> out(v.size());
  for (R_xlen_t i = 0; i < v.size(); ++i) out[i] = v[i] - 1;
  return out;
}

}  // namespace

// The returned external pointer owns the costs: its finalizer deletes them when R collects it, so
// R code must keep the pointer as long as it wants to query them.
SEXP blockCosts(SEXP Y, SEXP rowValid, SEXP colValid, SEXP threads) {
  MatrixArgument data(Y);
  std::vector<bool> rows = flags(rowValid), cols = flags(colValid);
  if (rows.size() != data.view.n_rows || cols.size() != data.view.n_cols) {
    throw std::invalid_argument("one validity flag per row and per column is needed");
  }
  Rcpp::XPtr<BlockCosts> p(new BlockCosts(data.view, rows, cols, Rcpp::as<int>(threads)), true);
  return p;
}

// Takes one block per position of the four vectors, with 1-based inclusive bounds. Rows 2 to 3 and
// columns 1 to 4 are queried as (1, 2, 0, 3), which spans 2 * 4 = 8 cells.
Rcpp::List blockStats(SEXP costs, SEXP r1, SEXP r2, SEXP c1, SEXP c2) {
  const BlockCosts& C = costsOf(costs);
  Rcpp::IntegerVector a(r1), b(r2), c(c1), d(c2);
  const R_xlen_t n = a.size();
  if (b.size() != n || c.size() != n || d.size() != n) {
    throw std::invalid_argument("the block bounds must have one length");
  }
  Rcpp::NumericVector sum(n), count(n), rss(n), mean(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (a[i] < 1 || b[i] > C.nrow() || c[i] < 1 || d[i] > C.ncol()) {
      throw std::invalid_argument("a block lies outside the matrix");
    }
    sum[i] = double(C.sum(a[i] - 1, b[i] - 1, c[i] - 1, d[i] - 1));
    count[i] = double(C.count(a[i] - 1, b[i] - 1, c[i] - 1, d[i] - 1));
    rss[i] = double(C.rss(a[i] - 1, b[i] - 1, c[i] - 1, d[i] - 1));
    mean[i] = C.mean(a[i] - 1, b[i] - 1, c[i] - 1, d[i] - 1);
  }
  return Rcpp::List::create(Rcpp::Named("sum") = sum, Rcpp::Named("count") = count,
                            Rcpp::Named("rss") = rss, Rcpp::Named("mean") = mean);
}

Rcpp::List gridPartition(SEXP costs, SEXP axis, SEXP otherStarts, SEXP starts, SEXP kmax,
                         SEXP threads) {
  const BlockCosts& C = costsOf(costs);
  const std::string which = Rcpp::as<std::string>(axis);
  // Any unknown name falls through to shared here; the check below rejects it before the axis is
  // used.
  GridPartition::Axis a = which == "rows" ? GridPartition::Axis::rows
                          : which == "cols" ? GridPartition::Axis::cols
                                            : GridPartition::Axis::shared;
  if (which != "rows" && which != "cols" && which != "shared") {
    throw std::invalid_argument("axis must be rows, cols or shared");
  }
  const int k = Rcpp::as<int>(kmax);
  if (k < 1) throw std::invalid_argument("kmax must be at least 1");
  GridPartition dp(C, a, zeroBased(otherStarts), zeroBased(starts));
  // One call solves for every segment count up to k, and the loop below reads the results off. A
  // thread count below 1 is raised to 1.
  dp.solve(k, std::max(1, Rcpp::as<int>(threads)));
  Rcpp::NumericVector cost(k);
  Rcpp::List partitions(k);
  for (int j = 1; j <= k; ++j) {
    cost[j - 1] = double(dp.cost(j));
    // A new list holds NULL in each place, so a segment count without a finite cost keeps NULL.
    // Element j - 1 of both results thus belongs to j segments.
    if (R_finite(cost[j - 1])) {
      std::vector<int> s = dp.starts(j);
      for (int& v : s) ++v;
      partitions[j - 1] = Rcpp::IntegerVector(s.begin(), s.end());
    }
  }
  return Rcpp::List::create(Rcpp::Named("cost") = cost, Rcpp::Named("starts") = partitions);
}

Rcpp::NumericVector gridRss(SEXP costs, SEXP rows, SEXP cols) {
  const BlockCosts& C = costsOf(costs);
  return Rcpp::NumericVector::create(gridStatistics::rss(C, zeroBased(rows), zeroBased(cols)));
}

Rcpp::NumericVector sharedGridRss(SEXP costs, SEXP partitions, SEXP threads) {
  const BlockCosts& C = costsOf(costs);
  const Rcpp::List list(partitions);
  std::vector<std::vector<int>> starts;
  // Copied into C++ vectors first, so that the call that takes the thread count works from these
  // and not from R objects.
  for (R_xlen_t i = 0; i < list.size(); ++i) starts.push_back(zeroBased(list[i]));
  const std::vector<double> rss = gridStatistics::sharedRss(C, starts, Rcpp::as<int>(threads));
  return Rcpp::NumericVector(rss.begin(), rss.end());
}

// Evaluates the current grid once and passes its RSS along as the starting value for the moves.
// The candidate starts to add and to remove are 1-based, like the grid's own.
Rcpp::List jointMoves(SEXP costs, SEXP rows, SEXP cols, SEXP adds, SEXP removes, SEXP threads) {
  const BlockCosts& C = costsOf(costs);
  const std::vector<int> r = zeroBased(rows), c = zeroBased(cols);
  const double current = gridStatistics::rss(C, r, c);
  const std::vector<long double> moved = gridStatistics::jointMoves(
      C, r, c, current, zeroBased(adds), zeroBased(removes), Rcpp::as<int>(threads));
  Rcpp::NumericVector rss(moved.size());
  for (std::size_t i = 0; i < moved.size(); ++i) rss[i] = double(moved[i]);
  // the grids of a move have one segment more or less on each axis
  const std::int64_t blocks = std::int64_t(r.size() + 1) * std::int64_t(c.size() + 1);
  // The maximum keeps the scale at least as large as the current RSS, even where the separately
  // computed total comes out smaller.
  const long double total = std::max<long double>(current, C.totalRss());
  return Rcpp::List::create(Rcpp::Named("rss") = rss,
                            Rcpp::Named("slack") = double(gridStatistics::jointMoveSlack(blocks, 2 * total)));
}

// Works on the matrix itself and not on the block costs, so it takes the values and validity flags
// again. An integer matrix is refused, not converted, because REAL below reads the storage as
// doubles.
Rcpp::List neighbourDifferences(SEXP Y, SEXP rowValid, SEXP colValid, SEXP rows, SEXP cols) {
  if (TYPEOF(Y) != REALSXP || !Rf_isMatrix(Y)) throw std::invalid_argument("Y must be a double matrix");
  const int nrow = Rf_nrows(Y), ncol = Rf_ncols(Y);
  const std::vector<bool> rv = flags(rowValid), cv = flags(colValid);
  if (int(rv.size()) != nrow || int(cv.size()) != ncol) {
    throw std::invalid_argument("one validity flag per row and per column is needed");
  }
  const gridStatistics::NeighbourDifferences d = gridStatistics::neighbourDifferences(
      REAL(Y), nrow, ncol, rv, cv, zeroBased(rows), zeroBased(cols));
  // The pair counts go back as doubles, since an R integer holds only 32 bits.
  return Rcpp::List::create(Rcpp::Named("vertical") = d.vertical,
                            Rcpp::Named("vertical_pairs") = double(d.verticalPairs),
                            Rcpp::Named("horizontal") = d.horizontal,
                            Rcpp::Named("horizontal_pairs") = double(d.horizontalPairs));
}

// Gets each count from the block costs alone, without the matrix: a row is a block one row high
// across all columns, and a column likewise. With 4 columns, the second row is the block (1, 1, 0,
// 3).
Rcpp::List validCounts(SEXP costs) {
  const BlockCosts& C = costsOf(costs);
  Rcpp::NumericVector rows(C.nrow()), cols(C.ncol());
  for (int i = 0; i < C.nrow(); ++i) rows[i] = double(C.count(i, i, 0, C.ncol() - 1));
  for (int j = 0; j < C.ncol(); ++j) cols[j] = double(C.count(0, C.nrow() - 1, j, j));
  return Rcpp::List::create(Rcpp::Named("rows") = rows, Rcpp::Named("cols") = cols,
                            Rcpp::Named("cells") = double(C.validCells()));
}
