// Harness routines that drive the solver's classes directly: the active-set
// transitions, the design operators and the Cholesky factor updates, which
// the path-fitting routine only reaches in the combinations a path makes.
#include <sstream>
#include <stdexcept>
#include <string>

#include "CholeskyFactor.h"
#include "Lars2D.h"
#include "activeSet.h"
#include "designProducts.h"
#include "routineFrame.h"

namespace {

Rcpp::List activeSetState(const activeSet& set) {
  return Rcpp::List::create(
      Rcpp::Named("nActive") = set.nActive,
      Rcpp::Named("betaActive") = Rcpp::NumericVector(set.betaActive.begin(), set.betaActive.end()),
      Rcpp::Named("indices") = Rcpp::IntegerVector(set.indices.begin(), set.indices.end()),
      Rcpp::Named("isActive") = Rcpp::IntegerVector(set.isActive.begin(), set.isActive.end()));
}

Rcpp::NumericVector asR(const arma::vec& v) { return Rcpp::NumericVector(v.begin(), v.end()); }

Rcpp::NumericMatrix asR(const arma::mat& m) {
  Rcpp::NumericMatrix out(m.n_rows, m.n_cols);
  std::copy(m.begin(), m.end(), out.begin());
  return out;
}

// One scripted operation: "add <index>", "del <position>" or
// "set <position> <value>".
struct Operation {
  std::string kind;
  unsigned arg = 0;
  double value = 0;
};

Operation parseOperation(const Rcpp::CharacterVector& ops, R_xlen_t k) {
  std::istringstream text{std::string(ops[k])};
  Operation op;
  text >> op.kind >> op.arg >> op.value;
  return op;
}

}  // namespace

extern "C" {

// Applies operations to activeSet(p), or to activeSet() when p is NULL, and
// returns the state after construction and after every operation. An
// operation is "add j" (addition of variable j), "del t" (deletion of
// position t) or "set t v" (coefficient at position t set to v).
SEXP harness_active_set(SEXP p, SEXP operations) {
  return routineFrame([&] {
    activeSet set = Rf_isNull(p) ? activeSet() : activeSet(Rcpp::as<unsigned>(p));
    Rcpp::CharacterVector ops(operations);
    Rcpp::List states(ops.size() + 1);
    states[0] = activeSetState(set);
    for (R_xlen_t k = 0; k < ops.size(); ++k) {
      const Operation op = parseOperation(ops, k);
      if (op.kind == "add") {
        set.addition(op.arg);
      } else if (op.kind == "del") {
        set.deletion(op.arg);
      } else if (op.kind == "set") {
        set.betaActive(op.arg) = op.value;
      } else {
        throw std::invalid_argument("unknown operation " + op.kind);
      }
      states[k + 1] = activeSetState(set);
    }
    return states;
  });
}

// The state of a solver constructed over Y.
SEXP harness_solver_state(SEXP Y) {
  return routineFrame([&] {
    Lars2D solver(Rcpp::as<arma::mat>(Y), 3, 4, true, false);
    return Rcpp::List::create(
        Rcpp::Named("nCols") = solver.nCols, Rcpp::Named("nVars") = solver.nVars,
        Rcpp::Named("maxBreaks") = solver.maxBreaks, Rcpp::Named("maxActive") = solver.maxActive,
        Rcpp::Named("verbose") = solver.verbose, Rcpp::Named("computeBeta") = solver.computeBeta,
        Rcpp::Named("correlations") = asR(solver.correlations),
        Rcpp::Named("active") = activeSetState(solver.active),
        Rcpp::Named("cholFactor") = asR(solver.cholFactor.matrix()),
        Rcpp::Named("betaPathDim") =
            Rcpp::IntegerVector::create(int(solver.betaPath.nRows), int(solver.betaPath.nCols)),
        Rcpp::Named("steps") = solver.lambda.size() + solver.actions.size() +
                               solver.rowBreaks.size() + solver.colBreaks.size());
  });
}

// The design products XProd(B) and XtProd(B).
SEXP harness_design_products(SEXP B) {
  return routineFrame([&] {
    const arma::mat grid = Rcpp::as<arma::mat>(B);
    return Rcpp::List::create(Rcpp::Named("XProd") = asR(design::XProd(grid)),
                              Rcpp::Named("XtProd") = asR(design::XtProd(grid)));
  });
}

// XtXAProd(w) of a solver over Y whose active set holds the variables
// `indices` (0-based), added in that order.
SEXP harness_xtxa(SEXP Y, SEXP indices, SEXP w) {
  return routineFrame([&] {
    Lars2D solver(Rcpp::as<arma::mat>(Y), 1, 1, false, false);
    for (unsigned j : Rcpp::as<std::vector<unsigned>>(indices)) solver.active.addition(j);
    return asR(solver.XtXAProd(Rcpp::as<arma::vec>(w)));
  });
}

// The solves of a Cholesky factor holding R (square, zero below its
// diagonal), next to the library's solve() on the same matrices: R' x = b
// and R x = b each way. The factor first holds identity matrices of the
// sizes in `before` (so that its buffers grow past R), then R without its
// last column, each solved with (so that what a solve keeps of them is
// there to be wrongly reused), and then gets R's last column appended.
SEXP harness_factor_solves(SEXP R, SEXP b, SEXP before) {
  return routineFrame([&] {
    const arma::mat upper = Rcpp::as<arma::mat>(R);
    const arma::vec rhs = Rcpp::as<arma::vec>(b);
    const unsigned m = upper.n_cols;
    CholeskyFactor factor;
    auto solveOnes = [&factor](unsigned size) {
      arma::vec ones(size, arma::fill::ones);
      factor.solveTransposed(ones);
      factor.solve(ones);
    };
    for (unsigned size : Rcpp::as<std::vector<unsigned>>(before)) {
      factor.assign(arma::eye<arma::mat>(size, size));
      solveOnes(size);
    }
    if (m > 1) {
      factor.assign(upper.submat(0, 0, m - 2, m - 2));
      solveOnes(m - 1);
    } else {
      factor.reset();
    }
    factor.append(upper.col(m - 1));
    arma::vec transposed = rhs, direct = rhs;
    factor.solveTransposed(transposed);
    factor.solve(direct);
    const arma::vec libraryTransposed = arma::solve(arma::trimatl(upper.t()), rhs);
    const arma::vec libraryDirect = arma::solve(arma::trimatu(upper), rhs);
    return Rcpp::List::create(
        Rcpp::Named("transposed") = asR(transposed), Rcpp::Named("direct") = asR(direct),
        Rcpp::Named("library_transposed") = asR(libraryTransposed),
        Rcpp::Named("library_direct") = asR(libraryDirect),
        Rcpp::Named("matrix") = asR(factor.matrix()));
  });
}

// The condition bounds of a factor grown from R (square, zero below its
// diagonal) one column at a time, as the path grows it, then shrunk by the
// removals of the positions in `removals` in turn. After the growth and
// after each removal: the factor, and for R' ("L") and R ("U") whether the
// bound alone passes the solves' condition test, the bound, and LAPACK's
// reciprocal condition estimate that the test compares with epsilon; and
// the bound's approximate inverse S with its bound on ||R S - I||_F. With
// `wide` false, the bound's loops are the baseline ones even where the
// processor has AVX2; "wide" tells which ran.
SEXP harness_condition_bounds(SEXP R, SEXP removals, SEXP wide) {
  return routineFrame([&] {
    const arma::mat upper = Rcpp::as<arma::mat>(R);
    const bool wideInUse = ConditionBound::useWideKernels(Rcpp::as<bool>(wide));
    struct Restore {
      ~Restore() { ConditionBound::useWideKernels(true); }
    } restore;
    CholeskyFactor factor;
    for (unsigned j = 0; j < upper.n_cols; ++j) factor.append(upper.col(j).head(j + 1));
    auto state = [&factor, wideInUse] {
      const ConditionBound& bound = factor.bound();
      arma::mat inverse(bound.size(), bound.size(), arma::fill::zeros);
      for (unsigned j = 0; j < bound.size(); ++j) {
        for (unsigned i = 0; i <= j; ++i) inverse(i, j) = bound.inverseEntry(i, j);
      }
      return Rcpp::List::create(
          Rcpp::Named("R") = asR(factor.matrix()),
          Rcpp::Named("inverse") = asR(inverse),
          Rcpp::Named("residual") = bound.residualBound(),
          Rcpp::Named("wide") = wideInUse,
          Rcpp::Named("certain") = Rcpp::LogicalVector::create(
              Rcpp::Named("L") = factor.certainlyWellConditioned('L'),
              Rcpp::Named("U") = factor.certainlyWellConditioned('U')),
          Rcpp::Named("bound") = Rcpp::NumericVector::create(
              Rcpp::Named("L") = factor.conditionBound('L'),
              Rcpp::Named("U") = factor.conditionBound('U')),
          Rcpp::Named("rcond") = Rcpp::NumericVector::create(
              Rcpp::Named("L") = factor.estimatedCondition('L'),
              Rcpp::Named("U") = factor.estimatedCondition('U')));
    };
    const std::vector<unsigned> positions = Rcpp::as<std::vector<unsigned>>(removals);
    Rcpp::List states(positions.size() + 1);
    states[0] = state();
    for (std::size_t k = 0; k < positions.size(); ++k) {
      factor.removeColumn(positions[k]);
      states[k + 1] = state();
    }
    return states;
  });
}

// Cholesky factor updates on an n x n grid, made the way the path loop makes
// them: "add j" is addition(j) then CholeskyInsertLastActive(), "del t" is
// CholeskyDeleteIndActive(t) then deletion(t). Returns, after every
// operation, the factor and the active variables (0-based) in active order.
SEXP harness_cholesky(SEXP n, SEXP operations) {
  return routineFrame([&] {
    const unsigned side = Rcpp::as<unsigned>(n);
    Lars2D solver(arma::zeros<arma::mat>(side, side), 1, 1, false, false);
    Rcpp::CharacterVector ops(operations);
    Rcpp::List states(ops.size());
    for (R_xlen_t k = 0; k < ops.size(); ++k) {
      const Operation op = parseOperation(ops, k);
      if (op.kind == "add") {
        solver.active.addition(op.arg);
        solver.CholeskyInsertLastActive();
      } else if (op.kind == "del") {
        solver.CholeskyDeleteIndActive(op.arg);
        solver.active.deletion(op.arg);
      } else {
        throw std::invalid_argument("unknown operation " + op.kind);
      }
      states[k] = Rcpp::List::create(
          Rcpp::Named("R") = asR(solver.cholFactor.matrix()),
          Rcpp::Named("indices") =
              Rcpp::IntegerVector(solver.active.indices.begin(), solver.active.indices.end()));
    }
    return states;
  });
}

}
