// The .Call routines of the path model: the path fit and the design product.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "armaErrorStream.h"
#include "designProducts.h"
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

// R allocations and slot assignments can fail with an R error (memory
// exhausted), a long jump that would pass over this call's C++ frames: the
// solver's buffers would never be freed and the warning silence would stay
// on. Under unwind protection the error becomes an exception that unwinds
// them first; the routine frame then resumes it. Every new object is put
// into its already protected parent before the next allocation.
SEXP allocate(SEXPTYPE type, R_xlen_t length) {
  return Rcpp::unwindProtect([&] { return Rf_allocVector(type, length); });
}

template <typename Elements>
SEXP listOfVectors(const std::vector<Elements>& steps, SEXPTYPE type) {
  Rcpp::Shield<SEXP> out(allocate(VECSXP, R_xlen_t(steps.size())));
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Elements& step = steps[k];
    SEXP v = allocate(type, R_xlen_t(step.n_elem));
    SET_VECTOR_ELT(out, R_xlen_t(k), v);
    if (type == INTSXP) {
      std::copy(step.begin(), step.end(), INTEGER(v));
    } else {
      std::copy(step.begin(), step.end(), REAL(v));
    }
  }
  return out;
}

template <typename Values>
SEXP doubleVector(const Values& values) {
  SEXP v = allocate(REALSXP, R_xlen_t(values.size()));
  std::copy(values.begin(), values.end(), REAL(v));
  return v;
}

template <typename Values>
SEXP integerVector(const Values& values) {
  SEXP v = allocate(INTSXP, R_xlen_t(values.size()));
  std::copy(values.begin(), values.end(), INTEGER(v));
  return v;
}

// The class lookup runs R code, whose errors would jump over this call's
// C++ frames, so it runs under unwind protection too.
SEXP newObjectCallback(void* className) {
  return R_do_new_object(R_do_MAKE_CLASS(static_cast<const char*>(className)));
}

Rcpp::S4 newS4Object(const char* className) {
  Rcpp::RObject object(Rcpp::unwindProtect(&newObjectCallback, const_cast<char*>(className)));
  if (!Rf_inherits(object, className)) throw Rcpp::S4_creation_error(className);
  return Rcpp::S4(object);
}

void assignSlot(SEXP object, const char* name, SEXP value) {
  Rcpp::Shield<SEXP> protectedValue(value);
  if (!Rf_isS4(object)) throw Rcpp::not_s4();
  SEXP slot = Rcpp::unwindProtect([&] { return Rf_install(name); });
  if (!R_has_slot(object, slot)) throw Rcpp::no_such_slot(name);
  Rcpp::unwindProtect([&] { return R_do_slot_assign(object, slot, protectedValue); });
}

void setNames(SEXP object, const char* const* names, int count) {
  Rcpp::Shield<SEXP> text(allocate(STRSXP, count));
  for (int k = 0; k < count; ++k) {
    SET_STRING_ELT(text, k, Rcpp::unwindProtect([&] { return Rf_mkChar(names[k]); }));
  }
  Rcpp::unwindProtect([&] { return Rf_setAttrib(object, R_NamesSymbol, text); });
}

SEXP sparsePath(const SparsePath& path) {
  Rcpp::S4 beta = newS4Object("dgCMatrix");
  assignSlot(beta, "i", integerVector(path.rowIndices));
  assignSlot(beta, "p", integerVector(path.colPtrs));
  assignSlot(beta, "x", doubleVector(path.values));
  Rcpp::Shield<SEXP> dim(allocate(INTSXP, 2));
  INTEGER(dim)[0] = int(path.nRows);
  INTEGER(dim)[1] = int(path.nCols);
  assignSlot(beta, "Dim", dim);
  return beta;
}

const char* const resultNames[] = {"Beta", "Lambda", "RowBreaks", "ColBreaks", "Actions",
                                   "PathFull"};

// Fits the path and returns its five results, and whether the coefficient
// path stopped it, in `full` when given.
Rcpp::List fit(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta,
               unsigned nThreads, SEXP progress, bool* full) {
  ScopedArmaWarningSilence quietWarnings;
  MatrixArgument data(Y);
  const unsigned breaks = unsignedArgument(maxBreaks);
  const unsigned activeLimit = unsignedArgument(maxActive);
  const bool talk = flagArgument(verbose);
  const bool withBeta = flagArgument(computeBeta);
  requireSquareFinite(data.view);
  // A dgCMatrix has signed 32-bit dimensions: the path's n^2 columns must fit.
  if (withBeta && data.view.n_elem > Lars2D::storedValuesMax) {
    throw std::length_error("the coefficient path of a " + std::to_string(data.view.n_rows) +
                            " x " + std::to_string(data.view.n_cols) +
                            " matrix would have more columns than a sparse matrix can hold");
  }

  Lars2D solver(data.view, breaks, activeLimit, talk, withBeta);
  // Finite data can still overflow in the block sums X'Y; a path from
  // infinite correlations would be NaN throughout.
  if (!solver.correlations.is_finite()) {
    throw std::invalid_argument("Y is too large in magnitude: the block sums of its values overflow");
  }
  solver.nThreads = nThreads;
  solver.interruptCheck = [] { Rcpp::checkUserInterrupt(); };
  if (progress != R_NilValue) {
    // The callback may say how often it wants to be called (in seconds).
    SEXP every = Rf_getAttrib(progress, Rf_install("interval"));
    if (Rf_isReal(every) && Rf_length(every) == 1 && std::isfinite(REAL(every)[0])) {
      solver.progressSeconds = REAL(every)[0];
    }
    solver.progress = [progress](double done) {
      Rcpp::unwindProtect([&] {
        SEXP value = PROTECT(Rf_ScalarReal(done));
        SEXP call = PROTECT(Rf_lang2(progress, value));
        Rf_eval(call, R_GlobalEnv);
        UNPROTECT(2);
        return R_NilValue;
      });
    };
  }
  solver.run();
  if (full) *full = solver.pathFull;

  Rcpp::Shield<SEXP> out(allocate(VECSXP, 5));
  SET_VECTOR_ELT(out, 4, listOfVectors(solver.actions, INTSXP));
  SET_VECTOR_ELT(out, 3, listOfVectors(solver.colBreaks, REALSXP));
  SET_VECTOR_ELT(out, 2, listOfVectors(solver.rowBreaks, REALSXP));
  SET_VECTOR_ELT(out, 1, doubleVector(solver.lambda));
  SET_VECTOR_ELT(out, 0, sparsePath(solver.betaPath));
  setNames(out, resultNames, 5);
  return Rcpp::List(SEXP(out));
}

}  // namespace

Rcpp::List doLARS2D(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta) {
  return fit(Y, maxBreaks, maxActive, verbose, computeBeta, 1, R_NilValue, nullptr);
}

Rcpp::List fitPath(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta,
                   SEXP threads, SEXP progress) {
  bool full = false;
  const unsigned nThreads = std::max(1u, unsignedArgument(threads));
  if (progress != R_NilValue && !Rf_isFunction(progress)) {
    throw std::invalid_argument("progress must be a function or NULL");
  }
  Rcpp::List path = fit(Y, maxBreaks, maxActive, verbose, computeBeta, nThreads, progress, &full);
  Rcpp::Shield<SEXP> out(allocate(VECSXP, 6));
  for (int k = 0; k < 5; ++k) SET_VECTOR_ELT(out, k, VECTOR_ELT(path, k));
  SET_VECTOR_ELT(out, 5, Rcpp::unwindProtect([&] { return Rf_ScalarLogical(full); }));
  setNames(out, resultNames, 6);
  return Rcpp::List(SEXP(out));
}

Rcpp::NumericVector Xprod(SEXP B) {
  MatrixArgument grid(B);
  const arma::vec product = design::XProd(grid.view);
  Rcpp::NumericVector result(product.begin(), product.end());
  Rcpp::IntegerVector dim = Rcpp::IntegerVector::create(int(product.n_elem), 1);
  result.attr("dim") = dim;
  return result;
}
