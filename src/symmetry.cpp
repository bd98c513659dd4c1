// Whole-matrix passes of the grid model's input without R's temporary
// copies: the symmetry test of R's isSymmetric() on a numeric matrix
// multiplied by 2^shift, in one pass per sum and without the transpose, the
// differences and the masks that R makes (the same answer, sum for sum), the
// cells that are not NA in every row and column, the infinite cells, and
// the largest |value|.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "entryPoints.h"

namespace {

// x * 2^shift by factors of at most 2^1000, as times_pow2() applies them.
double timesPow2(double x, int shift) {
  while (shift != 0) {
    const int step = shift > 0 ? std::min(shift, 1000) : std::max(shift, -1000);
    x = x * std::ldexp(1.0, step);
    shift -= step;
  }
  return x;
}

// all.equal.numeric(target, current, tolerance) is TRUE for the pairs
// pair(k) = (target[k], current[k]), k = 0..n - 1: NA where the other is
// NA, and a mean absolute difference over the unequal pairs, relative to
// their mean absolute target above the tolerance, at most the tolerance.
// Sums are in extended precision in the order of k, as R's sum().
template <typename Pair>
bool allEqual(std::size_t n, Pair pair, double tolerance) {
  std::size_t unequal = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto p = pair(k);
    const bool na = std::isnan(p.first);
    if (na != std::isnan(p.second)) return false;
    if (!na && p.first != p.second) ++unequal;
  }
  if (unequal == 0) return true;
  const double N = double(unequal);
  long double sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto p = pair(k);
    if (!std::isnan(p.first) && p.first != p.second) sum += std::fabs(p.first) / N;
  }
  double scale = double(sum);
  if (!(std::isfinite(scale) && scale > tolerance)) scale = 1;
  const double denominator = N * scale;
  sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto p = pair(k);
    if (!std::isnan(p.first) && p.first != p.second) {
      sum += std::fabs(p.first - p.second) / denominator;
    }
  }
  const long double xy = sum;
  return !(std::isnan(double(xy)) || double(xy) > tolerance);
}

}  // namespace

bool isSymmetricMatrix(const double* Y, int n, int ncol, int shift) {
  if (n != ncol) return false;
  auto x = [&](int i, int j) { return timesPow2(Y[std::size_t(j) * n + i], shift); };
  const double tolerance = 100 * std::numeric_limits<double>::epsilon();
  // the quick test of rows and columns 1, 2, n - 1 and n first
  if (n > 1) {
    std::vector<int> first;
    for (int i : {0, 1, n - 2, n - 1}) {
      bool seen = false;
      for (int f : first) seen |= f == i;
      if (!seen) first.push_back(i);
    }
    for (int i : first) {
      auto pair = [&](std::size_t j) { return std::make_pair(x(i, int(j)), x(int(j), i)); };
      if (!allEqual(std::size_t(n), pair, 8 * tolerance)) return false;
    }
  }
  // Whether some pair differs, or one is NA and the other not, does not
  // depend on the order the cells are met in: a pass over tiles, which
  // reads the transpose without a cache miss a cell, settles the usual
  // cases (exactly symmetric, or NA in one cell of a pair only); only
  // unequal pairs need the sums below, which go in R's order.
  const int tile = 64;
  bool unequal = false;
  for (int j0 = 0; j0 < n; j0 += tile) {
    for (int i0 = 0; i0 <= j0; i0 += tile) {
      for (int j = j0; j < std::min(n, j0 + tile); ++j) {
        for (int i = i0; i < std::min(j, i0 + tile); ++i) {
          const double a = Y[std::size_t(j) * n + i], b = Y[std::size_t(i) * n + j];
          if (std::isnan(a) != std::isnan(b)) return false;
          unequal |= !std::isnan(a) && a != b;
        }
      }
    }
  }
  if (!unequal) return true;
  auto pair = [&](std::size_t k) {
    const int i = int(k % n), j = int(k / n);
    return std::make_pair(x(i, j), x(j, i));
  };
  return allEqual(std::size_t(n) * n, pair, tolerance);
}

double largestMagnitude(const double* Y, std::size_t size) {
  double m = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < size; ++k) {
    if (!std::isnan(Y[k]) && std::fabs(Y[k]) > m) m = std::fabs(Y[k]);
  }
  return m;
}

SEXP isSymmetricData(SEXP Y, SEXP shift) {
  if (TYPEOF(Y) != REALSXP || !Rf_isMatrix(Y)) throw std::invalid_argument("Y must be a double matrix");
  return Rf_ScalarLogical(isSymmetricMatrix(REAL(Y), Rf_nrows(Y), Rf_ncols(Y), Rcpp::as<int>(shift)));
}

SEXP presentCounts(SEXP Y) {
  if (TYPEOF(Y) != REALSXP || !Rf_isMatrix(Y)) throw std::invalid_argument("Y must be a double matrix");
  const int nrow = Rf_nrows(Y), ncol = Rf_ncols(Y);
  const double* y = REAL(Y);
  Rcpp::NumericVector rows(nrow), cols(ncol);
  for (int j = 0; j < ncol; ++j) {
    for (int i = 0; i < nrow; ++i) {
      if (!std::isnan(y[std::size_t(j) * nrow + i])) {
        rows[i] += 1;
        cols[j] += 1;
      }
    }
  }
  return Rcpp::List::create(Rcpp::Named("rows") = rows, Rcpp::Named("cols") = cols);
}

SEXP cellScan(SEXP Y) {
  if (TYPEOF(Y) != REALSXP || !Rf_isMatrix(Y)) throw std::invalid_argument("Y must be a double matrix");
  const int nrow = Rf_nrows(Y), ncol = Rf_ncols(Y);
  const double* y = REAL(Y);
  double infinite = 0;
  int firstRow = NA_INTEGER, firstCol = NA_INTEGER;
  bool present = false;
  for (int j = 0; j < ncol; ++j) {
    for (int i = 0; i < nrow; ++i) {
      const double v = y[std::size_t(j) * nrow + i];
      if (std::isnan(v)) continue;
      present = true;
      if (std::isinf(v) && infinite++ == 0) {
        firstRow = i + 1;
        firstCol = j + 1;
      }
    }
  }
  return Rcpp::List::create(Rcpp::Named("infinite") = infinite,
                            Rcpp::Named("first") = Rcpp::IntegerVector::create(firstRow, firstCol),
                            Rcpp::Named("present") = present);
}

SEXP maxAbs(SEXP Y) {
  if (TYPEOF(Y) != REALSXP) throw std::invalid_argument("Y must be double");
  return Rf_ScalarReal(largestMagnitude(REAL(Y), std::size_t(XLENGTH(Y))));
}
