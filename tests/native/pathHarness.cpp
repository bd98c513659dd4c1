// Harness routines around the path loop's settings: the routine with
// threads and progress built into the harness library (which shares the
// warning stream of warningHarness.cpp), a path whose coefficient matrix
// may hold only a few values, and a path whose passes run in a chosen
// number of strips.
#include "armaErrorStream.h"
#include "entryPoints.h"
#include "Lars2D.h"
#include "rArguments.h"
#include "routineFrame.h"

namespace {

// The path on Y, with its coefficient path, once configure(solver) has set
// what the caller tries; the harness routine's value is result(solver).
template <typename Configure, typename Result>
SEXP harnessPath(SEXP Y, SEXP maxBreaks, SEXP maxActive, Configure configure, Result result) {
  return routineFrame([&] {
    ScopedArmaWarningSilence quietWarnings;
    MatrixArgument data(Y);
    Lars2D solver(data.view, unsignedArgument(maxBreaks), unsignedArgument(maxActive), false,
                  true);
    configure(solver);
    solver.run();
    return result(solver);
  });
}

}  // namespace

extern "C" {

SEXP harness_fitPath(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta,
                     SEXP threads, SEXP progress) {
  return routineFrame([&] {
    return fitPath(Y, maxBreaks, maxActive, verbose, computeBeta, threads, progress);
  });
}

// The path on Y with room for at most maxStored coefficient values: its
// penalty levels, the number of active variables after each step, whether
// the coefficient matrix stopped it, and the values it holds.
SEXP harness_path_stored_limit(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP maxStored) {
  auto configure = [&](Lars2D& solver) { solver.maxStored = unsignedArgument(maxStored); };
  return harnessPath(Y, maxBreaks, maxActive, configure, [](const Lars2D& solver) {
    Rcpp::IntegerVector active(solver.rowBreaks.size());
    for (std::size_t k = 0; k < solver.rowBreaks.size(); ++k) {
      active[k] = int(solver.rowBreaks[k].n_elem);
    }
    return Rcpp::List::create(
        Rcpp::Named("Lambda") = Rcpp::NumericVector(solver.lambda.begin(), solver.lambda.end()),
        Rcpp::Named("Active") = active, Rcpp::Named("PathFull") = solver.pathFull,
        Rcpp::Named("Stored") = double(solver.betaPath.values.size()),
        Rcpp::Named("Rows") = double(solver.betaPath.nRows));
  });
}

// The path on Y with its passes over the grid cut into the given number of
// strips, run on the given number of threads: penalty levels, actions and
// the coefficient path's values, row indices and column offsets.
SEXP harness_path_strips(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP strips, SEXP threads) {
  auto configure = [&](Lars2D& solver) {
    solver.nStrips = unsignedArgument(strips);
    solver.nThreads = unsignedArgument(threads);
  };
  return harnessPath(Y, maxBreaks, maxActive, configure, [](const Lars2D& solver) {
    Rcpp::List actions(solver.actions.size());
    for (std::size_t k = 0; k < solver.actions.size(); ++k) {
      actions[k] = Rcpp::IntegerVector(solver.actions[k].begin(), solver.actions[k].end());
    }
    const SparsePath& beta = solver.betaPath;
    return Rcpp::List::create(
        Rcpp::Named("Lambda") = Rcpp::NumericVector(solver.lambda.begin(), solver.lambda.end()),
        Rcpp::Named("Actions") = actions,
        Rcpp::Named("Values") = Rcpp::NumericVector(beta.values.begin(), beta.values.end()),
        Rcpp::Named("Rows") = Rcpp::NumericVector(beta.rowIndices.begin(), beta.rowIndices.end()),
        Rcpp::Named("ColumnStarts") = Rcpp::NumericVector(beta.colPtrs.begin(), beta.colPtrs.end()));
  });
}

}
