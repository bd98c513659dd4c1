// The pixels that a cooler's reader keeps from one contiguous run of the
// file's pixel table. A cooler stores pixels row by row: row r (bin1) holds
// the positions offsets[r] .. offsets[r + 1] - 1 of the bin2 and count
// columns, so bin1 is known from the row index and never read. A pixel is
// kept when bin2 lies within its row's region and within the band of bin1.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "entryPoints.h"

Rcpp::List coolerKeep(SEXP offsets, SEXP from, SEXP bin2, SEXP counts, SEXP lo, SEXP rowFirst,
                      SEXP rowLast, SEXP band) {
  const Rcpp::NumericVector starts(offsets), values(counts);
  const Rcpp::IntegerVector ids(bin2), first(rowFirst), last(rowLast);
  const double start = Rcpp::as<double>(from), width = Rcpp::as<double>(band);
  const int firstRow = Rcpp::as<int>(lo);
  const R_xlen_t rows = starts.size() - 1, count = ids.size();
  const bool perRow = first.size() != 1;
  if (rows < 1 || values.size() != count || (perRow && (first.size() != rows || last.size() != rows)) ||
      (!perRow && last.size() != 1)) {
    throw std::invalid_argument("inconsistent arguments for the pixels of a cooler");
  }
  if (count > 0 && (start < starts[0] || start + count > starts[rows])) {
    throw std::invalid_argument("the pixels read lie outside the rows of the index");
  }
  // the row of the first position: the last row that starts at or before it
  R_xlen_t r = std::upper_bound(starts.begin(), starts.end(), start) - starts.begin() - 1;
  std::vector<int> keptI, keptJ;
  std::vector<double> keptX;
  // whether the kept pixels are in the upper triangle, sorted by row then
  // column, each once: as cooler writes them, and as the map is built
  bool sorted = true;
  for (R_xlen_t t = 0; t < count; ++t) {
    const double position = start + t;
    while (starts[r + 1] <= position) ++r;
    const int i = firstRow + int(r), j = ids[t] + 1;
    const int low = first[perRow ? r : 0], high = last[perRow ? r : 0];
    if (j < low || j > high || double(j) - double(i) >= width) continue;
    if (j < i || (!keptI.empty() && keptI.back() == i && keptJ.back() >= j)) sorted = false;
    keptI.push_back(i);
    keptJ.push_back(j);
    keptX.push_back(values[t]);
  }
  return Rcpp::List::create(Rcpp::Named("i") = Rcpp::IntegerVector(keptI.begin(), keptI.end()),
                            Rcpp::Named("j") = Rcpp::IntegerVector(keptJ.begin(), keptJ.end()),
                            Rcpp::Named("x") = Rcpp::NumericVector(keptX.begin(), keptX.end()),
                            Rcpp::Named("sorted") = sorted);
}
