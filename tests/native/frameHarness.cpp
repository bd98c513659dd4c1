// Harness routines that exercise the routine frame with failures the
// package's own routines cannot produce on demand.
#include <stdexcept>
#include <string>

#include "routineFrame.h"

extern "C" {

// Throws a value that is not a std::exception.
SEXP harness_throw_unknown() {
  return routineFrame([]() -> Rcpp::RObject { throw 42; });
}

// Throws the Rcpp exception named by kind, built the way Rcpp and the
// package build it.
SEXP harness_throw_rcpp(SEXP kind) {
  return routineFrame([&]() -> Rcpp::RObject {
    const std::string name = Rcpp::as<std::string>(kind);
    if (name == "not_a_matrix") throw Rcpp::not_a_matrix();
    if (name == "not_s4") throw Rcpp::not_s4();
    if (name == "no_such_slot") throw Rcpp::no_such_slot("Dim");
    if (name == "S4_creation_error") throw Rcpp::S4_creation_error("dgCMatrix");
    throw std::invalid_argument("unknown exception kind " + name);
  });
}

// Throws std::logic_error with the given message.
SEXP harness_throw_logic(SEXP message) {
  return routineFrame([&]() -> Rcpp::RObject {
    throw std::logic_error(Rcpp::as<std::string>(message));
  });
}

}
