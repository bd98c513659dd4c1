// Harness routines that show what a failed or interrupted call leaves behind.
#include <exception>

#include "Lars2D.h"
#include "rArguments.h"
#include "routineFrame.h"

#include <R_ext/GraphicsEngine.h>  // R_interrupts_pending

extern "C" {

// TRUE when an exception is still current outside every handler, as after a
// long jump out of a catch block.
SEXP harness_active_exception() {
  return Rf_ScalarLogical(std::current_exception() != nullptr);
}

// Fits the path on Y as the package does, with an interrupt arriving just
// before step `step`; returns the number of steps taken if it does not come.
SEXP harness_fit_interrupted(SEXP Y, SEXP step) {
  return routineFrame([&]() -> Rcpp::RObject {
    MatrixArgument data(Y);
    const unsigned interruptAt = unsignedArgument(step);
    Lars2D solver(data.view, 1000000, 1000000, false, true);
    unsigned checks = 0;
    solver.interruptCheck = [&] {
      if (++checks == interruptAt) R_interrupts_pending = 1;
      Rcpp::checkUserInterrupt();
    };
    solver.run();
    return Rcpp::wrap(solver.lambda.size());
  });
}


}
