// Frozen copy of the straightforward solver (one fresh temporary per pass,
// path accumulators re-joined at every step), kept under another class name
// as the bit-for-bit oracle for the package's optimised path loop and
// design products and Cholesky updates. It shares the package's state by
// deriving from Lars2D, and replaces what the package optimises: the design
// products, the Cholesky factor (a plain matrix here, grown by joins and
// solved through transposed copies) and run(). Do not optimise this file:
// its only purpose is to stay as it was.
#include <functional>
#include <string>
#include <vector>

#include "quadriftArma.h"
#include "activeSet.h"
#include "armaErrorStream.h"
#include "designProducts.h"
#include "rArguments.h"
#include "routineFrame.h"
#include "Lars2D.h"

using namespace arma;

namespace {

class Lars2DReference : public Lars2D {
public:
  arma::sp_mat betaPath;  // steps x nVars: coefficients at the end of each step

  Lars2DReference(const arma::mat& Y, unsigned maxBreaks, unsigned maxActive, bool verbose,
                  bool computeBeta);

  // X vec(B): each cell gets the sum of B at or above its row and at or left of its column.
  arma::vec XProd(const arma::mat& B);
  // X' vec(Y): each cell gets the sum of Y at or below its row and at or right of its column.
  arma::vec XtProd(const arma::mat& Y);
  // X' X_A w, for one weight per active variable in active order.
  arma::vec XtXAProd(const arma::vec& w);

  // Computes the path until a run limit is reached or every variable is active.
  void run();

private:
  arma::mat factor;  // upper triangular R with R'R = X_A'X_A, in active order
  void insertLastActive();
  void deleteIndActive(unsigned t);
};

// The package's constructor, then the correlations again with the frozen X'Y.
Lars2DReference::Lars2DReference(const mat& Y, unsigned maxBreaks, unsigned maxActive,
                                 bool verbose, bool computeBeta)
    : Lars2D(Y, maxBreaks, maxActive, verbose, computeBeta) {
  correlations = XtProd(Y);
}

vec Lars2DReference::XProd(const mat& B) {
  mat S = cumsum(B, 0);
  mat T = cumsum(S, 1);
  return vectorise(T);
}

vec Lars2DReference::XtProd(const mat& Y) {
  mat F = flipud(fliplr(Y));
  mat S = cumsum(F, 0);
  mat T = cumsum(S, 1);
  mat R = flipud(fliplr(T));
  return vectorise(R);
}

vec Lars2DReference::XtXAProd(const vec& w) {
  vec b(nVars, fill::zeros);
  b.elem(active.indices) = w;
  mat M = reshape(b, nCols, nCols);
  mat Z = cumsum(cumsum(M, 0), 1);
  return XtProd(Z);
}

void Lars2DReference::insertLastActive() {
  const unsigned m = active.nActive;
  const unsigned n = nCols;

  // Two lower-right blocks overlap on (n + 1 - max column) x (n + 1 - max row)
  // cells, 1-based; so the new Gram column needs only the breakpoints.
  uvec q = active.indices / n;
  uvec colBreak = q + 1;
  uvec rowBreak = (active.indices + 1) - n * q;
  for (unsigned t = 0; t < m; ++t) {
    colBreak(t) = std::max(colBreak(t), colBreak(m - 1));
    rowBreak(t) = std::max(rowBreak(t), rowBreak(m - 1));
  }
  vec g(m);
  for (unsigned t = 0; t < m; ++t) {
    g(t) = double(n - colBreak(t) + 1) * double(n - rowBreak(t) + 1);
  }

  if (m == 1) {
    factor = mat(1, 1);
    factor(0, 0) = std::sqrt(g(0));
    return;
  }
  vec x(m, fill::zeros);
  x.subvec(0, m - 2) = solve(trimatl(factor.t()), g.subvec(0, m - 2));
  x(m - 1) = std::sqrt(g(m - 1) - dot(x, x));
  factor = join_rows(join_cols(factor, zeros<mat>(1, m - 1)), x);
}

void Lars2DReference::deleteIndActive(unsigned t) {
  mat& R = factor;
  vec x(2, fill::zeros);
  mat G(2, 2, fill::zeros);

  R.shed_col(t);
  const unsigned l = R.n_cols;
  // Columns t .. l-1 now carry one entry below the diagonal; rotate it away.
  for (unsigned i = t; i < l; ++i) {
    x(0) = R(i, i);
    x(1) = R(i + 1, i);
    const double a = x(0), b = x(1);
    if (b != 0) {  // true for NaN as well
      const double r = norm(x);
      G(0, 0) = a;
      G(0, 1) = b;
      G(1, 0) = -b;
      G(1, 1) = a;
      G /= r;
      x(0) = r;
      x(1) = 0;
    } else {
      G.eye();
    }
    R(i, i) = x(0);
    R(i + 1, i) = x(1);
    if (i + 1 == l) break;
    R.submat(i, i + 1, i + 1, l - 1) = G * R.submat(i, i + 1, i + 1, l - 1);
  }
  R.shed_row(l);
}

const double tolerance = 2e-16;

void Lars2DReference::run() {
  unsigned nSteps = 0;
  unsigned nDistinctRows = 0, nDistinctCols = 0;
  vec pathValues;  // the three path accumulators, entry i of each belongs together
  uvec pathSteps;
  uvec pathVars;

  while (active.nActive < maxActive &&
         (nDistinctRows < maxBreaks || nDistinctCols < maxBreaks)) {
    // Once every variable is active nothing can change any more: stop rather
    // than record zero-length steps for ever.
    if (active.nActive == nVars) break;
    if (computeBeta && double(nSteps + 1) * nVars > 4294967295.0) break;  // sparse path size
    if (interruptCheck) interruptCheck();
    const unsigned k = nSteps;
    ivec stepActions;

    // Penalty level and entering variables.
    uvec inactive = find(active.isActive == 0);
    const double lam = inactive.n_elem > 0 ? max(abs(correlations.elem(inactive))) : 0.0;
    if (lam <= tolerance) break;  // nothing left to fit
    for (uword idx = 0; idx < inactive.n_elem; ++idx) {
      const unsigned j = inactive(idx);
      if (std::abs(correlations(j)) >= lam - tolerance) {
        active.addition(j);
        insertLastActive();
        if (verbose) Rprintf("Step %u:\t variable %u \tadded\n", k + 1, j);
        stepActions = join_cols(stepActions, ivec{int(j + 1)});
      }
    }

    // Equiangular direction from the Cholesky factor.
    vec s = sign(correlations.elem(active.indices));
    vec w = solve(trimatu(factor), solve(trimatl(factor.t()), s));
    const double h = accu(s % w);
    const double AA = 1 / std::sqrt(h);
    vec wA = AA * w;
    vec a = XtXAProd(wA);

    // Step length: the first inactive variable to catch up ...
    double gamma = lam / AA;
    if (active.nActive < nVars) {
      for (unsigned j = 0; j < nVars; ++j) {
        if (active.isActive(j) == 1) continue;
        const double gamma1 = (lam - correlations(j)) / (AA - a(j));
        if (gamma1 > tolerance) gamma = std::min(gamma, gamma1);
        const double gamma2 = (correlations(j) + lam) / (a(j) + AA);
        if (gamma2 > tolerance) gamma = std::min(gamma, gamma2);
      }
    }

    // ... unless an active coefficient reaches zero first.
    double gammaTilde = 2 * std::abs(gamma);
    bool hasDrop = false;
    unsigned dropPos = 0;
    for (unsigned i = 0; i < active.nActive; ++i) {
      const double d = -active.betaActive(i) / wA(i);
      if (d > 0 && d < gammaTilde) {
        dropPos = i;
        gammaTilde = d;
        hasDrop = true;
      }
    }
    if (hasDrop && gammaTilde < gamma) {
      gamma = gammaTilde;
    } else {
      hasDrop = false;
    }

    active.betaActive = active.betaActive + gamma * wA;
    correlations = correlations - gamma * a;

    if (hasDrop) {
      const unsigned j = active.indices(dropPos);
      deleteIndActive(dropPos);
      if (verbose) Rprintf("Step %u:\t variable %u \tdeleted\n", k + 1, j);
      stepActions = join_cols(stepActions, ivec{-int(j + 1)});
      active.deletion(dropPos);
    }

    pathValues = join_cols(pathValues, active.betaActive);
    pathSteps = join_cols(pathSteps, uvec(active.nActive).fill(k));
    pathVars = join_cols(pathVars, active.indices);

    uvec q = active.indices / nCols;
    uvec rows = active.indices - nCols * q + 1;
    uvec cols = q + 1;
    rowBreaks.push_back(rows);
    colBreaks.push_back(cols);
    lambda.push_back(lam);
    actions.push_back(stepActions);

    nDistinctRows = unique(rows).eval().n_elem;
    nDistinctCols = unique(cols).eval().n_elem;
    nSteps = k + 1;
  }

  if (computeBeta) {
    umat locations = join_rows(pathSteps, pathVars).t();
    betaPath = sp_mat(locations, pathValues, nSteps, nVars, true, true);
  }
}

// The five results in the shape the path-fitting routine returns them.
Rcpp::List pathResult(const Lars2DReference& solver) {
  auto listOf = [](const auto& steps, auto rType) {
    Rcpp::List out(steps.size());
    for (std::size_t k = 0; k < steps.size(); ++k) {
      out[k] = decltype(rType)(steps[k].begin(), steps[k].end());
    }
    return out;
  };
  const sp_mat& path = solver.betaPath;
  Rcpp::S4 beta("dgCMatrix");
  beta.slot("i") = Rcpp::IntegerVector(path.row_indices, path.row_indices + path.n_nonzero);
  beta.slot("p") = Rcpp::IntegerVector(path.col_ptrs, path.col_ptrs + path.n_cols + 1);
  beta.slot("x") = Rcpp::NumericVector(path.values, path.values + path.n_nonzero);
  beta.slot("Dim") = Rcpp::IntegerVector::create(int(path.n_rows), int(path.n_cols));
  return Rcpp::List::create(
      Rcpp::Named("Beta") = beta,
      Rcpp::Named("Lambda") = Rcpp::NumericVector(solver.lambda.begin(), solver.lambda.end()),
      Rcpp::Named("RowBreaks") = listOf(solver.rowBreaks, Rcpp::NumericVector()),
      Rcpp::Named("ColBreaks") = listOf(solver.colBreaks, Rcpp::NumericVector()),
      Rcpp::Named("Actions") = listOf(solver.actions, Rcpp::IntegerVector()));
}

Rcpp::NumericVector column(const vec& v) { return Rcpp::NumericVector(v.begin(), v.end()); }

// The message of the exception that run() raises, or "" when it returns.
template <typename Solver>
std::string runError(Solver& solver) {
  try {
    solver.run();
  } catch (std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

extern "C" {

// The path of the frozen solver, as list(Beta, Lambda, RowBreaks, ColBreaks, Actions).
SEXP harness_reference_path(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose,
                            SEXP computeBeta) {
  return routineFrame([&] {
    ScopedArmaWarningSilence quietWarnings;
    MatrixArgument data(Y);
    Lars2DReference solver(data.view, unsignedArgument(maxBreaks), unsignedArgument(maxActive),
                           flagArgument(verbose), flagArgument(computeBeta));
    solver.run();
    return pathResult(solver);
  });
}

// The three design products of both solvers on the same input: X vec(B) and
// X' vec(B) for any shape, and X'X_A w for the given active variables
// (0-based indices) of a solver built over B.
SEXP harness_reference_products(SEXP B, SEXP indices, SEXP weights) {
  return routineFrame([&] {
    MatrixArgument data(B);
    const uvec active = Rcpp::as<uvec>(indices);
    const vec w = Rcpp::as<vec>(weights);
    Lars2DReference frozen(data.view, 1, 1, false, false);
    Lars2D current(data.view, 1, 1, false, false);
    for (uword t = 0; t < active.n_elem; ++t) {
      frozen.active.addition(active(t));
      current.active.addition(active(t));
    }
    return Rcpp::List::create(
        Rcpp::Named("XProd") = Rcpp::List::create(column(design::XProd(data.view)),
                                                  column(frozen.XProd(data.view))),
        Rcpp::Named("XtProd") = Rcpp::List::create(column(design::XtProd(data.view)),
                                                   column(frozen.XtProd(data.view))),
        Rcpp::Named("Correlations") = Rcpp::List::create(column(vec(current.correlations)),
                                                         column(vec(frozen.correlations))),
        Rcpp::Named("XtXAProd") = Rcpp::List::create(column(current.XtXAProd(w)),
                                                     column(frozen.XtXAProd(w))));
  });
}

// What run() of both solvers raises on any matrix, square or not: the
// path-fitting routine rejects non-square data before the solver sees it.
SEXP harness_reference_run_errors(SEXP Y, SEXP maxBreaks, SEXP maxActive) {
  return routineFrame([&] {
    ScopedArmaWarningSilence quietWarnings;
    MatrixArgument data(Y);
    Lars2D current(data.view, unsignedArgument(maxBreaks), unsignedArgument(maxActive), false,
                   true);
    Lars2DReference frozen(data.view, unsignedArgument(maxBreaks), unsignedArgument(maxActive),
                           false, true);
    return Rcpp::CharacterVector::create(runError(current), runError(frozen));
  });
}

}
