#include <stdexcept>
#include <string>

#include "armaErrorStream.h"
#include "entryPoints.h"
#include "Lars2D.h"
#include "rArguments.h"

namespace {

// The solver decodes variable indices with the column count, so it needs a
// square grid; and a NaN penalty level would never let a variable enter.
void requireSquareFinite(const arma::mat& Y) {
  if (Y.n_rows != Y.n_cols) {
    throw std::invalid_argument("Y must be a square matrix, not " + std::to_string(Y.n_rows) +
                                " x " + std::to_string(Y.n_cols));
  }
  if (!Y.is_finite()) {
    throw std::invalid_argument("Y must not contain NA, NaN or infinite values");
  }
}

template <typename RVector, typename Elements>
Rcpp::List listOfVectors(const std::vector<Elements>& steps) {
  Rcpp::List out(steps.size());
  for (std::size_t k = 0; k < steps.size(); ++k) {
    out[k] = RVector(steps[k].begin(), steps[k].end());
  }
  return out;
}

// The class lookup runs R code, whose errors would jump over this call's
// C++ frames. Under unwind protection such an error unwinds them first
// (solver freed, warning stream put back); the routine frame then resumes it.
SEXP newObjectCallback(void* className) {
  return R_do_new_object(R_do_MAKE_CLASS(static_cast<const char*>(className)));
}

Rcpp::S4 newS4Object(const char* className) {
  Rcpp::RObject object(Rcpp::unwindProtect(&newObjectCallback, const_cast<char*>(className)));
  if (!Rf_inherits(object, className)) throw Rcpp::S4_creation_error(className);
  return Rcpp::S4(object);
}

Rcpp::S4 sparsePath(const arma::sp_mat& path) {
  Rcpp::IntegerVector i(path.row_indices, path.row_indices + path.n_nonzero);
  Rcpp::IntegerVector p(path.col_ptrs, path.col_ptrs + path.n_cols + 1);
  Rcpp::NumericVector x(path.values, path.values + path.n_nonzero);
  Rcpp::IntegerVector dim = Rcpp::IntegerVector::create(int(path.n_rows), int(path.n_cols));
  Rcpp::S4 beta = newS4Object("dgCMatrix");
  beta.slot("i") = i;
  beta.slot("p") = p;
  beta.slot("x") = x;
  beta.slot("Dim") = dim;
  return beta;
}

}  // namespace

Rcpp::List doLARS2D(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta) {
  ScopedArmaWarningSilence quietWarnings;
  MatrixArgument data(Y);
  const unsigned breaks = unsignedArgument(maxBreaks);
  const unsigned activeLimit = unsignedArgument(maxActive);
  const bool talk = flagArgument(verbose);
  const bool withBeta = flagArgument(computeBeta);
  requireSquareFinite(data.view);

  Lars2D solver(data.view, breaks, activeLimit, talk, withBeta);
  // Finite data can still overflow in the block sums X'Y; a path from
  // infinite correlations would be NaN throughout.
  if (!solver.correlations.is_finite()) {
    throw std::invalid_argument("Y is too large in magnitude: the block sums of its values overflow");
  }
  solver.interruptCheck = [] { Rcpp::checkUserInterrupt(); };
  solver.run();

  Rcpp::List actions = listOfVectors<Rcpp::IntegerVector>(solver.actions);
  Rcpp::List colBreaks = listOfVectors<Rcpp::NumericVector>(solver.colBreaks);
  Rcpp::List rowBreaks = listOfVectors<Rcpp::NumericVector>(solver.rowBreaks);
  Rcpp::NumericVector lambda(solver.lambda.begin(), solver.lambda.end());
  Rcpp::S4 beta = sparsePath(solver.betaPath);

  return Rcpp::List::create(Rcpp::Named("Beta") = beta, Rcpp::Named("Lambda") = lambda,
                            Rcpp::Named("RowBreaks") = rowBreaks,
                            Rcpp::Named("ColBreaks") = colBreaks,
                            Rcpp::Named("Actions") = actions);
}
