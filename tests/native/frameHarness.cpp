// Harness routines that exercise the routine frame with failures the
// package's own routines cannot produce on demand.
#include <stdexcept>

#include "routineFrame.h"

extern "C" {

// Throws a value that is not a std::exception.
SEXP harness_throw_unknown() {
  return routineFrame([]() -> Rcpp::RObject { throw 42; });
}

// Throws std::logic_error with the given message.
SEXP harness_throw_logic(SEXP message) {
  return routineFrame([&]() -> Rcpp::RObject {
    throw std::logic_error(Rcpp::as<std::string>(message));
  });
}

}
