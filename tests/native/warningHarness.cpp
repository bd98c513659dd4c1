// Harness routines around Armadillo's warning stream: one issues a real
// library warning (a singular triangular solve), the others run it or a path
// fit inside the silencing scope that a path fit uses.
#include <stdexcept>

#include "armaErrorStream.h"
#include "entryPoints.h"
#include "routineFrame.h"

namespace {

// Solving with a triangle that has a zero on its diagonal makes Armadillo
// warn and fall back to an approximate solution.
Rcpp::NumericVector singularTriangularSolve() {
  arma::mat A(2, 2, arma::fill::zeros);
  A(0, 0) = 1;
  arma::vec b(2, arma::fill::ones);
  arma::vec x = arma::solve(arma::trimatl(A), b);
  return Rcpp::NumericVector(x.begin(), x.end());
}

}  // namespace

extern "C" {

SEXP harness_arma_warning() {
  return routineFrame([] { return singularTriangularSolve(); });
}

// The same warning inside the silencing scope; throws afterwards when asked.
SEXP harness_silenced_warning(SEXP fail) {
  return routineFrame([&] {
    ScopedArmaWarningSilence quiet;
    Rcpp::NumericVector x = singularTriangularSolve();
    if (Rcpp::as<bool>(fail)) throw std::runtime_error("failed after the warning");
    return x;
  });
}

// Inside the silencing scope: the warning, then an error message written the
// way Armadillo writes one before it throws a logic error.
SEXP harness_silenced_warning_then_error_message() {
  return routineFrame([] {
    ScopedArmaWarningSilence quiet;
    Rcpp::NumericVector x = singularTriangularSolve();
    ARMA_CERR_STREAM << "\nerror: " << "Mat::operator(): index out of bounds" << std::endl;
    return x;
  });
}

// The path-fitting routine, built into the harness library so that it shares
// the warning stream of the routines above.
SEXP harness_doLARS2D(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta) {
  return routineFrame(
      [&] { return doLARS2D(Y, maxBreaks, maxActive, verbose, computeBeta); });
}

}
