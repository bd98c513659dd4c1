// Harness routines around the path loop's settings: the routine with
// threads and progress built into the harness library (which shares the
// warning stream of warningHarness.cpp), and a path whose coefficient
// matrix may hold only a few values.
#include "armaErrorStream.h"
#include "entryPoints.h"
#include "Lars2D.h"
#include "rArguments.h"
#include "routineFrame.h"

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
  return routineFrame([&] {
    ScopedArmaWarningSilence quietWarnings;
    MatrixArgument data(Y);
    Lars2D solver(data.view, unsignedArgument(maxBreaks), unsignedArgument(maxActive), false,
                  true);
    solver.maxStored = unsignedArgument(maxStored);
    solver.run();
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

}
