// Iterative correction of a contact map's band: the biases b that give
// every bin with contacts the same row sum of x_ij / (b_i b_j). The pixels
// are the upper triangle (i <= j) already restricted to the band and to
// unmasked bins; each off-diagonal pixel counts in both of its rows.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "entryPoints.h"

Rcpp::NumericVector balanceBand(SEXP i, SEXP j, SEXP x, SEXP n, SEXP iterations,
                                SEXP tolerance) {
  const Rcpp::IntegerVector rows(i), cols(j);
  const Rcpp::NumericVector values(x);
  const int bins = Rcpp::as<int>(n), rounds = Rcpp::as<int>(iterations);
  const double tol = Rcpp::as<double>(tolerance);
  const R_xlen_t count = values.size();
  if (rows.size() != count || cols.size() != count || bins < 1) {
    throw std::invalid_argument("inconsistent arguments for balancing");
  }
  for (R_xlen_t t = 0; t < count; ++t) {
    if (rows[t] < 1 || cols[t] < 1 || rows[t] > bins || cols[t] > bins) {
      throw std::invalid_argument("pixel index out of range for balancing");
    }
  }
  std::vector<double> bias(bins, 1.0), sums(bins);
  for (int round = 0; round < rounds; ++round) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (R_xlen_t t = 0; t < count; ++t) {
      const int a = rows[t] - 1, b = cols[t] - 1;
      const double v = values[t] / (bias[a] * bias[b]);
      sums[a] += v;
      if (a != b) sums[b] += v;
    }
    long double total = 0;
    int live = 0;
    for (int r = 0; r < bins; ++r) {
      if (sums[r] > 0) {
        total += sums[r];
        ++live;
      }
    }
    if (live == 0) break;
    const double mean = double(total / live);
    double worst = 0;
    for (int r = 0; r < bins; ++r) {
      if (sums[r] <= 0) continue;
      const double s = sums[r] / mean;
      worst = std::max(worst, std::fabs(s - 1));
      bias[r] *= std::sqrt(s);  // half a step: the full one oscillates on symmetric maps
    }
    if (worst < tol) break;
  }
  return Rcpp::NumericVector(bias.begin(), bias.end());
}
