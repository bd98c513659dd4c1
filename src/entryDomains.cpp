// The .Call routines of the domain model. The band costs of a map are built
// once and kept behind an external pointer, so that R can solve the
// partition for several backgrounds, penalties and domain counts.
#include <memory>
#include <stdexcept>

#include "BandCosts.h"
#include "DomainPartition.h"
#include "entryPoints.h"

namespace {

// The costs of one map with what the partition needs beside them.
struct DomainProblem {
  std::vector<bool> masked;
  std::vector<double> diagonalMeans;  // removed by distance normalisation (else 0)
  double noiseVariance;
  double offset;  // the mean of the valid pixels, removed before the sums
  std::unique_ptr<BandCosts> costs;
  // Constructed from *costs; as the later member it is destroyed first.
  std::unique_ptr<DomainPartition> partition;
};

// Unwraps the handle and throws if its address is null, as it is after a saved R object is loaded
// again. The reference holds only while R keeps the handle alive.
DomainProblem& problemOf(SEXP handle) {
  Rcpp::XPtr<DomainProblem> problem(handle);
  if (problem.get() == nullptr) {
    throw std::invalid_argument("the band costs of this map are gone; fit again");
  }
  return *problem;
}

// Turns a layout with 0-based inclusive bounds into 1-based R vectors and reads each domain's sums
// back from the cost table. These sums stay about the offset, unlike those of domainSquareSums,
// which shifts them back.
Rcpp::List layoutList(const DomainPartition::Layout& layout, const BandCosts& costs) {
  const std::size_t count = layout.start.size();
  Rcpp::IntegerVector start(count), end(count);
  Rcpp::NumericVector sum(count), sumsq(count), pixels(count), rss(count);
  for (std::size_t t = 0; t < count; ++t) {
    start[t] = layout.start[t] + 1;
    end[t] = layout.end[t] + 1;
    const BandCosts::Sums s = costs.square(layout.start[t], layout.end[t]);
    sum[t] = double(s.sum);
    sumsq[t] = double(s.sumsq);
    pixels[t] = s.count;
    rss[t] = double(s.rss());
  }
  return Rcpp::List::create(Rcpp::Named("start") = start, Rcpp::Named("end") = end,
                            Rcpp::Named("sum") = sum, Rcpp::Named("sumsq") = sumsq,
                            Rcpp::Named("count") = pixels, Rcpp::Named("rss") = rss,
                            Rcpp::Named("objective") = layout.objective);
}

}  // namespace

// Checks the arguments, reduces the triplets to band costs and a partition, and returns a summary
// with the handle that the other routines take. Until the release near the end a unique_ptr owns
// the problem, so an exception on the way frees it.
Rcpp::List domainCosts(SEXP i, SEXP j, SEXP x, SEXP n, SEXP masked, SEXP band, SEXP width,
                       SEXP maxSize, SEXP distance, SEXP maskedRun, SEXP minSize) {
  const Rcpp::IntegerVector rows(i), cols(j);
  const Rcpp::NumericVector values(x);
  const Rcpp::LogicalVector mask(masked);
  const int bins = Rcpp::as<int>(n), bandWidth = Rcpp::as<int>(band);
  if (rows.size() != cols.size() || rows.size() != values.size() || mask.size() != bins ||
      bins < 1 || bandWidth < 1 || Rcpp::as<int>(width) < 1 || Rcpp::as<int>(maxSize) < 2 ||
      Rcpp::as<int>(maskedRun) < 0 || Rcpp::as<int>(minSize) < 2) {
    throw std::invalid_argument("inconsistent arguments for the band costs");
  }
  std::unique_ptr<DomainProblem> problem(new DomainProblem);
  problem->masked.assign(bins, false);
  // NA counts as not masked, since only a value equal to TRUE sets the flag.
  for (int t = 0; t < bins; ++t) problem->masked[t] = mask[t] == TRUE;
  // Triplets arrive 1-based from R.
  std::vector<int> r0(rows.begin(), rows.end()), c0(cols.begin(), cols.end());
  for (std::size_t t = 0; t < r0.size(); ++t) {
    --r0[t];
    --c0[t];
    // Needs 0 <= row <= column < bins after the shift. With 5 bins the R pair (2, 5) becomes (1,
    // 4) and passes, while (5, 2) fails because its column is below its row.
    if (r0[t] < 0 || c0[t] < r0[t] || c0[t] >= bins) {
      throw std::invalid_argument("triplets outside the upper triangle");
    }
  }
  {
    // The calls on the store depend on their order: diagonal means first, then the noise variance,
    // then the centring, and the costs are built from what these leave. The store is destroyed at
    // the end of the block, before the partition is built.
    BandStore store(bins, bandWidth, problem->masked, r0.data(), c0.data(), values.begin(),
                    r0.size());
    if (Rcpp::as<bool>(distance)) {
      problem->diagonalMeans = store.removeDiagonalMeans();
    } else {
      problem->diagonalMeans.assign(bandWidth, 0.0);
    }
    problem->noiseVariance = store.noiseVariance();
    problem->offset = store.centre();
    problem->costs.reset(new BandCosts(store, Rcpp::as<int>(width)));
  }
  problem->partition.reset(
      new DomainPartition(*problem->costs, problem->masked, Rcpp::as<int>(maxSize),
                          Rcpp::as<int>(maskedRun), Rcpp::as<int>(minSize)));
  const BandCosts::Sums total = problem->costs->total();
  Rcpp::List info = Rcpp::List::create(
      Rcpp::Named("sigma2") = problem->noiseVariance,
      Rcpp::Named("diagonal_means") = Rcpp::wrap(problem->diagonalMeans),
      Rcpp::Named("sum") = double(total.sum), Rcpp::Named("sumsq") = double(total.sumsq),
      Rcpp::Named("count") = total.count, Rcpp::Named("offset") = problem->offset);
  // Ownership passes to the external pointer here; the flag true registers a finalizer that
  // deletes the problem once R collects the handle.
  Rcpp::XPtr<DomainProblem> handle(problem.release(), true);
  info.push_back(handle, "handle");
  return info;
}

Rcpp::NumericMatrix domainSquareSums(SEXP handle, SEXP a, SEXP b) {
  const DomainProblem& problem = problemOf(handle);
  const Rcpp::IntegerVector first(a), last(b);
  const int n = problem.costs->n(), width = problem.costs->width();
  Rcpp::NumericMatrix out(first.size(), 4);
  for (R_xlen_t t = 0; t < first.size(); ++t) {
    const int s = first[t] - 1, e = last[t] - 1;
    // Both ends are inclusive: with a width of 3, bins 4 to 6 pass (6 - 4 + 1 = 3) and bins 4 to 7
    // do not.
    if (s < 0 || e < s || e >= n || e - s + 1 > width) {
      throw std::invalid_argument("square outside the map or wider than the table");
    }
    const BandCosts::Sums sums = problem.costs->square(s, e);
    // Back to the data's scale: the sums were taken about the offset.
    const long double o = problem.offset;
    // For values v = y + o the sum is S + n * o and the sum of squares Q + 2 * o * S + n * o^2.
    // With o = 10 and y = -1, 2 the sums 1 and 5 become 21 and 5 + 20 + 200 = 225, which is 9^2 +
    // 12^2.
    out(t, 0) = double(sums.sum + sums.count * o);
    out(t, 1) = double(sums.sumsq + 2 * o * sums.sum + sums.count * o * o);
    out(t, 2) = sums.count;
    // Needs no shift: a spread about the mean is the same for any offset.
    out(t, 3) = double(sums.rss());
  }
  return out;
}

// A k of zero or less selects the penalised solution. A positive k asks for that count instead,
// leaves the penalty unread and adds the vector filled by fixedCount as "curve".
Rcpp::List domainPartition(SEXP handle, SEXP penalty, SEXP background, SEXP k) {
  const DomainProblem& problem = problemOf(handle);
  const double level = Rcpp::as<double>(background);
  const int count = Rcpp::as<int>(k);
  if (count <= 0) {
    return layoutList(problem.partition->penalized(Rcpp::as<double>(penalty), level),
                      *problem.costs);
  }
  std::vector<double> best;
  Rcpp::List out = layoutList(problem.partition->fixedCount(count, level, best), *problem.costs);
  out.push_back(Rcpp::wrap(best), "curve");
  return out;
}

Rcpp::List domainEdgeCosts(SEXP handle, SEXP penalty, SEXP background, SEXP start, SEXP end) {
  const DomainProblem& problem = problemOf(handle);
  const double p = Rcpp::as<double>(penalty), level = Rcpp::as<double>(background);
  const Rcpp::IntegerVector first(start), last(end);
  if (first.size() != last.size()) {
    throw std::invalid_argument("as many domain ends as starts are needed");
  }
  DomainPartition::Layout called;
  for (R_xlen_t t = 0; t < first.size(); ++t) {
    called.start.push_back(first[t] - 1);
    called.end.push_back(last[t] - 1);
  }
  // The edge costs and the objective of the given domains use the same penalty and background, so
  // that "called" can be compared with "best".
  const DomainPartition::EdgeCosts costs = problem.partition->edgeCosts(p, level);
  return Rcpp::List::create(Rcpp::Named("with") = Rcpp::wrap(costs.with),
                            Rcpp::Named("without") = Rcpp::wrap(costs.without),
                            Rcpp::Named("best") = costs.best,
                            Rcpp::Named("called") = problem.partition->objectiveOf(called, p, level));
}
